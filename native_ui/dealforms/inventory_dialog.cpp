/*
 * Runs the form that adds a stock lot, edits a stored one, or records a purchase that is already
 * sold (a quick flip). The constructor creates the fields, places them, loads the start values and
 * only then connects the signals, so each of these steps relies on the one before. After that a
 * change in a field leads to the price memory line, the preview line or both. Saving checks the
 * fields first, then puts a result map and a mode together and accepts the dialog. The chosen
 * picture lives in m_custom_image_data, which loading, item picking and the picture button write
 * and saving reads.
 */
#include "dealforms/inventory_dialog.h"
#include "core/keys.h"

#include "core/records.h"
#include "core/rules.h"
#include "core/text.h"
#include "dealforms/form_util.h"
#include "dealforms/helpers.h"
#include "icons/icons.h"
#include "merchant/dates.h"
#include "merchant/money.h"
#include "uikit/messages.h"
#include "widgets/fields.h"
#include "widgets/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace dealforms {
namespace keys = core::keys;

using detail::qv;

namespace {
// These texts are what a record stores as its buy type, so rewording one also changes what new
// records hold. The first is the choice a new lot starts with, and load_start_values names the
// same text as its fallback.
const QStringList& buy_types() {
    static const QStringList t{u"Buy Pazar"_s,        u"Sell Pazar"_s,  u"Trade / Elden"_s,
                               u"Upgrade Başarılı"_s, u"Drop / Farm"_s, u"PUS (KC)"_s};
    return t;
}
} // namespace

// An entry to edit goes before a prefill: the prefill gives the field values only when nothing is
// being edited. m_settings is taken out of the state once, here, and the later price, tax and lira
// calculations read that member.
AddEditInventoryDialog::AddEditInventoryDialog(QWidget* parent, const QVariantMap& state_,
                                               const QString& active_server, const QVariantMap& edit_item_,
                                               const QVariantMap& prefill)
    : RecordForm(parent), m_state(state_), m_settings(core::map(state_, keys::settings)),
      m_edit_item(edit_item_) {
    const bool edit = is_edit();
    const bool with_prefill = !edit && !prefill.isEmpty();
    // The record that decides the starting values: the entry, the prefill, or nothing.
    const QVariantMap src = edit ? m_edit_item : (with_prefill ? prefill : QVariantMap());

    // The entry's own picture comes first. This has to be settled before load_start_values, which
    // hands the picture to the item search together with the name.
    if (!core::is_false(m_edit_item.value(keys::custom_image)))
        m_custom_image_data = core::text(m_edit_item, keys::custom_image);
    else if (!core::is_false(prefill.value(keys::custom_image)))
        m_custom_image_data = core::text(prefill, keys::custom_image);

    setWindowTitle(edit ? u"Stok Kaydını Düzenle"_s : u"Yeni Pazar Alışı / Hızlı Al-Sat Ekle"_s);
    setMinimumWidth(560);

    auto* root = new QVBoxLayout(this);
    root->setSpacing(10);

    // The doubled ampersand shows as a single one; Qt would read a lone one as the mark of a
    // shortcut key.
    chk_quick_flip = new QCheckBox(u"⚡ Zaten Satıldı (Hızlı Al-Sat — Doğrudan Satış && Kazanca İşle)"_s);
    Q_SET_OBJECT_NAME(chk_quick_flip);
    // Only a new lot can be entered as already sold; _on_save tests the same condition again and
    // does not rely on the box being hidden.
    chk_quick_flip->setVisible(!edit);
    root->addWidget(chk_quick_flip);

    // The search gets a function instead of a list, so the custom items are looked up in m_state
    // whenever it asks for them.
    item_search = new widgets::ItemSearchInput([this] { return core::list(m_state, keys::custom_items); });
    Q_SET_OBJECT_NAME(item_search);
    root->addWidget(new QLabel(u"İtem Adı (1.015+ KO & PUS Kataloğundan Ara veya Elle Yaz):"_s));
    root->addWidget(item_search);

    lbl_memory = new QLabel(QString());
    Q_SET_OBJECT_NAME(lbl_memory);
    lbl_memory->setTextFormat(Qt::PlainText); // archive texts may come from another PC or an import
    lbl_memory->setWordWrap(true);
    // Stays hidden until _refresh_price_memory finds past deals for the typed name.
    lbl_memory->setVisible(false);
    lbl_memory->setStyleSheet(u"padding:6px 8px; border-radius:5px; font-size:12px;"_s);
    lbl_memory->setProperty("role", u"gold"_s);
    root->addWidget(lbl_memory);

    // The fields must exist before lay_out_grid places them. Widgets are created here without a
    // parent and get one when they enter the layout or through setParent.
    build_fields(src, active_server);
    auto* grid = new QGridLayout();
    grid->setSpacing(8);
    lay_out_grid(grid);
    root->addLayout(grid);
    build_cash_preview_and_foot(root);
    // Loaded while the signals of connect_fields are still unconnected; otherwise each value set
    // would refresh the lines below from a half-filled form.
    load_start_values(prefill, with_prefill);
    connect_fields();

    // The start values raised no refresh, so both lines are worked out once by hand.
    _refresh_price_memory();
    _update_preview();
}

