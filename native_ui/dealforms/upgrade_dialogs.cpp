/*
 * Lets the user edit one stored record in a form: a single upgrade, a loss, an upgrade session or
 * one item of such a session. Each constructor fills its widgets from the record's map, with
 * defaults for what is absent, and gives the number and price fields their limits. The form's
 * confirm button leads to that dialog's _on_ok, which stops with the form still open when a check
 * fails. Otherwise it gathers the values in an ordered map, hands them to set_result and then
 * accepts. Nothing is stored or totalled here; the result map is the only output.
 */
#include "dealforms/upgrade_dialogs.h"
#include "core/keys.h"
#include "core/rules.h"

#include "core/records.h"
#include "dealforms/form_util.h"
#include "dealforms/helpers.h"
#include "icons/icons.h"
#include "merchant/dates.h"
#include "merchant/field_ranges.h"
#include "uikit/messages.h"
#include "widgets/fields.h"
#include "widgets/widgets.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace dealforms {
namespace keys = core::keys;

using detail::qv;

namespace {

// The emptiness test is needed because QStringList::first() may only be called on a list that has
// entries. With no scroll options the default name is simply empty.
QString first_scroll() {
    const QStringList& s = icons::SCROLL_OPTIONS();
    return s.isEmpty() ? QString() : s.first();
}

// A whole count that reads 0 when missing, null, empty or not a number.
qint64 count_of(const QVariantMap& rec, const QString& key) {
    return core::integer(rec, key, 0);
}

// A locked field of a completed session goes back as stored; a missing one as its default.
QVariant stored_or(const QVariantMap& rec, const QString& key, const QVariant& def) {
    // The stored QVariant is handed back as it is, type included. Reading it through core::integer
    // or core::text, as the widgets' initial values are, could turn it into another form.
    return core::is_missing(rec, key) ? def : rec.value(key);
}

// An emptied field, or one holding only spaces, means the present moment. The callers run
// widgets::check_date on the field first, so a text refused there never gets this far.
QString date_or_now(const QLineEdit* edt) {
    const QString d = edt->text().trimmed();
    return d.isEmpty() ? merchant::now_str() : d;
}

} // namespace

// ---------------------------------------------------------------- EditUpgradeDialog

