/*
 * Builds the two rows of controls that fill the current upgrade session's bag: one for an item
 * typed by hand, one for a lot pulled from stock, with the bulk marking buttons beside it. Adding,
 * pulling and bulk marking run inside the context's guard and take one path: find the session,
 * flush, find the session again, resolve its id, POST, and hand the answer to the shell. The bag's
 * contents are not kept here; session and stock are read from the tab context at each action, and
 * the target character comes from the closing panel first. A step that yields nothing ends the
 * action, and input is cleared only after an add has been answered.
 */
#include "forgeboard/bag_entry.h"

#include "appapi/save.h"
#include "core/keys.h"
#include "core/records.h"
#include "datadesk/datadesk.h"
#include "forgeboard/closing_panel.h"
#include "forgeboard/logic.h"
#include "forgeboard/part_widgets.h"
#include "forgeboard/tab_context.h"
#include "icons/icons.h"
#include "merchant/field_ranges.h"
#include "merchant/money.h"
#include "uikit/messages.h"
#include "widgets/choice_combo.h"
#include "widgets/fields.h"
#include "widgets/widgets.h"
#include "wire/paths.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace forgeboard {

namespace paths = wire::paths;

BagEntry::BagEntry(TabContext& ctx, const ClosingPanel& closing, QWidget* parent)
    : QFrame(parent), m_ctx(ctx), m_closing(closing) {
    setObjectName(u"SubPanel"_s);
    // The layout has to be installed before the two builders run, since both fetch it through
    // layout() and cast it to QVBoxLayout.
    auto* bal = new QVBoxLayout(this);
    bal->setContentsMargins(8, 6, 8, 6);
    bal->setSpacing(5);
    build_entry_row();
    build_stock_row();
}

BagEntry::~BagEntry() {
    // Runs while the members still exist; the base class destructor, which deletes the remaining
    // children, comes only after this body.
    drop_widgets(this);
}

void BagEntry::build_entry_row() {
    auto* entry_row = new QHBoxLayout();
    entry_row->setSpacing(5);
    // The custom items are read from the app state whenever the field calls this function, so
    // items added after construction are found too.
    bs_item_search = new widgets::ItemSearchInput(
        [this] { return core::list(m_ctx.app()->state, core::keys::custom_items); },
        u"Çantaya item ara veya yaz (Shard, Raptor, Iron Bow, Chitin...)"_s);
    bs_item_search->setObjectName(u"bs_item_search"_s);
    // The inner lambda holds entry by reference, so it relies on guarded calling it before it
    // returns.
    connect(bs_item_search, &widgets::ItemSearchInput::itemPicked, this, [this](const QVariantMap& entry) {
        m_ctx.guarded(u"upgrade item seçimi"_s, [&] { _on_bag_item_picked(entry); });
    });
    cmb_bs_from = new QComboBox();
    cmb_bs_from->setObjectName(u"cmb_bs_from"_s);
    // Editable, so a level outside the list can be typed. A box left blank falls back in
    // _add_item_to_bag to the defaults set here, +3 and +7; keep both places in step.
    cmb_bs_from->setEditable(true);
    cmb_bs_from->addItems(icons::UPGRADE_LEVELS());
    cmb_bs_from->setCurrentText(u"+3"_s);
    cmb_bs_from->setFixedWidth(70);
    cmb_bs_to = new QComboBox();
    cmb_bs_to->setObjectName(u"cmb_bs_to"_s);
    cmb_bs_to->setEditable(true);
    cmb_bs_to->addItems(icons::UPGRADE_LEVELS());
    cmb_bs_to->setCurrentText(u"+7"_s);
    cmb_bs_to->setFixedWidth(70);
    // Pieces added at once; "x" stands in front, as the box keeps what is typed after it.
    spn_bs_item_qty = new widgets::CountBox(u"Adet"_s);
    spn_bs_item_qty->setObjectName(u"spn_bs_item_qty"_s);
    // The count travels as one qty value in a single request, so 50 is the most pieces one add can
    // send.
    spn_bs_item_qty->setRange(1, 50);
    spn_bs_item_qty->setValue(1);
    fit_number_box(spn_bs_item_qty, u"00"_s);
    auto* qty_x = new QLabel(u"x"_s);
    qty_x->setObjectName(u"lbl_bs_item_qty_x"_s);
    edt_bs_item_cost_m = new QLineEdit();
    edt_bs_item_cost_m->setObjectName(u"edt_bs_item_cost_m"_s);
    edt_bs_item_cost_m->setPlaceholderText(u"Maliyet (M)"_s);
    // Padding, frame and the line edit's own margins around the placeholder.
    widgets::width_from_text(edt_bs_item_cost_m, edt_bs_item_cost_m->placeholderText(), 26);
    btn_bs_add = named_button(u"btn_bs_add"_s, u"+ Çantaya Ekle"_s, widgets::btn_opts(u"gold"_s, u"sm"_s));
    // Enter in the cost field and the button share this lambda; it captures only this, so the copy
    // each connection keeps outlives the builder.
    auto add = [this] { m_ctx.guarded(u"upgrade çantaya ekleme"_s, [this] { _add_item_to_bag(); }); };
    connect(edt_bs_item_cost_m, &QLineEdit::returnPressed, this, add);
    connect(btn_bs_add, &QPushButton::clicked, this, add);
    entry_row->addWidget(bs_item_search, 2);
    entry_row->addWidget(cmb_bs_from);
    entry_row->addWidget(new QLabel(u"→"_s));
    entry_row->addWidget(cmb_bs_to);
    entry_row->addWidget(qty_x);
    entry_row->addWidget(spn_bs_item_qty);
    entry_row->addWidget(edt_bs_item_cost_m);
    entry_row->addWidget(btn_bs_add);
    static_cast<QVBoxLayout*>(layout())->addLayout(entry_row);
}