// The fields of the grid, with their ranges and the start values that do not depend on the item.
void AddEditInventoryDialog::build_fields(const QVariantMap& src, const QString& active_server) {
    const bool edit = is_edit();
    cmb_upgrade = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_upgrade);
    // Editable, so a level that is not in the list can be typed, and a stored one can be shown as
    // it is.
    cmb_upgrade->setEditable(true);
    widgets::take_long_texts(cmb_upgrade);
    cmb_upgrade->addItems(icons::UPGRADE_LEVELS());
    cmb_category = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_category);
    cmb_category->addItems(icons::CATEGORIES());
    cmb_server = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_server);
    // A stored server stays the lot's, also one the settings no longer list.
    const bool has_server = !core::is_false(src.value(keys::server_name));
    // The active server is only a proposal: it is not added to the list when the settings lack it,
    // and the first server is chosen instead. A server named by the entry or the prefill is added.
    _fill_servers(cmb_server, m_settings, has_server ? core::text(src, keys::server_name) : active_server,
                  has_server);
    cmb_char = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_char);
    // A character that the state no longer has still gets an item of its own, so the lot keeps its
    // name on saving.
    _fill_chars(cmb_char, m_state, core::text(src, keys::merchant_char));
    cmb_buy_type = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_buy_type);
    cmb_buy_type->addItems(buy_types());

    // The ranges are the data service's: a stored lot of any size opens and saves unchanged.
    spn_qty = new widgets::CountBox(edit ? u"Toplam Adet"_s : u"Adet"_s);
    Q_SET_OBJECT_NAME(spn_qty);
    detail::take_range(spn_qty, keys::inventory, keys::total_qty);
    if (!edit) spn_qty->setMinimum(1); // a new lot has pieces
    // A stored lot without a total counts as one piece, the same number a new lot starts with.
    const qint64 total = edit ? core::integer(m_edit_item, keys::total_qty, 1) : 1;
    spn_qty->setValue(total);
    spn_rem_qty = new widgets::CountBox(u"Kalan Adet"_s);
    Q_SET_OBJECT_NAME(spn_rem_qty);
    detail::take_range(spn_rem_qty, keys::inventory, keys::remaining_qty);
    // The upper limit follows the total and cannot go below zero: a total of 10 allows up to 10
    // left, a total of 0 allows only 0.
    spn_rem_qty->setMaximum(std::max<qint64>(total, 0));
    if (edit) {
        // A missing remainder counts 1, a null one 0.
        const qint64 rem = !m_edit_item.contains(keys::remaining_qty) ? 1
                           : core::is_missing(m_edit_item, keys::remaining_qty)
                               ? 0
                               : core::integer(m_edit_item, keys::remaining_qty, 1);
        spn_rem_qty->setValue(rem);
    } else {
        // Only a start value for a field that stays hidden; for a new lot _on_save takes the
        // remainder from spn_qty.
        spn_rem_qty->setValue(1);
    }
    // The remainder may not pass the total; a remainder above it is refused, never cut down.
    connect(spn_qty, &widgets::CountBox::valueChanged, this,
            [this] { spn_rem_qty->setMaximum(std::max<qint64>(spn_qty->value(), 0)); });

    const QString unit = core::rules::strict_display_unit(m_settings);
    // Read at the time of the call, not now, so the price fields work with the server chosen at
    // that moment. _on_server_changed has them refresh their hints for the same reason.
    const widgets::PriceInput::CtxFn ctx_fn = [this] {
        return qMakePair(m_settings, cmb_server ? cmb_server->currentText() : QString());
    };
    price_buy = new widgets::PriceInput(unit, u"Alış Birim Fiyatı"_s, true, ctx_fn);
    Q_SET_OBJECT_NAME(price_buy);
    price_target = new widgets::PriceInput(unit, u"Hedef / Satış Fiyatı"_s, true, ctx_fn);
    Q_SET_OBJECT_NAME(price_target);
    // Both prices take the range of the inventory record, also when the second one serves as the
    // sale price of a quick flip.
    detail::take_range(price_buy, keys::inventory, keys::buy_unit_coins);
    detail::take_range(price_target, keys::inventory, keys::target_sell_unit_coins);

    spn_tax = new widgets::RateBox(u"Satış Vergisi (%)"_s);
    Q_SET_OBJECT_NAME(spn_tax);
    // The range is that of a sale record, because the rate is stored only with a sale; a plain
    // stock result carries none.
    detail::take_range(spn_tax, keys::sales, keys::tax_rate);
    spn_tax->setValue(core::rules::tax_rate_or_default(m_settings));

    edt_date = widgets::text_field();
    Q_SET_OBJECT_NAME(edt_date);
    // An entry with a stored date shows that text unchanged, which lets _on_save recognise it as
    // untouched. An entry without one, like a new lot, starts with the current time.
    if (edit && !core::is_false(m_edit_item.value(keys::bought_at)))
        edt_date->setText(core::text(m_edit_item, keys::bought_at));
    else
        edt_date->setText(merchant::now_str());
    edt_notes = widgets::text_field(edit ? core::text(m_edit_item, keys::notes) : QString());
    Q_SET_OBJECT_NAME(edt_notes);
    edt_notes->setPlaceholderText(u"Opsiyonel not (örn: PM nicki, pazar konumu...)"_s);
}