EditUpgradeDialog::EditUpgradeDialog(QWidget* parent, const QVariantMap& state, const QVariantMap& upg)
    : RecordForm(parent), m_settings(core::map(state, keys::settings)) {
    setWindowTitle(u"Upgrade Kaydını Düzenle — "_s + core::text(upg, keys::item_name));
    setMinimumWidth(520);
    auto* lay = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    grid->setSpacing(8);

    edt_name = widgets::text_field(core::text(upg, keys::item_name));
    // Qt's macro builds the object name from the spelling of the variable, so renaming this member
    // also changes the name that findChild or a style sheet would look for.
    Q_SET_OBJECT_NAME(edt_name);
    cmb_srv = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_srv);
    // The server list is filled before the price inputs are made, because their context function
    // reads the current server from this box.
    _fill_servers(cmb_srv, m_settings, core::text(upg, keys::server_name, u"Atlas"_s), true);
    cmb_cat = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_cat);
    cmb_cat->addItems(icons::CATEGORIES());
    widgets::choose_keeping(cmb_cat, core::text(upg, keys::category, u"Silah"_s));
    cmb_from = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_from);
    cmb_from->setEditable(true);
    widgets::take_long_texts(cmb_from);
    cmb_from->addItems(icons::UPGRADE_LEVELS());
    // The text is set after addItems, since filling an empty combo box selects its first entry and
    // would overwrite it. As the box is editable, a stored level that is not among the listed ones
    // is still shown as stored.
    cmb_from->setCurrentText(core::text(upg, keys::from_level, u"+6"_s));
    cmb_to = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_to);
    cmb_to->setEditable(true);
    widgets::take_long_texts(cmb_to);
    cmb_to->addItems(icons::UPGRADE_LEVELS());
    cmb_to->setCurrentText(core::text(upg, keys::to_level, u"+7"_s));
    cmb_scroll = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_scroll);
    cmb_scroll->setEditable(true);
    widgets::take_long_texts(cmb_scroll);
    cmb_scroll->addItems(icons::SCROLL_OPTIONS());
    // The same order applies as for the levels: options first, then the record's scroll. A scroll
    // name outside the list stays visible because the box is editable.
    cmb_scroll->setCurrentText(core::text(upg, keys::scroll_name, first_scroll()));

    // An absent count means one scroll; a stored null counts none.
    const qint64 sc_qty = !upg.contains(u"scroll_qty"_s)           ? 1
                          : core::is_missing(upg, u"scroll_qty"_s) ? 0
                                                                   : core::integer(upg, u"scroll_qty"_s, 1);
    // The key test above has to come before is_missing, which also holds for an absent key. A
    // record without scroll_qty therefore shows 1, one with a stored null shows 0, and a stored 5
    // shows 5.
    spn_sc_qty = new widgets::CountBox(u"Scroll Adet"_s);
    Q_SET_OBJECT_NAME(spn_sc_qty);
    // The limits are looked up by table and field name, not written here. The field name is the
    // same key under which _on_ok later inserts the value, so the two must be changed together.
    detail::take_range(spn_sc_qty, keys::upgrades, u"scroll_qty"_s);
    spn_sc_qty->setValue(sc_qty);

    // The server is read each time the function is called, not when it is created, so a price
    // input asking after the user has switched servers gets the new one. All four price inputs
    // share it. Without a server box the name is empty.
    const widgets::PriceInput::CtxFn ctx_fn = [this] {
        return qMakePair(m_settings, cmb_srv ? cmb_srv->currentText() : QString());
    };
    price_base = new widgets::PriceInput(u"M"_s, u"İtem Maliyeti"_s, true, ctx_fn);
    Q_SET_OBJECT_NAME(price_base);
    price_base->set_coins(core::integer(upg, u"item_base_cost_coins"_s, 0));
    price_sc = new widgets::PriceInput(u"M"_s, u"BUS Birim"_s, true, ctx_fn);
    Q_SET_OBJECT_NAME(price_sc);
    price_sc->set_coins(core::integer(upg, keys::scroll_unit_coins, 0));
    edt_extra_nm = widgets::text_field(core::text(upg, keys::extra_material_name));
    Q_SET_OBJECT_NAME(edt_extra_nm);
    price_extra = new widgets::PriceInput(u"M"_s, u"Ek Materyal"_s, true, ctx_fn);
    Q_SET_OBJECT_NAME(price_extra);
    price_extra->set_coins(core::integer(upg, u"extra_material_coins"_s, 0));
    price_sell = new widgets::PriceInput(u"M"_s, u"Hedef/Satış"_s, true, ctx_fn);
    Q_SET_OBJECT_NAME(price_sell);
    price_sell->set_coins(core::integer(upg, u"target_or_sell_coins"_s, 0));
    detail::take_range(price_base, keys::upgrades, u"item_base_cost_coins"_s);
    detail::take_range(price_sc, keys::upgrades, keys::scroll_unit_coins);
    detail::take_range(price_extra, keys::upgrades, u"extra_material_coins"_s);
    detail::take_range(price_sell, keys::upgrades, u"target_or_sell_coins"_s);
    // This is the record's own date, kept apart from what the field shows. The two differ when no
    // date is stored, because the field then starts at the present time. _on_ok passes it to
    // check_date next to the edited text.
    m_stored_date = core::text(upg, keys::attempted_at);
    m_stored_name = core::text(upg, keys::item_name);
    // The levels are read back from the boxes, not from the record, so defaults count as stored: a
    // record without levels gives "+6" and "+7" here. They are trimmed just as _on_ok trims the
    // levels it sends out.
    m_stored_from = cmb_from->currentText().trimmed();
    m_stored_to = cmb_to->currentText().trimmed();
    // A record without a date is shown with the present time, so confirming the form without
    // touching this field gives the record a date.
    edt_date =
        widgets::text_field(core::is_missing(upg, keys::attempted_at) ? merchant::now_str()
                                                                      : core::text(upg, keys::attempted_at));
    Q_SET_OBJECT_NAME(edt_date);
    edt_notes = widgets::text_field(core::text(upg, keys::notes));
    Q_SET_OBJECT_NAME(edt_notes);

    grid->addWidget(new QLabel(u"İtem Adı:"_s), 0, 0);
    grid->addWidget(edt_name, 0, 1, 1, 3);
    grid->addWidget(new QLabel(u"Sunucu:"_s), 1, 0);
    grid->addWidget(cmb_srv, 1, 1);
    grid->addWidget(new QLabel(u"Kategori:"_s), 1, 2);
    grid->addWidget(cmb_cat, 1, 3);
    grid->addWidget(new QLabel(u"Başlangıç +:"_s), 2, 0);
    grid->addWidget(cmb_from, 2, 1);
    grid->addWidget(new QLabel(u"Hedef +:"_s), 2, 2);
    grid->addWidget(cmb_to, 2, 3);
    grid->addWidget(new QLabel(u"İtem Maliyeti:"_s), 3, 0);
    grid->addWidget(price_base, 3, 1);
    grid->addWidget(new QLabel(u"Scroll Adet:"_s), 3, 2);
    grid->addWidget(spn_sc_qty, 3, 3);
    grid->addWidget(new QLabel(u"Scroll Türü:"_s), 4, 0);
    grid->addWidget(cmb_scroll, 4, 1);
    grid->addWidget(new QLabel(u"Scroll Birim:"_s), 4, 2);
    grid->addWidget(price_sc, 4, 3);
    grid->addWidget(new QLabel(u"Ek Materyal Adı:"_s), 5, 0);
    grid->addWidget(edt_extra_nm, 5, 1);
    grid->addWidget(new QLabel(u"Ek Materyal:"_s), 5, 2);
    grid->addWidget(price_extra, 5, 3);
    grid->addWidget(new QLabel(u"Hedef/Satış:"_s), 6, 0);
    grid->addWidget(price_sell, 6, 1);
    grid->addWidget(new QLabel(u"Tarih:"_s), 6, 2);
    grid->addWidget(edt_date, 6, 3);
    grid->addWidget(new QLabel(u"Not:"_s), 7, 0);
    grid->addWidget(edt_notes, 7, 1, 1, 3);
    // The fields were created without a parent. Adding the grid to the dialog's own layout makes
    // them children of the dialog, which shows them and later deletes them. A new field left out
    // of the grid would get neither.
    lay->addLayout(grid);

    detail::Foot foot = detail::make_foot(this, u"💾 Güncelle"_s, u"gold"_s);
    // The button goes to _on_ok and not straight to accept(), so the form closes as accepted only
    // after the checks have passed.
    connect(foot.ok, &QPushButton::clicked, this, &EditUpgradeDialog::_on_ok);
    lay->addLayout(foot.row);
}

