/*
 * Builds three entry forms: a remembered past price, a reference price and an item for the
 * catalog. The constructors lay out the fields and fill them from a given record or from defaults,
 * with number limits taken from the merchant ranges for that kind of record. In the two price
 * forms, picking an item in the search field also sets category and level. OK checks the name,
 * then the number fields, and only then collects an ordered map, stores it with set_result() and
 * accepts. The forms save nothing themselves; the stored map is their whole outcome.
 */
#include "setupforms/entry_dialogs.h"

#include "core/keys.h"
#include "core/records.h"
#include "dealforms/helpers.h"
#include "icons/icons.h"
#include "merchant/dates.h"
#include "merchant/field_ranges.h"
#include "setupforms/dialog_util.h"
#include "setupforms/logic.h"
#include "uikit/messages.h"
#include "widgets/fields.h"
#include "widgets/widgets.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <initializer_list>
#include <utility>

using namespace Qt::StringLiterals;

namespace setupforms {
namespace keys = core::keys;

namespace {

// Names the 64-bit type outright, so that coin amounts past the 32-bit range keep their value in
// the map.
QVariant qv(qint64 v) {
    return QVariant::fromValue<qint64>(v);
}

// Being editable, the box can show a level that is not in the list. The level is set after
// addItems(), because filling an empty combo box selects its first entry.
QComboBox* level_box(const QString& level) {
    auto* cmb = new QComboBox();
    cmb->setEditable(true);
    widgets::take_long_texts(cmb);
    cmb->addItems(icons::UPGRADE_LEVELS());
    cmb->setCurrentText(level);
    return cmb;
}

// A stored category that is not in the list is kept as a choice of its own.
QComboBox* category_box(const QString& category) {
    auto* cmb = new QComboBox();
    cmb->addItems(icons::CATEGORIES());
    widgets::choose_keeping(cmb, category);
    return cmb;
}

// The record's own rate, or the default one; the range is the data service's.
widgets::RateBox* tax_box(const QString& record, const QVariantMap& source, const QVariantMap& settings) {
    auto* spn = new widgets::RateBox(u"Vergi (%)"_s);
    const merchant::RealRange r = merchant::real_range(record, keys::tax_rate);
    // The range goes in before the value, so the value meets the field's final limits.
    spn->setRange(r.min, r.max);
    spn->setValue(entry_tax_rate(source, settings));
    return spn;
}

// The largest amount the data service keeps in the field.
void take_max(widgets::PriceInput* field, const QString& record, const QString& key) {
    field->set_maximum(merchant::whole_range(record, key).max);
}

// Picking a catalog item takes its category and level; the rest stays as typed.
void take_pick(const QVariantMap& entry, QComboBox* cmb_cat, QComboBox* cmb_upg) {
    const QString category = core::text(entry, keys::category);
    if (!category.isEmpty()) {
        // findText answers -1 for a category the box does not offer; the current choice then
        // stays, as it does for an entry with no category.
        const int at = cmb_cat->findText(category, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (at >= 0) cmb_cat->setCurrentIndex(at);
    }
    // Unlike the category, the level needs no match in the list: the box is editable and takes the
    // text as it is.
    if (!core::is_missing(entry, u"upg"_s)) cmb_upg->setCurrentText(core::text(entry, u"upg"_s));
}

// A stretch, "Vazgeç" (rejects), then the OK button, the default one (Enter in a field saves,
// Escape cancels); answers the OK button.
QPushButton* add_foot(QDialog* dialog, QVBoxLayout* lay, const QString& ok_text) {
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    QPushButton* cancel = detail::button(u"Vazgeç"_s);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(cancel);
    QPushButton* ok = detail::button(ok_text, u"gold"_s);
    ok->setDefault(true);
    row->addWidget(ok);
    lay->addLayout(row);
    // Left unconnected on purpose of the contract: each caller ties it to its own _on_ok(), since
    // going straight to accept() would skip the checks and leave no result.
    return ok;
}

widgets::ItemSearchInput::CustomItemsFn custom_items_of(const QVariantMap& state) {
    const QVariantList items = core::list(state, keys::custom_items);
    // The lambda holds its own copy of the list, so the search field offers the items as they were
    // when the dialog was built, whatever happens to the state later.
    return [items] { return items; };
}

} // namespace

// ---------------------------------------------------------------- PastPriceMemoryDialog

PastPriceMemoryDialog::PastPriceMemoryDialog(QWidget* parent, const QVariantMap& state,
                                             const QString& active_server, const QVariantMap& edit_ph)
    : dealforms::RecordForm(parent), m_settings(core::map(state, keys::settings)) {
    // An empty map is the sign of a new entry; there is no separate flag, so a caller that wants
    // to edit has to pass a filled record.
    const bool edit = !edit_ph.isEmpty();
    const QVariantMap& src = edit_ph; // empty for a new entry
    setWindowTitle(edit ? u"Fiyat Arşivi Kaydını Düzenle"_s
                        : u"Eski Aylardan Alış-Satış Fiyat Hatırası Ekle"_s);
    setMinimumWidth(480);
    auto* lay = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    form->setSpacing(8);

    item_search = new widgets::ItemSearchInput(custom_items_of(state));
    Q_SET_OBJECT_NAME(item_search);
    if (edit)
        item_search->setText(core::text(src, keys::item_name), core::text(src, keys::category),
                             core::text(src, keys::upgrade_level));
    // "+7" here and "Silah" below are the fallbacks for a record that lacks the value, which
    // includes each new entry.
    cmb_upg = level_box(core::text(src, keys::upgrade_level, u"+7"_s));
    Q_SET_OBJECT_NAME(cmb_upg);
    cmb_cat = category_box(core::text(src, keys::category, u"Silah"_s));
    Q_SET_OBJECT_NAME(cmb_cat);
    cmb_srv = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_srv);
    const QString server = core::text(src, keys::server_name);
    // The record's own server wins over the active one. The last argument tells _fill_servers
    // which of the two it was given: true for a name that came from the record.
    dealforms::_fill_servers(cmb_srv, m_settings, server.isEmpty() ? active_server : server,
                             !server.isEmpty());