// Places the fields as two pairs of label and field per row. Only row 3 depends on the mode:
// remainder and purchase date while editing, date and tax for a new lot. The field left out of the
// grid is still made a child of the dialog, because other methods go on using it.
void AddEditInventoryDialog::lay_out_grid(QGridLayout* grid) {
    const bool edit = is_edit();
    grid->addWidget(new QLabel(u"Seviye (+):"_s), 0, 0);
    grid->addWidget(cmb_upgrade, 0, 1);
    grid->addWidget(new QLabel(u"Kategori:"_s), 0, 2);
    grid->addWidget(cmb_category, 0, 3);
    grid->addWidget(new QLabel(u"Sunucu:"_s), 1, 0);
    grid->addWidget(cmb_server, 1, 1);
    grid->addWidget(new QLabel(u"Pazar Çarı:"_s), 1, 2);
    grid->addWidget(cmb_char, 1, 3);
    grid->addWidget(new QLabel(u"Alış Şekli:"_s), 2, 0);
    grid->addWidget(cmb_buy_type, 2, 1);
    grid->addWidget(new QLabel(edit ? u"Toplam Adet:"_s : u"Adet:"_s), 2, 2);
    grid->addWidget(spn_qty, 2, 3);
    if (edit) {
        grid->addWidget(new QLabel(u"Kalan Adet:"_s), 3, 0);
        grid->addWidget(spn_rem_qty, 3, 1);
        grid->addWidget(new QLabel(u"Alış Tarihi:"_s), 3, 2);
        grid->addWidget(edt_date, 3, 3);
        // The tax field exists but has no place while editing; keep it out of sight.
        spn_tax->setParent(this);
        spn_tax->setVisible(false);
    } else {
        grid->addWidget(new QLabel(u"Tarih:"_s), 3, 0);
        grid->addWidget(edt_date, 3, 1);
        // This label is created for new lots only, so code that touches it has to rule out editing
        // first, as _on_quick_flip_toggled does.
        lbl_tax_cap = new QLabel(u"Satış Vergisi (%):"_s);
        Q_SET_OBJECT_NAME(lbl_tax_cap);
        grid->addWidget(lbl_tax_cap, 3, 2);
        grid->addWidget(spn_tax, 3, 3);
        // Caption and field keep their cells but stay out of sight until the quick flip box is
        // ticked.
        lbl_tax_cap->setVisible(false);
        spn_tax->setVisible(false);
        // Without a layout cell the field would have no owner and would not be deleted with the
        // dialog. It must stay alive, since a change of the quantity still sets its maximum.
        spn_rem_qty->setParent(this);
        spn_rem_qty->setVisible(false);
    }
    grid->addWidget(new QLabel(u"Birim Alış Fiyatı:"_s), 4, 0);
    grid->addWidget(price_buy, 4, 1);
    // Kept as a member because the quick flip box rewrites its text and target_caption reads it
    // back for messages.
    lbl_target_cap = new QLabel(u"Hedef Satış Fiyatı:"_s);
    Q_SET_OBJECT_NAME(lbl_target_cap);
    grid->addWidget(lbl_target_cap, 4, 2);
    grid->addWidget(price_target, 4, 3);
    grid->addWidget(new QLabel(u"Not:"_s), 5, 0);
    grid->addWidget(edt_notes, 5, 1, 1, 3);
}