// Works in three steps: the name must not be blank, the fields must pass their checks, and only
// then is the result built. Either refusal returns before set_result, so the form stays open with
// what the user typed.
void EditUpgradeDialog::_on_ok() {
    // typed_or_stored gets both the edit and the name as loaded. Trimming is used only for the
    // blank test below; the map receives the name just as this call returns it.
    const QString name = widgets::typed_or_stored(edt_name, m_stored_name);
    if (name.trimmed().isEmpty()) {
        uikit::warning(this, u"Eksik Bilgi"_s, u"İtem adı boş olamaz."_s);
        return;
    }
    // The checks stand in a braced list, so they are evaluated from left to right, and all of them
    // have run before accept_fields is entered. The levels are compared together with those
    // loaded, since one check covers both boxes.
    if (!widgets::accept_fields(
            this, {detail::check_levels(cmb_from, cmb_to, m_stored_from, m_stored_to),
                   widgets::check(price_base, u"İtem Maliyeti"_s), widgets::check(spn_sc_qty),
                   widgets::check(price_sc, u"Scroll Birim"_s), widgets::check(price_extra, u"Ek Materyal"_s),
                   widgets::check(price_sell, u"Hedef/Satış"_s),
                   widgets::check_date(edt_date, u"Tarih"_s, m_stored_date)}))
        return;
    // Keys are inserted for every field, changed or not, so the result describes the whole
    // editable part of the record and not just the differences.
    core::OrderedMap p;
    p.insert(keys::item_name, name);
    p.insert(keys::server_name, cmb_srv->currentText());
    p.insert(keys::category, cmb_cat->currentText());
    p.insert(keys::from_level, cmb_from->currentText().trimmed());
    p.insert(keys::to_level, cmb_to->currentText().trimmed());
    p.insert(u"item_base_cost_coins"_s, qv(price_base->coins()));
    p.insert(keys::scroll_name, cmb_scroll->currentText().trimmed());
    // The count and the unit price go out separately and no total is formed: 3 scrolls at 2000000
    // coins give scroll_qty 3 and scroll_unit_coins 2000000.
    p.insert(u"scroll_qty"_s, qv(spn_sc_qty->value()));
    p.insert(keys::scroll_unit_coins, qv(price_sc->coins()));
    p.insert(keys::extra_material_name, edt_extra_nm->text().trimmed());
    p.insert(u"extra_material_coins"_s, qv(price_extra->coins()));
    p.insert(u"target_or_sell_coins"_s, qv(price_sell->coins()));
    p.insert(keys::attempted_at, date_or_now(edt_date));
    p.insert(keys::notes, edt_notes->text().trimmed());
    // The result must be set before accept(), because accept() closes the dialog and ends a
    // running exec(), after which the caller may read it.
    set_result(p);
    accept();
}

// ---------------------------------------------------------------- EditLossDialog

EditLossDialog::EditLossDialog(QWidget* parent, const QVariantMap& state, const QVariantMap& loss)
    : RecordForm(parent), m_settings(core::map(state, keys::settings)) {
    setWindowTitle(u"Zarar Kaydını Düzenle — "_s + core::text(loss, keys::item_name));
    setMinimumWidth(420);
    auto* lay = new QVBoxLayout(this);
    auto* form = new QFormLayout();

    edt_name = widgets::text_field(core::text(loss, keys::item_name));
    Q_SET_OBJECT_NAME(edt_name);
    cmb_srv = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_srv);
    // A loss without a server starts at the same default as an upgrade. The box also serves the
    // price input below, whose context function reads it whenever it is called.
    _fill_servers(cmb_srv, m_settings, core::text(loss, keys::server_name, u"Atlas"_s), true);
    cmb_cat = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_cat);
    cmb_cat->addItems(icons::CATEGORIES());
    // The default category differs from that of the upgrade form: a loss without one falls under
    // "Diğer", not "Silah".
    widgets::choose_keeping(cmb_cat, core::text(loss, keys::category, u"Diğer"_s));
    edt_upg = widgets::text_field(core::text(loss, keys::upgrade_level));
    Q_SET_OBJECT_NAME(edt_upg);
    price_loss = new widgets::PriceInput(u"M"_s, u"Zarar Tutarı"_s, true, [this] {
        return qMakePair(m_settings, cmb_srv ? cmb_srv->currentText() : QString());
    });
    Q_SET_OBJECT_NAME(price_loss);
    // The table is the losses one here, so the amount is held to the limits of a loss record and
    // not to those of an upgrade's prices.
    detail::take_range(price_loss, keys::losses, keys::loss_coins);
    price_loss->set_coins(core::integer(loss, keys::loss_coins, 0));
    // Kept for check_date in _on_ok. When the record has no date, the field below starts at the
    // present time while this member still reflects the record.
    m_stored_date = core::text(loss, keys::lost_at);
    edt_date = widgets::text_field(core::is_missing(loss, keys::lost_at) ? merchant::now_str()
                                                                         : core::text(loss, keys::lost_at));
    Q_SET_OBJECT_NAME(edt_date);
    edt_notes = widgets::text_field(core::text(loss, keys::notes));
    Q_SET_OBJECT_NAME(edt_notes);

    form->addRow(u"Açıklama / İtem:"_s, edt_name);
    form->addRow(u"Sunucu:"_s, cmb_srv);
    form->addRow(u"Kategori:"_s, cmb_cat);
    form->addRow(u"Seviye:"_s, edt_upg);
    form->addRow(u"Zarar Tutarı:"_s, price_loss);
    form->addRow(u"Tarih:"_s, edt_date);
    form->addRow(u"Not:"_s, edt_notes);
    // As in the upgrade form, this is where the fields gain the dialog as their parent, through
    // the outer layout.
    lay->addLayout(form);

    detail::Foot foot = detail::make_foot(this, u"💾 Güncelle"_s, u"gold"_s);
    connect(foot.ok, &QPushButton::clicked, this, &EditLossDialog::_on_ok);
    lay->addLayout(foot.row);
}