    // A missing quantity and a stored 0 both become 1, while a stored 5 stays 5.
    qint64 qty = core::integer(src, keys::qty, 1);
    if (qty == 0) qty = 1;
    spn_qty = new widgets::CountBox(u"Adet"_s);
    Q_SET_OBJECT_NAME(spn_qty);
    const merchant::WholeRange qty_range = merchant::whole_range(keys::price_history, keys::qty);
    spn_qty->setRange(qty_range.min, qty_range.max);
    spn_qty->setValue(qty);

    // Reads the server box each time it is called rather than once, so a price field gets the
    // server chosen at that moment. The box must therefore exist before the price fields do.
    const auto ctx_fn = [this] { return qMakePair(m_settings, cmb_srv->currentText()); };
    price_buy = new widgets::PriceInput(u"M"_s, u"Alış Fiyatı"_s, true, ctx_fn);
    Q_SET_OBJECT_NAME(price_buy);
    price_sell = new widgets::PriceInput(u"M"_s, u"Satış Fiyatı"_s, true, ctx_fn);
    Q_SET_OBJECT_NAME(price_sell);
    // The limits are in place before stored amounts are set below.
    take_max(price_buy, keys::price_history, keys::buy_unit_coins);
    take_max(price_sell, keys::price_history, keys::sell_unit_coins);
    // When editing, a stored 0 is written into the field as well; a new entry leaves both fields
    // as they were created.
    if (edit) {
        price_buy->set_coins(core::integer(src, keys::buy_unit_coins, 0));
        price_sell->set_coins(core::integer(src, keys::sell_unit_coins, 0));
    }
    // The price fields do not watch the server box, so a change has to ask them for a new hint.
    // Connected after the box was filled and both fields were made, so the lambda never runs on a
    // field that does not exist yet.
    connect(cmb_srv, &QComboBox::currentTextChanged, this, [this] {
        price_buy->refresh_hint();
        price_sell->refresh_hint();
    });

    spn_tax = tax_box(keys::price_history, src, m_settings);
    Q_SET_OBJECT_NAME(spn_tax);
    const QString sold_at = core::text(src, keys::sold_at);
    // A new entry starts with the first ten characters of the current time, the YYYY-MM-DD part; a
    // stored period is shown whole, however it was written.
    edt_date = widgets::text_field(sold_at.isEmpty() ? merchant::now_str().left(10) : sold_at);
    Q_SET_OBJECT_NAME(edt_date);
    edt_date->setPlaceholderText(u"YYYY-AA-GG (örn: 2026-10-15)"_s);
    edt_notes = widgets::text_field(core::text(src, keys::notes));
    Q_SET_OBJECT_NAME(edt_notes);