// The two cash boxes take turns: a purchase kept in stock can lower the character's cash, a quick
// flip can add its net profit. While editing neither is shown, so saving an edited lot does not
// ask for a cash change.
void AddEditInventoryDialog::build_cash_preview_and_foot(QVBoxLayout* root) {
    const bool edit = is_edit();
    chk_deduct_cash =
        new QCheckBox(u"🪙 Alış maliyetini seçili pazar çarının nakitinden otomatik düş"_s);
    Q_SET_OBJECT_NAME(chk_deduct_cash);
    chk_sync_qf_profit =
        new QCheckBox(u"🪙 Net kârı (satış - alış) seçili pazar çarının nakitine ekle"_s);
    Q_SET_OBJECT_NAME(chk_sync_qf_profit);
    chk_sync_qf_profit->setVisible(false);
    chk_deduct_cash->setVisible(!edit);
    root->addWidget(chk_deduct_cash);
    root->addWidget(chk_sync_qf_profit);

    lbl_preview = new QLabel(QString());
    Q_SET_OBJECT_NAME(lbl_preview);
    // Plain text keeps anything that looks like markup from being interpreted.
    lbl_preview->setTextFormat(Qt::PlainText);
    lbl_preview->setWordWrap(true); // large amounts and lira values must not run off the form
    lbl_preview->setProperty("role", u"profit"_s);
    // _update_preview tests this guard before it writes to the label.
    m_preview_guard = lbl_preview;
    root->addWidget(lbl_preview);

    detail::Foot foot = detail::make_foot(this, u"💾 Kaydet"_s, u"gold"_s);
    widgets::BtnOpts img_opts;
    img_opts.size = u"sm"_s;
    QPushButton* btn_img = widgets::styled_btn(u"🖼️ Özel Resim Seç"_s, img_opts);
    Q_SET_OBJECT_NAME(btn_img);
    // Position 0 lies before the row's stretch, so the picture button sits at the left edge, away
    // from the two closing buttons.
    foot.row->insertWidget(0, btn_img);
    connect(btn_img, &QPushButton::clicked, this, &AddEditInventoryDialog::_pick_img);
    // OK leads to _on_save and not straight to accept(), so the dialog stays open when a field is
    // refused. The cancel button was already connected by make_foot.
    connect(foot.ok, &QPushButton::clicked, this, &AddEditInventoryDialog::_on_save);
    root->addLayout(foot.row);
}

// The item, its level, category, buy type and prices from the entry or the prefill.
void AddEditInventoryDialog::load_start_values(const QVariantMap& prefill, bool with_prefill) {
    // Name, category, level and picture go to the search in one call, because _on_meta_changed,
    // which passes them on later, is not connected yet.
    if (is_edit()) {
        item_search->setText(core::text(m_edit_item, keys::item_name),
                             core::text(m_edit_item, keys::category),
                             core::text(m_edit_item, keys::upgrade_level), m_custom_image_data);
        cmb_upgrade->setCurrentText(core::text(m_edit_item, keys::upgrade_level));
        // The second text is the fallback for an entry that carries no category; the buy type
        // below works the same way.
        widgets::choose_keeping(cmb_category, core::text(m_edit_item, keys::category, u"Silah"_s));
        widgets::choose_keeping(cmb_buy_type, core::text(m_edit_item, keys::buy_type, u"Buy Pazar"_s));
        price_buy->set_coins(core::integer(m_edit_item, keys::buy_unit_coins, 0));
        price_target->set_coins(core::integer(m_edit_item, keys::target_sell_unit_coins, 0));
    } else if (with_prefill) {
        item_search->setText(core::text(prefill, keys::item_name), core::text(prefill, keys::category),
                             core::text(prefill, keys::upgrade_level), m_custom_image_data);
        if (!core::is_missing(prefill, keys::upgrade_level))
            cmb_upgrade->setCurrentText(core::text(prefill, keys::upgrade_level));
        if (!core::is_false(prefill.value(keys::category)))
            cmb_category->setCurrentText(core::text(prefill, keys::category));
        // A price of 0 in a prefill counts as not given: with a buy price of 500 and a target of 0
        // only price_buy is set, and the target field is left as it was created.
        const qint64 buy = core::integer(prefill, keys::buy_unit_coins, 0);
        const qint64 tgt = core::integer(prefill, keys::target_sell_unit_coins, 0);
        if (buy != 0) price_buy->set_coins(buy);
        if (tgt != 0) price_target->set_coins(tgt);
    }
}