void BagEntry::build_stock_row() {
    auto* stock_row = new QHBoxLayout();
    stock_row->setSpacing(5);
    cmb_bs_stock_pull = new widgets::ChoiceCombo();
    cmb_bs_stock_pull->setObjectName(u"cmb_bs_stock_pull"_s);
    // It takes the row's spare width; on a laptop's window the row still fits.
    cmb_bs_stock_pull->setMinimumContentsLength(14);
    cmb_bs_pull_to = new QComboBox();
    cmb_bs_pull_to->setObjectName(u"cmb_bs_pull_to"_s);
    cmb_bs_pull_to->setEditable(true);
    // The empty string as data marks the automatic target; the level entries carry their own text.
    // chosen_pull_target also looks for "Oto" in edited text, so that part of the label matters to
    // the logic.
    cmb_bs_pull_to->addItem(u"Hedef + (Oto)"_s, QString(u""_s));
    // Blank levels are left out because empty data would be read as the automatic choice.
    for (const QString& lvl : icons::UPGRADE_LEVELS())
        if (!lvl.isEmpty()) cmb_bs_pull_to->addItem(lvl, lvl);
    // Room for the first entry, the padding and the arrow.
    widgets::width_from_text(cmb_bs_pull_to, cmb_bs_pull_to->itemText(0), 44);
    // Shows the label from its beginning if the box is too narrow for all of it.
    cmb_bs_pull_to->lineEdit()->setCursorPosition(0);
    btn_bs_pull = named_button(u"btn_bs_pull"_s, u"+ Stoktan Çek"_s, widgets::btn_opts(QString(), u"sm"_s));
    connect(btn_bs_pull, &QPushButton::clicked, this,
            [this] { m_ctx.guarded(u"upgrade stoktan çekme"_s, [this] { _pull_stock_to_bag(); }); });
    btn_bulk_burn = named_button(
        u"btn_bulk_burn"_s, u"💥 Kalanları Yandı Yap"_s,
        widgets::btn_opts(u"danger"_s, u"sm"_s, u"Bekleyen tüm itemleri tek tıkla Yandı olarak işaretler"_s));
    btn_bulk_pass = named_button(
        u"btn_bulk_pass"_s, u"✅ Kalanları Geçti Yap"_s,
        widgets::btn_opts(u"profit"_s, u"sm"_s, u"Bekleyen tüm itemleri tek tıkla Geçti olarak işaretler"_s));
    btn_bulk_reset =
        named_button(u"btn_bulk_reset"_s, u"⏳ Sıfırla"_s,
                     widgets::btn_opts(QString(), u"sm"_s,
                                       u"Çantadaki tüm itemlerin sonucunu Bekliyor durumuna geri alır"_s));
    // Each connection keeps its own copy of mode, as the pairs are gone once the loop ends. The
    // strings are sent as they are and compared again in _bulk_mark_items to pick the message.
    for (const auto& [b, mode] :
         {std::pair{btn_bulk_burn, u"burn_pending"_s}, std::pair{btn_bulk_pass, u"pass_pending"_s},
          std::pair{btn_bulk_reset, u"reset_all"_s}})
        connect(b, &QPushButton::clicked, this, [this, mode] {
            m_ctx.guarded(u"upgrade toplu işaretleme"_s, [&] { _bulk_mark_items(mode); });
        });
    stock_row->addWidget(new QLabel(u"📦 Stoktan:"_s));
    stock_row->addWidget(cmb_bs_stock_pull, 1);
    stock_row->addWidget(cmb_bs_pull_to);
    stock_row->addWidget(btn_bs_pull);
    stock_row->addWidget(btn_bulk_burn);
    stock_row->addWidget(btn_bulk_pass);
    stock_row->addWidget(btn_bulk_reset);
    static_cast<QVBoxLayout*>(layout())->addLayout(stock_row);
}