    form->addRow(u"İtem Adı:"_s, item_search);
    form->addRow(u"Seviye (+):"_s, cmb_upg);
    form->addRow(u"Kategori:"_s, cmb_cat);
    form->addRow(u"Sunucu:"_s, cmb_srv);
    form->addRow(u"Adet:"_s, spn_qty);
    form->addRow(u"Alış Fiyatı:"_s, price_buy);
    form->addRow(u"Satış Fiyatı:"_s, price_sell);
    form->addRow(u"Vergi (%):"_s, spn_tax);
    form->addRow(u"Dönem / Tarih:"_s, edt_date);
    form->addRow(u"Not:"_s, edt_notes);
    lay->addLayout(form);

    // Connected after the search field was prefilled, so that loading a record cannot set off a
    // pick and replace the stored category and level.
    connect(item_search, &widgets::ItemSearchInput::itemPicked, this, &PastPriceMemoryDialog::_on_pick);
    QPushButton* ok = add_foot(this, lay, u"💾 Arşive Kaydet"_s);
    connect(ok, &QPushButton::clicked, this, &PastPriceMemoryDialog::_on_ok);
}

void PastPriceMemoryDialog::_on_pick(const QVariantMap& entry) {
    take_pick(entry, cmb_cat, cmb_upg);
}

// Each failed check returns before set_result(), so the dialog stays open with the typed values
// and holds no new result.
void PastPriceMemoryDialog::_on_ok() {
    const QString name = item_search->text();
    if (name.isEmpty()) {
        uikit::warning(this, u"Eksik Bilgi"_s, u"İtem adını girin."_s);
        return;
    }
    if (!widgets::accept_fields(this,
                                {widgets::check(spn_qty), widgets::check(price_buy, u"Alış Fiyatı"_s),
                                 widgets::check(price_sell, u"Satış Fiyatı"_s), widgets::check(spn_tax)}))
        return;
    // The period is kept as the user names it ("2025-10" as well as a date); nothing reads it as one.
    QString date = edt_date->text().trimmed();
    // An emptied field gets the full current time, not just the ten characters the form starts
    // with.
    if (date.isEmpty()) date = merchant::now_str();
    // The map keeps the order of these inserts.
    core::OrderedMap p;
    p.insert(keys::item_name, name);
    p.insert(keys::upgrade_level, cmb_upg->currentText().trimmed());
    p.insert(keys::category, cmb_cat->currentText());
    p.insert(keys::server_name, cmb_srv->currentText());
    p.insert(keys::qty, qv(spn_qty->value()));
    p.insert(keys::buy_unit_coins, qv(price_buy->coins()));
    p.insert(keys::sell_unit_coins, qv(price_sell->coins()));
    p.insert(keys::tax_rate, spn_tax->value());
    p.insert(keys::sold_at, date);
    p.insert(keys::notes, edt_notes->text().trimmed());
    // The result is stored before accept(), because accept() ends the dialog and whoever waits for
    // that may read the result at once.
    set_result(p);
    accept();
}

// ---------------------------------------------------------------- WatchlistDialog

WatchlistDialog::WatchlistDialog(QWidget* parent, const QVariantMap& state, const QString& active_server,
                                 const QVariantMap& edit_w, const QVariantMap& prefill)
    : dealforms::RecordForm(parent), m_settings(core::map(state, keys::settings)) {
    const bool edit = !edit_w.isEmpty();
    // A record to edit hides the prefill completely; the two are not merged. A prefill alone fills
    // the fields but leaves the form a new entry, as its title shows.
    const QVariantMap src = edit ? edit_w : prefill;
    setWindowTitle(edit ? u"Fiyat Defterini Düzenle"_s : u"Piyasa Fiyat Defterine İtem Ekle"_s);
    setMinimumWidth(460);
    auto* lay = new QVBoxLayout(this);
    auto* form = new QFormLayout();

    item_search = new widgets::ItemSearchInput(custom_items_of(state));
    Q_SET_OBJECT_NAME(item_search);
    const QString name = core::text(src, keys::item_name);
    // Goes by the name rather than by `edit`, so a prefilled new entry also shows its item in the
    // search field.
    if (!name.isEmpty())
        item_search->setText(name, core::text(src, keys::category), core::text(src, keys::upgrade_level));
    cmb_upg = level_box(core::text(src, keys::upgrade_level, u"+7"_s));
    Q_SET_OBJECT_NAME(cmb_upg);
    cmb_cat = category_box(core::text(src, keys::category, u"Silah"_s));
    Q_SET_OBJECT_NAME(cmb_cat);
    cmb_srv = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_srv);
    const QString server = core::text(src, keys::server_name);
    dealforms::_fill_servers(cmb_srv, m_settings, server.isEmpty() ? active_server : server,
                             !server.isEmpty());