// Connects only what the two computed lines or the item picture depend on. Character, buy type,
// date, notes and remainder change none of them and are read on saving. Must run after
// load_start_values.
void AddEditInventoryDialog::connect_fields() {
    connect(item_search, &widgets::ItemSearchInput::itemPicked, this,
            &AddEditInventoryDialog::_on_item_picked);
    connect(item_search, &widgets::ItemSearchInput::textChanged, this,
            [this](const QString&) { _refresh_price_memory(); });
    connect(cmb_upgrade, &QComboBox::currentTextChanged, this,
            [this](const QString&) { _on_meta_changed(); });
    connect(cmb_category, &QComboBox::currentTextChanged, this,
            [this](const QString&) { _on_meta_changed(); });
    connect(cmb_server, &QComboBox::currentTextChanged, this,
            [this](const QString&) { _on_server_changed(); });
    connect(price_buy, &widgets::PriceInput::valueChanged, this, &AddEditInventoryDialog::_update_preview);
    connect(price_target, &widgets::PriceInput::valueChanged, this, &AddEditInventoryDialog::_update_preview);
    connect(spn_qty, &widgets::CountBox::valueChanged, this, &AddEditInventoryDialog::_update_preview);
    connect(spn_tax, &widgets::RateBox::valueChanged, this, &AddEditInventoryDialog::_update_preview);
    connect(chk_quick_flip, &QCheckBox::toggled, this, &AddEditInventoryDialog::_on_quick_flip_toggled);
}

// Takes over what the picked item brings. Setting a box to a new text already runs
// _on_meta_changed through its signal; the call at the end covers a pick that changes neither box.
void AddEditInventoryDialog::_on_item_picked(const QVariantMap& entry) {
    // The category box is not editable, so Qt leaves its selection alone when the given text is
    // not in its list.
    if (!core::is_false(entry.value(keys::category)))
        cmb_category->setCurrentText(core::text(entry, keys::category));
    if (!core::is_missing(entry, u"upg"_s)) cmb_upgrade->setCurrentText(core::text(entry, u"upg"_s));
    if (!core::is_false(entry.value(keys::custom_image)))
        m_custom_image_data = core::text(entry, keys::custom_image);
    _refresh_price_memory();
}

// Passes the current level, category and picture to the search's own preview, then looks up the
// history again, since a new level can change which past deals count. _pick_img calls it too,
// because a new picture raises no signal here.
void AddEditInventoryDialog::_on_meta_changed() {
    item_search->update_preview(item_search->text(), cmb_category->currentText(), cmb_upgrade->currentText(),
                                m_custom_image_data);
    _refresh_price_memory();
}

void AddEditInventoryDialog::_on_server_changed() {
    // The price fields learn the server only through ctx_fn, so they are told to ask again. The
    // preview needs the new server for its lira value.
    price_buy->refresh_hint();
    price_target->refresh_hint();
    _refresh_price_memory();
    _update_preview();
}

// Switches the second price between a hoped-for target and the actual sale price. The field and
// its amount stay; only the caption changes. Tax and profit boxes appear as the cost box
// disappears.
void AddEditInventoryDialog::_on_quick_flip_toggled(bool checked) {
    if (!is_edit()) {
        lbl_tax_cap->setVisible(checked);
        spn_tax->setVisible(checked);
        chk_deduct_cash->setVisible(!checked);
        chk_sync_qf_profit->setVisible(checked);
        lbl_target_cap->setText(checked ? u"Satış Birim Fiyatı:"_s : u"Hedef Satış Fiyatı:"_s);
    }
    // Needed although no amount changed: the tax rate now comes from the other source, the tax
    // field or the settings.
    _update_preview();
}