void EditLossDialog::_on_ok() {
    // Here the trimmed text is both tested and stored, so outer spaces never reach the result. The
    // upgrade and item forms instead use typed_or_stored and pass on what it returns.
    const QString name = edt_name->text().trimmed();
    if (name.isEmpty()) {
        uikit::warning(this, u"Eksik Bilgi"_s, u"Açıklama / item adı boş olamaz."_s);
        return;
    }
    // Only the amount and the date are checked. The level is free text, so an empty one is
    // accepted and goes out as an empty string.
    if (!widgets::accept_fields(this, {widgets::check(price_loss, u"Zarar Tutarı"_s),
                                       widgets::check_date(edt_date, u"Tarih"_s, m_stored_date)}))
        return;
    core::OrderedMap p;
    p.insert(keys::item_name, name);
    p.insert(keys::server_name, cmb_srv->currentText());
    p.insert(keys::category, cmb_cat->currentText());
    p.insert(keys::upgrade_level, edt_upg->text().trimmed());
    p.insert(keys::loss_coins, qv(price_loss->coins()));
    // If the user cleared the date, the moment of confirming is stored, not the moment the form
    // was opened.
    p.insert(keys::lost_at, date_or_now(edt_date));
    p.insert(keys::notes, edt_notes->text().trimmed());
    set_result(p);
    accept();
}

// ---------------------------------------------------------------- EditBulkSessionDialog

