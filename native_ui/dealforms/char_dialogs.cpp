/*
 * Builds two modal forms and turns their fields into a payload. Each constructor copies the
 * settings out of the state, fills its widgets from the given record and wires the OK button to a
 * handler. The handler checks the fields, collects them in an ordered map, stores that with
 * set_result() and only then accepts the dialog. A failed check returns early, leaving the form
 * open with no new result. Neither form saves anything itself; amounts leave them as whole coins.
 */
#include "dealforms/char_dialogs.h"
#include "core/keys.h"

#include "core/records.h"
#include "core/rules.h"
#include "core/text.h"
#include "dealforms/form_util.h"
#include "dealforms/helpers.h"
#include "merchant/money.h"
#include "uikit/messages.h"
#include "widgets/fields.h"
#include "widgets/widgets.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

using namespace Qt::StringLiterals;

namespace dealforms {
namespace keys = core::keys;

using detail::qv;

// ---------------------------------------------------------------- MerchantCharDialog

MerchantCharDialog::MerchantCharDialog(QWidget* parent, const QVariantMap& state,
                                       const QString& active_server, const QVariantMap& edit_char)
    : RecordForm(parent), m_settings(core::map(state, keys::settings)) {
    // An empty record is what marks the adding mode, so the text reads below simply start the
    // fields empty.
    const bool edit = !edit_char.isEmpty();
    const QVariantMap& ch = edit_char; // empty when adding
    setWindowTitle(edit ? u"Pazar Çarını Düzenle"_s : u"Yeni Pazar Çarı Ekle"_s);
    setMinimumWidth(420);

    auto* lay = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    form->setSpacing(8);

    edt_name = widgets::text_field(core::text(ch, keys::name));
    Q_SET_OBJECT_NAME(edt_name);
    edt_name->setPlaceholderText(u"Karakter Nicki (örn: PazarChar1)"_s);

    cmb_srv = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_srv);
    const QString server = core::text(ch, keys::server_name);
    // A record's own server wins over the active one. The last argument tells _fill_servers
    // whether the name came from the record.
    _fill_servers(cmb_srv, m_settings, server.isEmpty() ? active_server : server, !server.isEmpty());

    cmb_role = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_role);
    // Editable, so the five entries are suggestions and a role of the user's own can be typed and
    // stored.
    cmb_role->setEditable(true);
    widgets::take_long_texts(cmb_role);
    cmb_role->addItems({u"Sell Pazar"_s, u"Buy Pazar"_s, u"Upgrade / Anvil Çarı"_s, u"Depo / Kasa Çarı"_s,
                        u"PUS / Takı Çarı"_s});
    const QString role = core::text(ch, u"role"_s);
    // Has to follow addItems: filling an empty combo box selects its first entry, which would
    // replace a stored role set earlier. setCurrentText also shows a role that is not in the list,
    // because the box is editable.
    if (edit && !role.isEmpty())
        cmb_role->setCurrentText(role);
    else
        cmb_role->setCurrentIndex(0);

    price_cash =
        new widgets::PriceInput(core::rules::display_unit(m_settings), u"Üzerindeki Nakit"_s, true, [this] {
            // Read at each call rather than captured once, so the price field sees the server
            // chosen at that moment.
            return qMakePair(m_settings, cmb_srv ? cmb_srv->currentText() : QString());
        });
    Q_SET_OBJECT_NAME(price_cash);
    // The upper limit comes from the same field table that the other forms' helpers use, keyed by
    // record and field, so it is not repeated here.
    detail::take_range(price_cash, keys::merchant_chars, keys::cash_coins);
    if (edit) price_cash->set_coins(core::integer(ch, keys::cash_coins, 0));

    edt_notes = widgets::text_field(core::text(ch, keys::notes));
    Q_SET_OBJECT_NAME(edt_notes);
    edt_notes->setPlaceholderText(u"Not (örn: Tolvane Sağ Banka, PC-2...)"_s);

    form->addRow(u"Çar Nicki:"_s, edt_name);
    form->addRow(u"Sunucu:"_s, cmb_srv);
    form->addRow(u"Görev / Rol:"_s, cmb_role);
    form->addRow(u"Üzerindeki Nakit:"_s, price_cash);
    form->addRow(u"Not:"_s, edt_notes);
    lay->addLayout(form);

    // make_foot connects only the cancel button; the OK button does nothing until it is connected
    // here.
    detail::Foot foot = detail::make_foot(this, u"💾 Kaydet"_s, u"gold"_s);
    connect(foot.ok, &QPushButton::clicked, this, &MerchantCharDialog::_on_ok);
    lay->addLayout(foot.row);
}