void AddEditInventoryDialog::_pick_img() {
    const QString uri = _pick_image_as_data_uri(this);
    // An empty answer means that nothing usable was chosen, so the earlier picture stays.
    if (uri.isEmpty()) return;
    m_custom_image_data = uri;
    _on_meta_changed();
}

// Shows the average and the latest prices of past deals with this item. Names must match as a
// whole, ignoring case: "sword" finds "Sword" but not "Long Sword". The line is hidden when the
// name is empty or nothing matches.
void AddEditInventoryDialog::_refresh_price_memory() {
    const QString nm = core::lower(item_search->text());
    if (nm.isEmpty()) {
        lbl_memory->setVisible(false);
        return;
    }
    QList<QVariantMap> all_hist;
    for (const QVariant& v : core::list(m_state, keys::price_history))
        if (core::lower(core::text(v, keys::item_name)) == nm) all_hist.append(v.toMap());
    if (all_hist.isEmpty()) {
        lbl_memory->setVisible(false);
        return;
    }
    // Deals of the chosen level are preferred, and all levels are the fallback. With three deals
    // at +7 and two at +8, level +8 uses the two, while level +9 or an empty level uses all five.
    const QString cur_upg = core::lower(cmb_upgrade->currentText().trimmed());
    QList<QVariantMap> exact;
    if (!cur_upg.isEmpty()) {
        for (const QVariantMap& h : all_hist)
            if (core::lower(core::text(h, keys::upgrade_level).trimmed()) == cur_upg) exact.append(h);
    }
    QList<QVariantMap> hist;
    QString scope;
    if (!exact.isEmpty()) {
        hist = exact;
        scope = cmb_upgrade->currentText().trimmed() + u" "_s;
    } else {
        hist = all_hist;
        scope = u"Tüm Seviyeler "_s;
    }
    const QString u = core::rules::display_unit(m_settings);
    qint64 sum_b = 0, sum_s = 0;
    for (const QVariantMap& h : hist) {
        // Saturating sums stop at the limit of the type, where plain signed addition would
        // overflow.
        sum_b = core::sat_add(sum_b, core::integer(h, keys::buy_unit_coins, 0));
        sum_s = core::sat_add(sum_s, core::integer(h, keys::sell_unit_coins, 0));
    }
    // Each deal counts once, whatever its quantity. The list is not empty here, so the division is
    // defined. Fractions are cut off: 10 and 15 average to 12.
    const double n = static_cast<double>(hist.size());
    const auto avg_b = static_cast<qint64>(std::trunc(static_cast<double>(sum_b) / n));
    const auto avg_s = static_cast<qint64>(std::trunc(static_cast<double>(sum_s) / n));
    // The first record is shown as the latest deal, so the line relies on price_history being
    // stored with the newest first.
    const QVariantMap& last = hist.first();

    // Runs when the method returns, after the label has its text and is visible, so the form's
    // height takes the wrapped line into account.
    const auto fit = qScopeGuard([this] { detail::fit_height(this); });
    lbl_memory->setText(u"🕒 Geçmiş Hafıza ("_s + scope + u"• "_s + merchant::format_count(hist.size()) +
                        u" kayıt) • Ort. Alış: "_s + merchant::format_money(avg_b, u) + u" | Ort. Satış: "_s +
                        merchant::format_money(avg_s, u) + u" • Son ("_s +
                        core::text(last, keys::sold_at).left(10) + u"): "_s +
                        merchant::format_money(core::integer(last, keys::buy_unit_coins, 0), u) + u" → "_s +
                        merchant::format_money(core::integer(last, keys::sell_unit_coins, 0), u));
    lbl_memory->setVisible(true);
}

// Wraps show_preview, which returns from several places, so the height is adjusted after each of
// them. It does nothing once the dialog or the label is gone.
void AddEditInventoryDialog::_update_preview() {
    if (!widgets::is_qt_alive(QPointer<QObject>(this)) || !widgets::is_qt_alive(m_preview_guard)) return;
    show_preview();
    detail::fit_height(this);
}