    // As in the past price form, the settings and the current server are looked up at each call,
    // and the connection further down refreshes the hints when the server changes.
    const auto ctx_fn = [this] { return qMakePair(m_settings, cmb_srv->currentText()); };
    price_buy = new widgets::PriceInput(u"M"_s, u"Buy Pazar Fiyatı"_s, true, ctx_fn);
    Q_SET_OBJECT_NAME(price_buy);
    price_sell = new widgets::PriceInput(u"M"_s, u"Sell Pazar Fiyatı"_s, true, ctx_fn);
    Q_SET_OBJECT_NAME(price_sell);
    take_max(price_buy, keys::watchlist, u"ref_buy_coins"_s);
    take_max(price_sell, keys::watchlist, u"ref_sell_coins"_s);
    // Only an amount other than 0 is written, so a missing or zero reference price leaves the
    // field as a new form has it, where the past price form would show a stored 0.
    if (const qint64 buy = core::integer(src, u"ref_buy_coins"_s, 0); buy != 0) price_buy->set_coins(buy);
    if (const qint64 sell = core::integer(src, u"ref_sell_coins"_s, 0); sell != 0)
        price_sell->set_coins(sell);
    connect(cmb_srv, &QComboBox::currentTextChanged, this, [this] {
        price_buy->refresh_hint();
        price_sell->refresh_hint();
    });

    // Works from `src`, so the rate of a prefill is considered in the same way as that of an
    // edited record.
    spn_tax = tax_box(keys::watchlist, src, m_settings);
    Q_SET_OBJECT_NAME(spn_tax);
    edt_notes = widgets::text_field(core::text(src, keys::notes));
    Q_SET_OBJECT_NAME(edt_notes);

    form->addRow(u"İtem Adı:"_s, item_search);
    form->addRow(u"Seviye (+):"_s, cmb_upg);
    form->addRow(u"Kategori:"_s, cmb_cat);
    form->addRow(u"Sunucu:"_s, cmb_srv);
    form->addRow(u"Referans Buy Fiyatı:"_s, price_buy);
    form->addRow(u"Referans Sell Fiyatı:"_s, price_sell);
    form->addRow(u"Vergi (%):"_s, spn_tax);
    form->addRow(u"Not:"_s, edt_notes);
    lay->addLayout(form);

    connect(item_search, &widgets::ItemSearchInput::itemPicked, this, &WatchlistDialog::_on_pick);
    QPushButton* ok = add_foot(this, lay, u"💾 Kaydet"_s);
    connect(ok, &QPushButton::clicked, this, &WatchlistDialog::_on_ok);
}

void WatchlistDialog::_on_pick(const QVariantMap& entry) {
    take_pick(entry, cmb_cat, cmb_upg);
}

void WatchlistDialog::_on_ok() {
    const QString name = item_search->text();
    if (name.isEmpty()) {
        uikit::warning(this, u"Eksik Bilgi"_s, u"Lütfen bir item adı girin."_s);
        return;
    }
    // Both prices and the tax rate are checked in one call, with the labels the user sees in the
    // form; a refusal leaves the dialog open.
    if (!widgets::accept_fields(this, {widgets::check(price_buy, u"Referans Buy Fiyatı"_s),
                                       widgets::check(price_sell, u"Referans Sell Fiyatı"_s),
                                       widgets::check(spn_tax)}))
        return;
    core::OrderedMap p;
    p.insert(keys::item_name, name);
    p.insert(keys::upgrade_level, cmb_upg->currentText().trimmed());
    p.insert(keys::category, cmb_cat->currentText());
    p.insert(keys::server_name, cmb_srv->currentText());
    // The price book tab reads its price columns under these same two names, and the limits above
    // are looked up by them too, so they have to change together.
    p.insert(u"ref_buy_coins"_s, qv(price_buy->coins()));
    p.insert(u"ref_sell_coins"_s, qv(price_sell->coins()));
    p.insert(keys::tax_rate, spn_tax->value());
    p.insert(keys::notes, edt_notes->text().trimmed());
    set_result(p);
    accept();
}