// The name is the only field that must be filled in. Name, role and notes are trimmed, so a name
// of spaces is treated as missing.
void MerchantCharDialog::_on_ok() {
    const QString name = edt_name->text().trimmed();
    if (name.isEmpty()) {
        uikit::warning(this, u"Eksik Bilgi"_s, u"Karakter nickini girin."_s);
        return;
    }
    if (!widgets::accept_fields(this, {widgets::check(price_cash, u"Üzerindeki Nakit"_s)})) return;
    QString role = cmb_role->currentText().trimmed();
    // The role box can be emptied by hand; the payload then carries the first suggested role
    // instead of an empty one.
    if (role.isEmpty()) role = u"Sell Pazar"_s;
    // Holds only what the form edits, without the id of an edited record, so the caller has to
    // know which record the result belongs to.
    core::OrderedMap p;
    p.insert(keys::name, name);
    p.insert(keys::server_name, cmb_srv->currentText());
    p.insert(u"role"_s, role);
    p.insert(keys::cash_coins, qv(price_cash->coins()));
    p.insert(keys::notes, edt_notes->text().trimmed());
    // The result must be in place before accept(), which closes the dialog and signals its
    // listeners at once.
    set_result(p);
    accept();
}

// ---------------------------------------------------------------- SplitAssignCharDialog

SplitAssignCharDialog::SplitAssignCharDialog(QWidget* parent, const QVariantMap& state,
                                             const QVariantMap& inv_item, const QString& target_char)
    : RecordForm(parent), m_settings(core::map(state, keys::settings)), m_inv_item(inv_item),
      m_target_char(target_char) {
    setWindowTitle(u"Stoktan Çara Adet Aktar"_s);
    setMinimumWidth(400);

    auto* lay = new QVBoxLayout(this);

    // Names may come from another PC or an import: escape them before they become markup.
    auto* header = new QLabel();
    header->setTextFormat(Qt::RichText);
    header->setWordWrap(true);
    // An empty target means the general stock and is only given a name for display; m_target_char
    // stays empty and reaches the payload that way.
    header->setText(u"<b>"_s + core::html_escape(core::text(m_inv_item, keys::upgrade_level)) + u" "_s +
                    core::html_escape(core::text(m_inv_item, keys::item_name)) + u"</b> (Mevcut: "_s +
                    merchant::format_count(core::integer(m_inv_item, keys::remaining_qty, 1)) +
                    u" Adet) → <b>"_s +
                    core::html_escape(target_char.isEmpty() ? u"Genel Stok"_s : target_char) + u"</b>"_s);
    lay->addWidget(header);

    // A missing quantity reads as 1, and zero or a negative one is raised to 1, so the range never
    // has its maximum below its minimum. With 12 left the box allows 1 to 12 and starts at 12:
    // moving the whole entry is the default.
    qint64 r = core::integer(m_inv_item, keys::remaining_qty, 1);
    if (r == 0) r = 1;
    spn_qty = new widgets::CountBox(u"Aktarılacak Adet"_s);
    Q_SET_OBJECT_NAME(spn_qty);
    spn_qty->setRange(1, std::max<qint64>(1, r));
    spn_qty->setValue(std::max<qint64>(1, r));

    const QString srv = core::text(m_inv_item, keys::server_name, u"Atlas"_s);
    // srv is captured by value because the callback outlives this constructor. Unlike in the
    // character form, the server is fixed by the stock entry.
    price_target = new widgets::PriceInput(core::rules::display_unit(m_settings), u"Hedef Satış Fiyatı"_s,
                                           true, [this, srv] { return qMakePair(m_settings, srv); });
    Q_SET_OBJECT_NAME(price_target);
    detail::take_range(price_target, keys::inventory, keys::target_sell_unit_coins);
    // Starts from the entry's current target price, so confirming without a change passes the same
    // price on.
    price_target->set_coins(core::integer(m_inv_item, keys::target_sell_unit_coins, 0));

    auto* form = new QFormLayout();
    form->addRow(u"Aktarılacak Adet:"_s, spn_qty);
    form->addRow(u"Tezgah Satış Fiyatı:"_s, price_target);
    lay->addLayout(form);

    detail::Foot foot = detail::make_foot(this, u"Aktar"_s, u"gold"_s);
    // clicked carries a bool while _ok expects a character name, hence the lambda, which hands
    // over the target kept since construction.
    connect(foot.ok, &QPushButton::clicked, this, [this] { _ok(m_target_char); });
    lay->addLayout(foot.row);
}

// The target is taken from the argument, not from the member. Quantity and price are both checked
// before the payload is built, so a result never holds a half-checked pair.
void SplitAssignCharDialog::_ok(const QString& target_char) {
    if (!widgets::accept_fields(
            this, {widgets::check(spn_qty), widgets::check(price_target, u"Tezgah Satış Fiyatı"_s)}))
        return;
    core::OrderedMap p;
    p.insert(keys::merchant_char, target_char);
    p.insert(keys::qty, qv(spn_qty->value()));
    p.insert(keys::target_sell_unit_coins, qv(price_target->coins()));
    set_result(p);
    accept();
}

} // namespace dealforms