// Chooses one of four displays: a warning for a refused field, nothing without a buy price, the
// profit when there is a sale price, or else the cost and the break-even price.
void AddEditInventoryDialog::show_preview() {
    const bool flip = chk_quick_flip->isChecked();
    const qint64 b = price_buy->coins();
    const qint64 t = price_target->coins();
    const qint64 q = spn_qty->value();
    // A quick flip uses the rate typed in the form; a lot kept in stock is previewed with the rate
    // from the settings, as its tax field is hidden.
    const double tr = flip ? spn_tax->value() : core::rules::tax_rate_or_default(m_settings);
    const QString u = core::rules::display_unit(m_settings);
    const QString srv = cmb_server->currentText();
    // Figures of refused fields would be figures of something else: the preview names the field.
    const QString warn = detail::preview_warning({price_buy->problem(u"Birim Alış Fiyatı"_s),
                                                  price_target->problem(target_caption()), spn_qty->problem(),
                                                  flip ? spn_tax->problem() : QString()},
                                                 {b, t}, q, u);
    // Tested before any calculation, because the totals are worked out below. The tax field can
    // cause a warning only in a quick flip, when the user can see it.
    if (!warn.isEmpty()) {
        detail::set_role(lbl_preview, u"loss"_s);
        lbl_preview->setText(warn);
        return;
    }
    if (b <= 0) {
        lbl_preview->setText(QString());
        return;
    }
    using detail::unbroken;
    // Also needed without a sale price: the break-even price in the last branch comes from here,
    // while tax and net profit are left unused there.
    const merchant::SalePreview calc = merchant::calc_sale_preview(b, t, q, tr);
    if (t > 0) {
        // A net profit of exactly 0 is styled as a profit.
        detail::set_role(lbl_preview, calc.net_profit >= 0 ? u"profit"_s : u"loss"_s);
        lbl_preview->setText(
            unbroken(u"Başabaş: "_s + merchant::format_money(calc.breakeven, u)) + u" | "_s +
            unbroken(u"Vergi (%"_s + core::fmt_g(tr) + u"): "_s + merchant::format_deduction(calc.tax, u)) +
            u" | "_s +
            unbroken(u"Net Kâr: "_s + merchant::format_money(calc.net_profit, u, true) + u" ("_s +
                     merchant::format_tl(calc.net_profit, m_settings, srv, true) + u")"_s));
    } else {
        // Total cost is unit price times quantity: 1000 coins for 5 pieces makes 5000.
        const qint64 cost = core::sat_mul(b, q);
        detail::set_role(lbl_preview, u"muted"_s);
        lbl_preview->setText(unbroken(u"Toplam Maliyet: "_s + merchant::format_money(cost, u) + u" ("_s +
                                      merchant::format_tl(cost, m_settings, srv) + u")"_s) +
                             u" • "_s +
                             unbroken(u"Min. Başabaş (%"_s + core::fmt_g(tr) + u"): "_s +
                                      merchant::format_money(calc.breakeven, u)));
    }
}

// Gives the second price's name as the form shows it, without the colon, so a message names the
// sale price in a quick flip and the target price otherwise.
QString AddEditInventoryDialog::target_caption() const {
    QString caption = lbl_target_cap->text();
    if (caption.endsWith(u':')) caption.chop(1);
    return caption;
}