EditBulkSessionDialog::EditBulkSessionDialog(QWidget* parent, const QVariantMap& state,
                                             const QVariantMap& sess)
    : RecordForm(parent), m_settings(core::map(state, keys::settings)), m_sess(sess) {
    setWindowTitle(u"Seansı Düzenle — "_s + core::text(sess, u"title"_s));
    setMinimumWidth(480);
    auto* lay = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    grid->setSpacing(8);
    // Decided before the widgets are made because it locks them below, and _on_ok uses it again to
    // choose where the values come from. Only the exact text "completed" locks the form; a missing
    // status or another one leaves it fully editable.
    m_completed = core::text(sess, keys::status) == u"completed"_s;

    edt_title = widgets::text_field(core::text(sess, u"title"_s));
    Q_SET_OBJECT_NAME(edt_title);
    cmb_srv = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_srv);
    _fill_servers(cmb_srv, m_settings, core::text(sess, keys::server_name, u"Atlas"_s), true);
    // The server is locked here on its own; the other locked widgets are handled together in the
    // loop further down.
    cmb_srv->setEnabled(!m_completed);

    cmb_scroll = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_scroll);
    cmb_scroll->setEditable(true);
    widgets::take_long_texts(cmb_scroll);
    cmb_scroll->addItems(icons::SCROLL_OPTIONS());
    cmb_scroll->setCurrentText(core::text(sess, keys::scroll_name, first_scroll()));

    // The ranges are the data service's; a leftover above its bought count is refused, never cut.
    spn_bought = new widgets::CountBox(u"Alınan BUS Adedi"_s);
    Q_SET_OBJECT_NAME(spn_bought);
    detail::take_range(spn_bought, keys::upgrade_sessions, u"scroll_bought_qty"_s);
    // The bought count has to be filled before the leftover box is set up, because its value
    // becomes the leftover's upper limit.
    spn_bought->setValue(count_of(sess, u"scroll_bought_qty"_s));
    spn_left = new widgets::CountBox(u"Artan (Kalan) BUS"_s);
    Q_SET_OBJECT_NAME(spn_left);
    detail::take_range(spn_left, keys::upgrade_sessions, u"scroll_leftover_qty"_s);
    // Narrows the limit just given by take_range to the bought count: with 10 bought, at most 10
    // can be left. The lower bound of 0 keeps the maximum from turning negative. This first limit
    // is set by hand, as the connection below does not exist yet when the bought count is filled.
    spn_left->setMaximum(std::max<qint64>(0, spn_bought->value()));
    spn_left->setValue(count_of(sess, u"scroll_leftover_qty"_s));
    // Keeps the limit in step while the user types. With 50 bought and 8 left, lowering bought to
    // 5 makes the maximum 5, and the leftover of 8 is then caught by its check in _on_ok.
    connect(spn_bought, &widgets::CountBox::valueChanged, this,
            [this] { spn_left->setMaximum(std::max<qint64>(0, spn_bought->value())); });

    // Reads the server box at call time, as in the upgrade form. It serves both unit prices of the
    // session, the scroll's and the extra material's.
    const widgets::PriceInput::CtxFn ctx_fn = [this] {
        return qMakePair(m_settings, cmb_srv ? cmb_srv->currentText() : QString());
    };
    price_sc = new widgets::PriceInput(u"M"_s, u"BUS Birim"_s, true, ctx_fn);
    Q_SET_OBJECT_NAME(price_sc);
    detail::take_range(price_sc, keys::upgrade_sessions, keys::scroll_unit_coins);
    price_sc->set_coins(core::integer(sess, keys::scroll_unit_coins, 0));

    edt_extra_nm = widgets::text_field(core::text(sess, keys::extra_material_name));
    Q_SET_OBJECT_NAME(edt_extra_nm);
    spn_extra_qty = new widgets::CountBox(u"Alınan Ek Adet"_s);
    Q_SET_OBJECT_NAME(spn_extra_qty);
    detail::take_range(spn_extra_qty, keys::upgrade_sessions, u"extra_material_qty"_s);
    // The extra material follows the same pattern as the scrolls: the bought count first, then the
    // leftover limited by it, then the connection that keeps the limit current.
    spn_extra_qty->setValue(count_of(sess, u"extra_material_qty"_s));
    spn_extra_left = new widgets::CountBox(u"Kalan Ek Adet"_s);
    Q_SET_OBJECT_NAME(spn_extra_left);
    detail::take_range(spn_extra_left, keys::upgrade_sessions, u"extra_material_leftover_qty"_s);
    // With no extra material bought the maximum is 0, so any leftover other than 0 lies outside
    // the limit.
    spn_extra_left->setMaximum(std::max<qint64>(0, spn_extra_qty->value()));
    spn_extra_left->setValue(count_of(sess, u"extra_material_leftover_qty"_s));
    connect(spn_extra_qty, &widgets::CountBox::valueChanged, this,
            [this] { spn_extra_left->setMaximum(std::max<qint64>(0, spn_extra_qty->value())); });

    price_extra = new widgets::PriceInput(u"M"_s, u"Ek Birim"_s, true, ctx_fn);
    Q_SET_OBJECT_NAME(price_extra);
    detail::take_range(price_extra, keys::upgrade_sessions, u"extra_material_unit_coins"_s);
    price_extra->set_coins(core::integer(sess, u"extra_material_unit_coins"_s, 0));

    spn_tax = new widgets::RateBox(u"Vergi Oranı (%)"_s);
    Q_SET_OBJECT_NAME(spn_tax);
    detail::take_range(spn_tax, keys::upgrade_sessions, keys::tax_rate);
    // The default rate applies only when the session gives none that can be read. The completed
    // branch of _on_ok uses the same constant for a missing rate.
    spn_tax->setValue(core::real(sess, keys::tax_rate, core::rules::DEFAULT_TAX_RATE));

    cmb_alloc = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_alloc);
    // The visible text is for the user and the second argument is the value that gets stored. The
    // wording can be changed freely, but the stored values must stay the same for findData to
    // recognise existing sessions.
    cmb_alloc->addItem(u"Toplam Maliyeti Geçen İteme Yükle (Önerilen)"_s, u"absorb_into_passed"_s);
    cmb_alloc->addItem(u"Yananları Ayrı Zarar Yaz"_s, u"split_burn_to_loss"_s);
    // A session without a mode looks up absorb_into_passed. findData gives -1 for a stored mode
    // that is not offered, and the box then stays on its first entry, which is that same mode.
    const int idx_m =
        cmb_alloc->findData(core::text(sess, u"cost_allocation_mode"_s, u"absorb_into_passed"_s));
    if (idx_m >= 0) cmb_alloc->setCurrentIndex(idx_m);

    cmb_char = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_char);
    _fill_chars(cmb_char, state, core::text(sess, u"default_target_char"_s));
    edt_notes = widgets::text_field(core::text(sess, keys::notes));
    Q_SET_OBJECT_NAME(edt_notes);

    // The note is added to the outer layout before the grid, so it stands above the fields.
    if (m_completed) {
        auto* hint_done = new QLabel(
            u"ℹ️ Bu seans tamamlandığı için yalnızca başlık ve not değiştirilebilir. BUS, item "
            u"veya maliyetleri "
            u"değiştirmek için seans başlığındaki '↩️ Geri Al' butonunu kullanın."_s);
        hint_done->setWordWrap(true);
        hint_done->setProperty("role", u"gold"_s);
        lay->addWidget(hint_done);
    }
    // The title and the notes are left out on purpose, as they stay editable in a completed
    // session. The casts give the list a single element type, which the loop needs. A new field
    // that must be locked has to be added here and to both branches of _on_ok.
    for (QWidget* w :
         {static_cast<QWidget*>(cmb_scroll), static_cast<QWidget*>(spn_bought),
          static_cast<QWidget*>(spn_left), static_cast<QWidget*>(price_sc),
          static_cast<QWidget*>(edt_extra_nm), static_cast<QWidget*>(spn_extra_qty),
          static_cast<QWidget*>(spn_extra_left), static_cast<QWidget*>(price_extra),
          static_cast<QWidget*>(spn_tax), static_cast<QWidget*>(cmb_alloc), static_cast<QWidget*>(cmb_char)})
        w->setEnabled(!m_completed);

    // Two columns: fourteen rows one under the other do not fit a 720 pixel screen with the note
    // of a completed session, and the rows would be squeezed to nothing.
    const auto put = [grid](int row, int col, const QString& label, QWidget* field, int span = 1) {
        // Each logical column takes two grid columns, one for the label and one for the field: col
        // 0 uses 0 and 1, col 1 uses 2 and 3. A span of 3 from grid column 1 reaches column 3,
        // which gives the title and the note the full width.
        grid->addWidget(new QLabel(label), row, col * 2);
        grid->addWidget(field, row, col * 2 + 1, 1, span);
    };
    put(0, 0, u"Seans Başlığı:"_s, edt_title, 3);
    put(1, 0, u"Sunucu:"_s, cmb_srv);
    put(1, 1, u"Scroll Türü:"_s, cmb_scroll);
    put(2, 0, u"Alınan BUS Adedi:"_s, spn_bought);
    put(2, 1, u"Artan (Kalan) BUS:"_s, spn_left);
    put(3, 0, u"BUS Birim Fiyatı:"_s, price_sc);
    put(3, 1, u"Vergi Oranı (%):"_s, spn_tax);
    put(4, 0, u"Ek Materyal Adı:"_s, edt_extra_nm);
    put(4, 1, u"Ek Materyal Birim:"_s, price_extra);
    put(5, 0, u"Alınan Ek Adet:"_s, spn_extra_qty);
    put(5, 1, u"Kalan Ek Adet:"_s, spn_extra_left);
    put(6, 0, u"Maliyet Modu:"_s, cmb_alloc);
    put(6, 1, u"Varsayılan Pazar Çarı:"_s, cmb_char);
    put(7, 0, u"Not:"_s, edt_notes, 3);
    // Only the field columns, 1 and 3, share the spare width; the labels keep the room they need.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    lay->addLayout(grid);

    detail::Foot foot = detail::make_foot(this, u"💾 Güncelle"_s, u"gold"_s);
    connect(foot.ok, &QPushButton::clicked, this, &EditBulkSessionDialog::_on_ok);
    lay->addLayout(foot.row);
}