void BagEntry::refill_stock(const QList<widgets::Choice>& stock) {
    refill_stock_choice(cmb_bs_stock_pull, stock);
}

void BagEntry::focus_item_search() {
    bs_item_search->edit()->setFocus();
}

void BagEntry::show_counts(qsizetype pending, qsizetype items) {
    // Burn and pass act on waiting items, reset on the whole bag. With 4 items and 0 pending, only
    // reset stays enabled.
    btn_bulk_burn->setEnabled(pending > 0);
    btn_bulk_pass->setEnabled(pending > 0);
    btn_bulk_reset->setEnabled(items > 0);
}

// ---------------------------------------------------------------- bag operations

void BagEntry::_on_bag_item_picked(const QVariantMap&) {
    // The picked entry is not stored: category and image are looked up again by name when the item
    // is added, so picking only moves the user on to the cost.
    edt_bs_item_cost_m->setFocus();
    edt_bs_item_cost_m->selectAll();
}

void BagEntry::_add_item_to_bag() {
    // Checked before the flush so that nothing is flushed without a session, then fetched again so
    // the request rests on the state as it stands afterwards.
    if (!m_ctx._get_current_session()) return;
    if (!m_ctx.flush_before(u"Hata"_s)) return;
    const std::optional<QVariantMap> sess = m_ctx._get_current_session();
    if (!sess) return;
    const QString name = bs_item_search->text().trimmed();
    if (name.isEmpty()) {
        uikit::warning(m_ctx.tab(), u"Eksik Bilgi"_s, u"Çantaya eklenecek item adını girin."_s);
        bs_item_search->edit()->setFocus();
        return;
    }
    if (!widgets::accept_fields(m_ctx.tab(), {widgets::check(spn_bs_item_qty)})) return;
    // Computed ahead of the check below, but it reaches the body only if amount_problem reports
    // nothing for the same text, unit and maximum.
    const qint64 cost = merchant::to_coins(edt_bs_item_cost_m->text(), u"M"_s);
    const qint64 max_cost =
        merchant::whole_range(QString::fromUtf16(merchant::BAG_ITEMS), u"base_cost_coins"_s).max;
    if (const QString problem =
            widgets::amount_problem(u"Maliyet (M)"_s, edt_bs_item_cost_m->text(), u"M"_s, max_cost);
        !problem.isEmpty()) {
        uikit::warning(m_ctx.tab(), u"Geçersiz Tutar"_s, app::box_text(problem));
        edt_bs_item_cost_m->setFocus();
        return;
    }
    const std::optional<qint64> sid = m_ctx.path_id(*sess, u"Hata"_s);
    if (!sid) return;
    // The name decides category and image, whether it was picked or typed; without a category in
    // the entry, "Silah" is sent.
    const QVariantMap entry =
        icons::lookup_catalog_item(name, core::list(m_ctx.app()->state, core::keys::custom_items));
    // The closing panel's character comes first, then the session's default; if both are empty,
    // the empty text is sent.
    QString target = m_closing.target_char();
    if (target.isEmpty()) target = core::text(*sess, u"default_target_char"_s);
    QString from = cmb_bs_from->currentText().trimmed();
    if (from.isEmpty()) from = u"+3"_s;
    QString to = cmb_bs_to->currentText().trimmed();
    if (to.isEmpty()) to = u"+7"_s;
    const QVariantMap body{{u"item_name"_s, name},
                           {u"category"_s, core::text_or(entry, core::keys::category, u"Silah"_s)},
                           {u"from_level"_s, from},
                           {u"to_level"_s, to},
                           {u"qty"_s, spn_bs_item_qty->value()},
                           {u"base_cost_coins"_s, cost},
                           {u"target_merchant_char"_s, target},
                           {u"custom_image"_s, core::text(entry, core::keys::custom_image)}};
    const std::optional<QVariantMap> answer =
        m_ctx.send_request(u"Hata"_s, u"POST"_s, paths::session_items(*sid), body);
    // A failed request leaves every field as typed, ready for another try. After success the item,
    // count and cost are reset while the two levels stay for the next piece; the message uses the
    // local name, since the field is already empty.
    if (!answer) return;
    bs_item_search->setText(QString());
    spn_bs_item_qty->setValue(1);
    edt_bs_item_cost_m->clear();
    m_ctx.hand_to_shell(*answer, u"📦 "_s + name + u" upgrade çantasına eklendi!"_s);
    bs_item_search->edit()->setFocus();
}