// Goes from checks to result: the name, then all fields in play, then the sale price of a quick
// flip. A failure returns before the mode and the result are set, and the form stays open with its
// contents.
void AddEditInventoryDialog::_on_save() {
    const QString name =
        widgets::typed_or_stored(item_search->edit(), core::text(m_edit_item, keys::item_name));
    // Trimmed only for this test, so a name of blanks is refused while an accepted name is stored
    // without being trimmed here.
    if (name.trimmed().isEmpty()) {
        uikit::warning(this, u"Eksik Bilgi"_s, u"Lütfen bir item adı girin."_s);
        return;
    }
    // Decides both which fields are checked and which result is built. An empty FieldCheck stands
    // in for a field that is not in play, so a hidden one is not checked. The remainder matters
    // only while editing: 8 left of a total lowered to 5 exceeds the new maximum and is refused.
    const bool flip = !is_edit() && chk_quick_flip->isChecked();
    // An untouched stored date goes back as it is; any other must be a date.
    const QString kept_date = is_edit() ? core::text(m_edit_item, keys::bought_at) : QString();
    if (!widgets::accept_fields(
            this, {widgets::check(price_buy, u"Birim Alış Fiyatı"_s),
                   widgets::check(price_target, target_caption()), widgets::check(spn_qty),
                   is_edit() ? widgets::check(spn_rem_qty) : widgets::FieldCheck(),
                   flip ? widgets::check(spn_tax) : widgets::FieldCheck(),
                   widgets::check_date(edt_date, is_edit() ? u"Alış Tarihi"_s : u"Tarih"_s, kept_date)}))
        return;
    // Read after the checks, so these are amounts of accepted fields.
    const qint64 buy_c = price_buy->coins();
    const qint64 tgt_c = price_target->coins();
    const QString merchant_char = detail::current_data_text(cmb_char);
    // An emptied date field means the current time.
    const auto date_or_now = [this] {
        const QString d = edt_date->text().trimmed();
        return d.isEmpty() ? merchant::now_str() : d;
    };

    if (flip) {
        // A lot in stock may have no target price, but a sale needs its price, so 0 is refused
        // here only.
        if (tgt_c <= 0) {
            uikit::warning(this, u"Eksik Bilgi"_s, u"Hızlı Al-Sat için satış fiyatını girin."_s);
            return;
        }
        // The mode tells the two result maps apart; they share many keys, but only this one has a
        // sale price, a tax rate and a sale date.
        m_result_mode = u"quick_flip"_s;
        const double tr = spn_tax->value();
        core::OrderedMap p;
        p.insert(keys::item_name, name);
        p.insert(keys::upgrade_level, cmb_upgrade->currentText().trimmed());
        p.insert(keys::category, cmb_category->currentText());
        p.insert(keys::server_name, cmb_server->currentText());
        p.insert(keys::merchant_char, merchant_char);
        p.insert(keys::qty, qv(spn_qty->value()));
        p.insert(keys::buy_unit_coins, qv(buy_c));
        p.insert(keys::sell_unit_coins, qv(tgt_c));
        p.insert(keys::buy_type, cmb_buy_type->currentText());
        p.insert(keys::tax_rate, tr);
        // Not asked for in the form: the sale method is derived from the rate that was typed.
        p.insert(keys::sale_method, core::rules::sale_method_for_rate(tr));
        p.insert(keys::custom_image, m_custom_image_data);
        p.insert(keys::notes, edt_notes->text().trimmed());
        // The form has a single date field, so a quick flip is bought and sold on the same entered
        // date.
        p.insert(keys::bought_at, date_or_now());
        p.insert(keys::sold_at, date_or_now());
        // Without a character there is no cash to add the profit to.
        p.insert(u"sync_char_profit"_s, chk_sync_qf_profit->isChecked() && !merchant_char.isEmpty());
        set_result(p);
    } else {
        m_result_mode = u"inventory"_s;
        const bool edit = is_edit();
        core::OrderedMap p;
        p.insert(keys::item_name, name);
        p.insert(keys::upgrade_level, cmb_upgrade->currentText().trimmed());
        p.insert(keys::category, cmb_category->currentText());
        p.insert(keys::server_name, cmb_server->currentText());
        p.insert(keys::merchant_char, merchant_char);
        // The quantity goes out under both keys, qty and total_qty, with the same value.
        p.insert(keys::qty, qv(spn_qty->value()));
        p.insert(keys::total_qty, qv(spn_qty->value()));
        // A new lot starts untouched: 20 pieces bought means 20 left. An edited lot keeps its own
        // count, such as 5 left of 20.
        p.insert(keys::remaining_qty, qv(edit ? spn_rem_qty->value() : spn_qty->value()));
        p.insert(keys::buy_unit_coins, qv(buy_c));
        p.insert(keys::buy_type, cmb_buy_type->currentText());
        p.insert(keys::target_sell_unit_coins, qv(tgt_c));
        p.insert(keys::custom_image, m_custom_image_data);
        p.insert(keys::notes, edt_notes->text().trimmed());
        p.insert(keys::bought_at, date_or_now());
        // Without a character there is no cash to take the cost from.
        p.insert(u"deduct_char_cash"_s, !edit && chk_deduct_cash->isChecked() && !merchant_char.isEmpty());
        set_result(p);
    }
    // Comes last, so that the mode and the result are in place when the dialog reports that it was
    // accepted.
    accept();
}

} // namespace dealforms