void EditBulkSessionDialog::_on_ok() {
    // A completed session skips the checks. Its fields are locked, so the user could not correct a
    // stored value that fails, and a new title or note could then never be saved.
    if (!m_completed &&
        !widgets::accept_fields(this, {widgets::check(spn_bought), widgets::check(spn_left),
                                       widgets::check(price_sc, u"BUS Birim Fiyatı"_s),
                                       widgets::check(spn_extra_qty), widgets::check(spn_extra_left),
                                       widgets::check(price_extra, u"Ek Materyal Birim"_s),
                                       widgets::check(spn_tax)}))
        return;
    QString title = edt_title->text().trimmed();
    // Unlike the names in the other forms, a blank title is not refused; it is replaced by a
    // general one.
    if (title.isEmpty()) title = u"Toplu Upgrade Seansı"_s;
    QString mode = detail::current_data_text(cmb_alloc);
    // Covers a box with no usable data, so that the editable branch never sends out an empty mode.
    if (mode.isEmpty()) mode = u"absorb_into_passed"_s;

    core::OrderedMap p;
    p.insert(u"title"_s, title);
    if (m_completed) {
        // Only the title and the notes are editable; the locked fields go back exactly as stored,
        // never as the widgets show them (clamped counts, a replaced server or mode).
        const QVariantMap& s = m_sess;
        // The fallbacks are the ones the constructor used to fill the widgets. A session stored
        // with 10 bought and 12 left goes back with 12, whatever the leftover box shows, because
        // the values are taken from m_sess.
        p.insert(keys::server_name, stored_or(s, keys::server_name, u"Atlas"_s));
        p.insert(keys::scroll_name, stored_or(s, keys::scroll_name, first_scroll()));
        p.insert(u"scroll_bought_qty"_s, stored_or(s, u"scroll_bought_qty"_s, qv(0)));
        p.insert(u"scroll_leftover_qty"_s, stored_or(s, u"scroll_leftover_qty"_s, qv(0)));
        p.insert(keys::scroll_unit_coins, stored_or(s, keys::scroll_unit_coins, qv(0)));
        p.insert(keys::extra_material_name, stored_or(s, keys::extra_material_name, u""_s));
        p.insert(u"extra_material_qty"_s, stored_or(s, u"extra_material_qty"_s, qv(0)));
        p.insert(u"extra_material_leftover_qty"_s, stored_or(s, u"extra_material_leftover_qty"_s, qv(0)));
        p.insert(u"extra_material_unit_coins"_s, stored_or(s, u"extra_material_unit_coins"_s, qv(0)));
        p.insert(keys::tax_rate, stored_or(s, keys::tax_rate, core::rules::DEFAULT_TAX_RATE));
        // A stored mode that the box does not offer survives here, although the box shows its
        // first entry instead.
        p.insert(u"cost_allocation_mode"_s, stored_or(s, u"cost_allocation_mode"_s, u"absorb_into_passed"_s));
        p.insert(u"default_target_char"_s, stored_or(s, u"default_target_char"_s, u""_s));
    } else {
        // This branch inserts the same keys in the same order as the completed one, taking the
        // values from the widgets. Keep both lists alike, so that the shape of the result does not
        // depend on the session's status.
        p.insert(keys::server_name, cmb_srv->currentText());
        p.insert(keys::scroll_name, cmb_scroll->currentText().trimmed());
        p.insert(u"scroll_bought_qty"_s, qv(spn_bought->value()));
        p.insert(u"scroll_leftover_qty"_s, qv(spn_left->value()));
        p.insert(keys::scroll_unit_coins, qv(price_sc->coins()));
        p.insert(keys::extra_material_name, edt_extra_nm->text().trimmed());
        p.insert(u"extra_material_qty"_s, qv(spn_extra_qty->value()));
        p.insert(u"extra_material_leftover_qty"_s, qv(spn_extra_left->value()));
        p.insert(u"extra_material_unit_coins"_s, qv(price_extra->coins()));
        p.insert(keys::tax_rate, spn_tax->value());
        p.insert(u"cost_allocation_mode"_s, mode);
        // The character is read from the entry's data and not from the visible text, so the two
        // may differ.
        p.insert(u"default_target_char"_s, detail::current_data_text(cmb_char));
    }
    // The note stands outside both branches, like the title, because it comes from its widget
    // whether or not the session is completed.
    p.insert(keys::notes, edt_notes->text().trimmed());
    set_result(p);
    accept();
}