void BagEntry::_pull_stock_to_bag() {
    const std::optional<QVariantMap> sess0 = m_ctx._get_current_session();
    // Read before the flush, so the lot chosen at the click is the one pulled even if the stock
    // list is refilled meanwhile. An unreadable id becomes 0 and counts as no choice.
    const qint64 entry_id = read_id(cmb_bs_stock_pull->currentData()).value_or(0);
    if (!sess0) return;
    if (entry_id <= 0) {
        uikit::information(m_ctx.tab(), u"Stok Seçilmedi"_s,
                           u"Lütfen önce listeden stoktaki bir itemi seçin."_s);
        return;
    }
    if (!m_ctx.flush_before(u"Hata"_s)) return;
    const std::optional<QVariantMap> sess = m_ctx._get_current_session();
    if (!sess) return;
    // The id is resolved against the current inventory. The first match ends the search whether or
    // not its pull succeeds; with no match nothing is sent.
    for (const QVariant& v : core::list(m_ctx.app()->state, core::keys::inventory)) {
        const core::RecordRef inv(v);
        if (!id_matches(inv.value(core::keys::id), entry_id)) continue;
        if (const auto sid = m_ctx.path_id(*sess, u"Hata"_s)) _do_pull_inv_into_session(*sid, inv.to_map());
        return;
    }
}

QString BagEntry::chosen_pull_target() const {
    // An empty result means automatic. With "+7" chosen, its data "+7" is returned; with "+8"
    // typed over it, the text no longer equals the item's and "+8" is returned. Edited text that
    // still contains "Oto" counts as automatic.
    const QVariant data = cmb_bs_pull_to->currentData();
    // A level typed over the chosen entry counts as typed, Enter pressed or not.
    const bool typed_over =
        cmb_bs_pull_to->currentText() != cmb_bs_pull_to->itemText(cmb_bs_pull_to->currentIndex());
    if (!data.isValid() || data.isNull() || typed_over) {
        const QString typed = cmb_bs_pull_to->currentText().trimmed();
        return typed.contains(u"Oto"_s) ? QString() : typed;
    }
    return data.toString();
}

bool BagEntry::needs_pull_target(const QVariantMap& inv) const {
    // A chosen or typed target is enough by itself; only without one does the lot's own level
    // decide, through auto_target_level.
    return chosen_pull_target().isEmpty() && !auto_target_level(pull_from_level(inv));
}