// ---------------------------------------------------------------- CustomItemDialog

CustomItemDialog::CustomItemDialog(QWidget* parent) : dealforms::RecordForm(parent) {
    setWindowTitle(u"Kataloğa Özel İtem / Resim Ekle"_s);
    setMinimumWidth(420);
    auto* lay = new QVBoxLayout(this);
    auto* form = new QFormLayout();

    edt_name = widgets::text_field();
    Q_SET_OBJECT_NAME(edt_name);
    edt_name->setPlaceholderText(u"Özel item adı"_s);
    cmb_cat = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_cat);
    cmb_cat->addItems(icons::CATEGORIES());
    // Not built by level_box(): no level is set here, so the box starts on the first entry of the
    // list and not on "+7".
    cmb_upg = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_upg);
    cmb_upg->setEditable(true);
    widgets::take_long_texts(cmb_upg);
    cmb_upg->addItems(icons::UPGRADE_LEVELS());
    spn_kc = new widgets::CountBox(u"PUS KC Fiyatı"_s);
    Q_SET_OBJECT_NAME(spn_kc);
    const merchant::WholeRange kc_range = merchant::whole_range(keys::custom_items, u"kc_price"_s);
    spn_kc->setRange(kc_range.min, kc_range.max);
    spn_kc->setValue(0);
    QPushButton* pick = detail::button(u"🖼️ PNG/JPG Resim Seç"_s, QString(), u"sm"_s);
    connect(pick, &QPushButton::clicked, this, &CustomItemDialog::_pick_img);
    // This label is the only sign in the form of whether a picture was chosen; _pick_img()
    // rewrites it.
    lbl_img = new QLabel(u"Özel resim seçilmedi (otomatik KO ikonu kullanılır)"_s);
    Q_SET_OBJECT_NAME(lbl_img);
    lbl_img->setProperty("role", u"small"_s);

    form->addRow(u"İtem Adı:"_s, edt_name);
    form->addRow(u"Kategori:"_s, cmb_cat);
    form->addRow(u"Varsayılan +:"_s, cmb_upg);
    form->addRow(u"PUS KC Fiyatı:"_s, spn_kc);
    form->addRow(u"Özel Resim:"_s, pick);
    form->addRow(QString(), lbl_img);
    lay->addLayout(form);

    QPushButton* ok = add_foot(this, lay, u"💾 Kataloğa Ekle"_s);
    connect(ok, &QPushButton::clicked, this, &CustomItemDialog::_on_ok);
}

void CustomItemDialog::_pick_img() {
    const QString uri = dealforms::_pick_image_as_data_uri(this);
    // An empty answer changes nothing, so a picture chosen earlier stays in place together with
    // its label.
    if (uri.isEmpty()) return;
    m_img_uri = uri;
    lbl_img->setText(u"✅ Özel resim yüklendi."_s);
}

void CustomItemDialog::_on_ok() {
    const QString name = edt_name->text().trimmed();
    if (name.isEmpty()) {
        uikit::warning(this, u"Eksik Bilgi"_s, u"İtem adını girin."_s);
        return;
    }
    // The price is the only number in this form; the category comes from a fixed list and the
    // level is free text, so neither is checked.
    if (!widgets::accept_fields(this, {widgets::check(spn_kc)})) return;
    core::OrderedMap p;
    p.insert(keys::name, name);
    p.insert(keys::category, cmb_cat->currentText());
    // This value and icon_type below have no field in the form: each item added here gets the same
    // two.
    p.insert(u"sub_type"_s, u"Özel"_s);
    p.insert(u"default_upg"_s, cmb_upg->currentText().trimmed());
    p.insert(u"kc_price"_s, qv(spn_kc->value()));
    p.insert(u"icon_type"_s, u"chest"_s);
    // Goes in even when no picture was chosen, so the map has the same keys each time.
    p.insert(keys::custom_image, m_img_uri);
    set_result(p);
    accept();
}

} // namespace setupforms