// ---------------------------------------------------------------- EditBulkItemDialog

namespace {
// Pairs the text shown with the value stored. The list is built on the first call and lives until
// the program ends, so returning a reference is valid. The order matters: the first entry is the
// one shown when a stored status is not recognised, and it matches the "pending" default.
const QList<QPair<QString, QString>>& status_entries() {
    static const QList<QPair<QString, QString>> e{{u"⏳ Bekliyor"_s, u"pending"_s},
                                                  {u"✅ Geçti"_s, u"passed"_s},
                                                  {u"💥 Yandı"_s, u"burned"_s},
                                                  {u"🚫 İptal / Atla"_s, u"skipped"_s}};
    return e;
}
// Built and used like the status list. Its first entry, list_on_market, is likewise both the
// default and the fallback for an unknown value.
const QList<QPair<QString, QString>>& disposition_entries() {
    static const QList<QPair<QString, QString>> e{{u"Stoka / Tezgaha Ekle"_s, u"list_on_market"_s},
                                                  {u"Zaten Satıldı (Kazanca İşle)"_s, u"sold_immediately"_s}};
    return e;
}
} // namespace

EditBulkItemDialog::EditBulkItemDialog(QWidget* parent, const QVariantMap& state, const QVariantMap& sess,
                                       const QVariantMap& item)
    : RecordForm(parent), m_settings(core::map(state, keys::settings)), m_state(state),
      m_srv(core::text(sess, keys::server_name, u"Atlas"_s)) {
    setWindowTitle(u"Çantadaki İtemi Düzenle — "_s + core::text(item, keys::item_name));
    setMinimumWidth(480);
    auto* lay = new QVBoxLayout(this);
    auto* form = new QFormLayout();

    // The custom items are looked up in m_state each time the search input asks for them, which is
    // why the state is held as a member and not just used in the constructor.
    item_search = new widgets::ItemSearchInput([this] { return core::list(m_state, keys::custom_items); });
    Q_SET_OBJECT_NAME(item_search);
    // The name is filled in before itemPicked is connected further down, so loading the record
    // cannot change its category; only a later pick can.
    item_search->setText(core::text(item, keys::item_name), core::text(item, keys::category),
                         core::text(item, keys::from_level));

    cmb_cat = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_cat);
    cmb_cat->addItems(icons::CATEGORIES());
    widgets::choose_keeping(cmb_cat, core::text(item, keys::category, u"Silah"_s));
    connect(item_search, &widgets::ItemSearchInput::itemPicked, this, [this](const QVariantMap& entry) {
        const QString cat = core::text(entry, keys::category);
        // Picking an item brings its category along, but only a listed one. With an empty or
        // unlisted category the present choice stays.
        if (icons::CATEGORIES().contains(cat)) cmb_cat->setCurrentText(cat);
    });

    cmb_from = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_from);
    cmb_from->setEditable(true);
    widgets::take_long_texts(cmb_from);
    cmb_from->addItems(icons::UPGRADE_LEVELS());
    // The defaults here are "+3" and "+7", so an item without a starting level begins lower than a
    // single upgrade, which starts at "+6".
    cmb_from->setCurrentText(core::text(item, keys::from_level, u"+3"_s));
    cmb_to = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_to);
    cmb_to->setEditable(true);
    widgets::take_long_texts(cmb_to);
    cmb_to->addItems(icons::UPGRADE_LEVELS());
    cmb_to->setCurrentText(core::text(item, keys::to_level, u"+7"_s));

    cmb_status = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_status);
    for (const auto& [text, value] : status_entries())
        cmb_status->addItem(text, value);
    // The search goes by stored value, not by label. A missing status looks for "pending"; an
    // unknown one gives -1 and leaves the first entry selected, which is also "pending".
    const int idx_st = cmb_status->findData(core::text(item, keys::status, u"pending"_s));
    if (idx_st >= 0) cmb_status->setCurrentIndex(idx_st);

    // This form has no server box. The prices use the server of the session the item belongs to,
    // read once in the constructor, so it stays the same while the form is open.
    const widgets::PriceInput::CtxFn ctx_fn = [this] { return qMakePair(m_settings, m_srv); };
    price_base = new widgets::PriceInput(u"M"_s, u"İtem Alış Maliyeti"_s, true, ctx_fn);
    Q_SET_OBJECT_NAME(price_base);
    price_base->set_coins(core::integer(item, u"base_cost_coins"_s, 0));
    edt_extra_nm = widgets::text_field(core::text(item, u"item_extra_name"_s));
    Q_SET_OBJECT_NAME(edt_extra_nm);
    price_extra = new widgets::PriceInput(u"M"_s, u"Bu İteme Özel Trina/Karivdis"_s, true, ctx_fn);
    Q_SET_OBJECT_NAME(price_extra);
    price_extra->set_coins(core::integer(item, u"item_extra_coins"_s, 0));
    price_sell = new widgets::PriceInput(u"M"_s, u"Geçtiyse Pazar Satış Fiyatı"_s, true, ctx_fn);
    Q_SET_OBJECT_NAME(price_sell);
    price_sell->set_coins(core::integer(item, u"target_sell_coins"_s, 0));
    // fromUtf16 without a length reads up to the terminating zero, so the constant has to be
    // zero-terminated. The resulting name selects the limits for the three prices below.
    const QString bag = QString::fromUtf16(merchant::BAG_ITEMS);
    detail::take_range(price_base, bag, u"base_cost_coins"_s);
    detail::take_range(price_extra, bag, u"item_extra_coins"_s);
    detail::take_range(price_sell, bag, u"target_sell_coins"_s);
    // Taken from the boxes after filling, so the defaults are included. _on_ok hands them to
    // check_levels next to the edited levels.
    m_stored_from = cmb_from->currentText().trimmed();
    m_stored_to = cmb_to->currentText().trimmed();
    m_stored_name = core::text(item, keys::item_name);

    cmb_disp = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_disp);
    for (const auto& [text, value] : disposition_entries())
        cmb_disp->addItem(text, value);
    // Same rule as for the status: a missing disposition looks up list_on_market, and an unknown
    // one leaves that entry selected because it comes first.
    const int idx_dp = cmb_disp->findData(core::text(item, keys::sell_disposition, u"list_on_market"_s));
    if (idx_dp >= 0) cmb_disp->setCurrentIndex(idx_dp);

    cmb_char = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_char);
    _fill_chars(cmb_char, state, core::text(item, u"target_merchant_char"_s));
    edt_notes = widgets::text_field(core::text(item, keys::notes));
    Q_SET_OBJECT_NAME(edt_notes);

    form->addRow(u"İtem Adı:"_s, item_search);
    form->addRow(u"Kategori:"_s, cmb_cat);
    form->addRow(u"Başlangıç +:"_s, cmb_from);
    form->addRow(u"Hedef +:"_s, cmb_to);
    form->addRow(u"Anvil Sonucu:"_s, cmb_status);
    form->addRow(u"İtem Maliyeti:"_s, price_base);
    form->addRow(u"İteme Özel Ek Adı:"_s, edt_extra_nm);
    form->addRow(u"İteme Özel Ek Tutar:"_s, price_extra);
    form->addRow(u"Pazar Satış Fiyatı:"_s, price_sell);
    form->addRow(u"Geçince İşlem:"_s, cmb_disp);
    form->addRow(u"Hedef Pazar Çarı:"_s, cmb_char);
    form->addRow(u"Not:"_s, edt_notes);
    // Until now the fields had no parent; joining the dialog's layout gives them one, together
    // with their ownership.
    lay->addLayout(form);

    detail::Foot foot = detail::make_foot(this, u"💾 Kaydet"_s, u"gold"_s);
    connect(foot.ok, &QPushButton::clicked, this, &EditBulkItemDialog::_on_ok);
    lay->addLayout(foot.row);
}