void BagEntry::ask_for_pull_target(const QVariantMap& inv) {
    // Selects this lot in the stock list, so that the button named in the message pulls the same
    // one. Without a readable id or a matching row, at is -1 and the selection stays.
    const std::optional<qint64> id = read_id(inv.value(core::keys::id));
    if (const int at = id ? cmb_bs_stock_pull->findData(*id) : -1; at >= 0) {
        cmb_bs_stock_pull->setCurrentIndex(at);
        cmb_bs_stock_pull->restore_text();
    }
    const QString from = pull_from_level(inv);
    uikit::information(
        m_ctx.tab(), u"Hedef Seviye Seçin"_s,
        app::box_text(u"'"_s + from + u' ' + core::text(inv, core::keys::item_name) +
                      u"' en yüksek seviyede ("_s + from +
                      u"); otomatik bir hedef seviye yok.\n'Hedef +' kutusundan hedef seviyeyi seçin "
                      u"veya yazın, sonra '+ Stoktan Çek' ile çantaya ekleyin."_s));
    cmb_bs_pull_to->setFocus();
    // With the whole text selected, the first key replaces the automatic label, and
    // chosen_pull_target then takes what was typed.
    cmb_bs_pull_to->lineEdit()->selectAll();
}

bool BagEntry::_do_pull_inv_into_session(qint64 sid, const QVariantMap& inv) {
    // True is returned only after an answered request; an unreadable id, a missing target and a
    // failed request all give false. Both checks come before the body is built.
    if (!read_id(inv.value(core::keys::id))) {
        uikit::warning(m_ctx.tab(), u"Hata"_s, u"Stok kaydının numarası okunamadı; çantaya aktarılamadı."_s);
        return false;
    }
    // A lot at the highest level has no level above it to propose: nothing is sent without a target.
    if (needs_pull_target(inv)) {
        ask_for_pull_target(inv);
        return false;
    }
    const QVariantMap body = pull_body(inv, chosen_pull_target(), m_closing.target_char());
    const std::optional<QVariantMap> answer =
        m_ctx.send_request(u"Hata"_s, u"POST"_s, paths::session_items(sid), body);
    if (!answer) return false;
    // Levels and name are taken from the body just sent, so the message shows the target that was
    // requested, not the text of the box.
    m_ctx.hand_to_shell(*answer, u"📦 "_s + body.value(u"from_level"_s).toString() + u' ' +
                                     body.value(u"item_name"_s).toString() + u" → "_s +
                                     body.value(u"to_level"_s).toString() + u" çantaya aktarıldı!"_s);
    return true;
}

void BagEntry::_bulk_mark_items(const QString& mode) {
    const std::optional<QVariantMap> sess0 = m_ctx._get_current_session();
    // Marking demands an active session, and this is settled before the flush; adding and pulling
    // ask here only that a session exists.
    if (!sess0 || !is_active_session(*sess0)) return;
    if (!m_ctx.flush_before(u"Toplu İşaretleme Hatası"_s)) return;
    const std::optional<QVariantMap> sess = m_ctx._get_current_session();
    if (!sess) return;
    const std::optional<qint64> sid = m_ctx.path_id(*sess, u"Toplu İşaretleme Hatası"_s);
    if (!sid) return;
    // One request covers the bag: it carries the mode and no item ids.
    const std::optional<QVariantMap> answer = m_ctx.send_request(
        u"Toplu İşaretleme Hatası"_s, u"POST"_s, paths::session_bulk_status(*sid), {{u"mode"_s, mode}});
    if (!answer) return;
    // Stands for a mode without a text of its own; the three buttons each replace it below.
    QString message = u"Toplu güncelleme yapıldı."_s;
    if (mode == u"burn_pending"_s)
        message = u"💥 Bekleyen tüm itemler Yandı olarak işaretlendi."_s;
    else if (mode == u"pass_pending"_s)
        message = u"✅ Bekleyen tüm itemler Geçti olarak işaretlendi."_s;
    else if (mode == u"reset_all"_s)
        message = u"⏳ Tüm itemler tekrar Bekliyor durumuna alındı."_s;
    m_ctx.hand_to_shell(*answer, message);
}

} // namespace forgeboard