// Follows the order of the upgrade form: name, field checks, result. There is no date among the
// checks, as this form has no date field.
void EditBulkItemDialog::_on_ok() {
    // The search input wraps the actual line edit, and typed_or_stored needs that inner edit to
    // compare it with the name as loaded.
    const QString name = widgets::typed_or_stored(item_search->edit(), m_stored_name);
    if (name.trimmed().isEmpty()) {
        uikit::warning(this, u"Eksik Bilgi"_s, u"İtem adı boş olamaz."_s);
        return;
    }
    if (!widgets::accept_fields(this, {detail::check_levels(cmb_from, cmb_to, m_stored_from, m_stored_to),
                                       widgets::check(price_base, u"İtem Maliyeti"_s),
                                       widgets::check(price_extra, u"İteme Özel Ek Tutar"_s),
                                       widgets::check(price_sell, u"Pazar Satış Fiyatı"_s)}))
        return;
    QString status = detail::current_data_text(cmb_status);
    // Guards against a box without usable data, so the result carries a status in every case. The
    // disposition below is treated the same way.
    if (status.isEmpty()) status = u"pending"_s;
    QString disp = detail::current_data_text(cmb_disp);
    if (disp.isEmpty()) disp = u"list_on_market"_s;

    core::OrderedMap p;
    p.insert(keys::item_name, name);
    p.insert(keys::category, cmb_cat->currentText());
    p.insert(keys::from_level, cmb_from->currentText().trimmed());
    p.insert(keys::to_level, cmb_to->currentText().trimmed());
    // Choosing a status only puts its value in the map; nothing is worked out from it here. The
    // selling price, disposition and target character go out for a burned or skipped item as well,
    // so a reader of the result must look at the status first.
    p.insert(keys::status, status);
    p.insert(u"base_cost_coins"_s, qv(price_base->coins()));
    p.insert(u"item_extra_name"_s, edt_extra_nm->text().trimmed());
    p.insert(u"item_extra_coins"_s, qv(price_extra->coins()));
    p.insert(u"target_sell_coins"_s, qv(price_sell->coins()));
    p.insert(keys::sell_disposition, disp);
    p.insert(u"target_merchant_char"_s, detail::current_data_text(cmb_char));
    p.insert(keys::notes, edt_notes->text().trimmed());
    // As in the other forms, the map is handed over before accept() closes the dialog.
    set_result(p);
    accept();
}

} // namespace dealforms
