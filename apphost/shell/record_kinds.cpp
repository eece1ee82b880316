#include "shell/record_kinds.h"

#include "appapi/forms.h"
#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "dealforms/dealforms.h"
#include "merchant/money.h"
#include "setupforms/setupforms.h"
#include "shell/shell.h"
#include "uikit/messages.h"
#include "wire/paths.h"

using namespace Qt::StringLiterals;

namespace shell {
namespace keys = core::keys;
namespace paths = wire::paths;

namespace {

const QString POST = u"POST"_s;
const QString PUT = u"PUT"_s;
const QString UPDATE_FAILED = u"Güncelleme Hatası"_s;

// A form that leaves its result in `result_payload` (an OrderedMap or a QVariantMap).
template <typename Form>
RecordForm record_form(std::unique_ptr<Form> made) {
    Form* form = made.get();
    RecordForm out;
    out.body = [form]() -> std::optional<QVariantMap> {
        if (!form->result_payload()) return std::nullopt;
        return app::to_body(*form->result_payload());
    };
    out.reset = [form] { form->forget_result(); };
    if constexpr (requires { form->set_state(QVariantMap()); })
        out.hold_state = [form](const QVariantMap* state) {
            form->set_state(state ? *state : QVariantMap());
        };
    out.dialog = std::move(made);
    return out;
}

// ---------------------------------------------------------------- forms

RecordForm add_inventory(MerchantWindow& w, const QVariantMap& prefill) {
    auto made = std::make_unique<dealforms::AddEditInventoryDialog>(&w, w.state, w.get_work_server(), QVariantMap(),
                                                                    prefill);
    const dealforms::AddEditInventoryDialog* form = made.get();
    RecordForm out = record_form(std::move(made));
    // The form picks its own write: a stock entry, or a quick buy-and-sell.
    out.write = [form](const app::FormWrite& kinds_write) {
        if (form->result_mode() != u"quick_flip"_s) return kinds_write;
        return app::FormWrite{POST, paths::inventory_quick_flip(), kinds_write.body, u"⚡ Hızlı al-sat kaydedildi"_s,
                              u"Hızlı Al-Sat Hatası"_s};
    };
    return out;
}

// The forms that take the shell, the state and the record.
template <typename Form>
RecordForm edit_with_state(MerchantWindow& w, const QVariantMap& rec) {
    return record_form(std::make_unique<Form>(&w, w.state, rec));
}

// The forms that also take the work server: a new record, or the record edited.
template <typename Form>
RecordForm add_on_server(MerchantWindow& w, const QVariantMap&) {
    return record_form(std::make_unique<Form>(&w, w.state, w.get_work_server()));
}

template <typename Form>
RecordForm edit_on_server(MerchantWindow& w, const QVariantMap& rec) {
    return record_form(std::make_unique<Form>(&w, w.state, w.get_work_server(), rec));
}

RecordForm add_watch(MerchantWindow& w, const QVariantMap& prefill) {
    return record_form(
        std::make_unique<setupforms::WatchlistDialog>(&w, w.state, w.get_work_server(), QVariantMap(), prefill));
}

RecordForm add_custom(MerchantWindow& w, const QVariantMap&) {
    return record_form(std::make_unique<setupforms::CustomItemDialog>(&w));
}

// ---------------------------------------------------------------- names in the delete question

QString item_label(const QVariantMap& rec, const QVariantMap&) {
    const QString name = core::text(rec, keys::item_name).trimmed();
    const QString level = core::text(rec, keys::upgrade_level).trimmed();
    return level.isEmpty() ? name : name + QLatin1Char(' ') + level;
}

QString name_label(const QVariantMap& rec, const QVariantMap&) { return core::text(rec, keys::name); }

QString upgrade_label(const QVariantMap& rec, const QVariantMap&) {
    QString label = core::text(rec, keys::item_name).trimmed();
    const QString from = core::text(rec, keys::from_level);
    const QString to = core::text(rec, keys::to_level);
    if (!label.isEmpty() && !from.isEmpty() && !to.isEmpty()) label += QLatin1Char(' ') + from + u" → "_s + to;
    return label;
}

QString capital_label(const QVariantMap& rec, const QVariantMap& state) {
    if (rec.isEmpty()) return QString();
    const QString unit = core::rules::display_unit(core::map(state, keys::settings));
    const QString kind = core::text(rec, u"log_type"_s) == u"cikis"_s ? u"Çıkış"_s : u"Giriş"_s;
    QString label =
        kind + QLatin1Char(' ') + merchant::format_money(core::integer(rec, u"amount_coins"_s), unit);
    const QString desc = core::text(rec, u"description"_s).trimmed();
    if (!desc.isEmpty()) label += u" – "_s + desc;
    return label;
}

// ---------------------------------------------------------------- the table

using Path = QString (*)(qint64);

QList<RecordKind> make_table() {
    return {
        {.kind = Record::Inventory, .list = keys::inventory,
         .add_form = &add_inventory, .add_path = &paths::inventory, .added = u"✅ Stok eklendi"_s,
         .add_failed = u"Stok Ekleme Hatası"_s,
         .edit_form = &edit_on_server<dealforms::AddEditInventoryDialog>, .path = &paths::inventory,
         .edited = u"✅ Stok güncellendi"_s,
         .noun = u"stok kaydı"_s, .label = &item_label, .deleted = u"🗑️ Stok kaydı silindi"_s},
        {.kind = Record::MerchantChar, .list = keys::merchant_chars,
         .add_form = &add_on_server<dealforms::MerchantCharDialog>, .add_path = &paths::merchant_chars,
         .added = u"✅ Karakter eklendi"_s,
         .add_failed = u"Karakter Ekleme Hatası"_s,
         .edit_form = &edit_on_server<dealforms::MerchantCharDialog>, .path = &paths::merchant_char,
         .edited = u"✅ Karakter güncellendi"_s,
         .noun = u"karakteri"_s, .label = &name_label, .deleted = u"🗑️ Karakter silindi"_s},
        {.kind = Record::Sale, .list = keys::sales,
         .edit_form = &edit_with_state<dealforms::EditSaleDialog>, .path = &paths::sale,
         .edited = u"✅ Satış güncellendi"_s,
         .noun = u"satış kaydı"_s, .label = &item_label, .deleted = u"🗑️ Satış kaydı silindi"_s},
        {.kind = Record::Upgrade, .list = keys::upgrades,
         .edit_form = &edit_with_state<dealforms::EditUpgradeDialog>, .path = &paths::upgrade,
         .edited = u"✅ Upgrade kaydı güncellendi"_s,
         .noun = u"upgrade kaydı"_s, .label = &upgrade_label, .deleted = u"🗑️ Upgrade kaydı silindi"_s},
        {.kind = Record::Loss, .list = keys::losses,
         .edit_form = &edit_with_state<dealforms::EditLossDialog>, .path = &paths::loss,
         .edited = u"✅ Zarar kaydı güncellendi"_s,
         .noun = u"zarar kaydı"_s, .label = &item_label, .deleted = u"🗑️ Zarar kaydı silindi"_s},
        // Sessions are deleted by the upgrade tab itself; its bag items have their own opener.
        {.kind = Record::BulkSession, .list = keys::upgrade_sessions,
         .edit_form = &edit_with_state<dealforms::EditBulkSessionDialog>, .path = &paths::upgrade_session,
         .edited = u"✅ Seans güncellendi"_s},
        {.kind = Record::PriceHistory, .list = keys::price_history,
         .add_form = &add_on_server<setupforms::PastPriceMemoryDialog>, .add_path = &paths::price_history,
         .added = u"✅ Fiyat arşivine eklendi"_s,
         .add_failed = u"Fiyat Arşivi Hatası"_s,
         .edit_form = &edit_on_server<setupforms::PastPriceMemoryDialog>,
         .path = static_cast<Path>(&paths::price_history),
         .edited = u"✅ Fiyat arşivi kaydı güncellendi"_s,
         .noun = u"fiyat arşivi kaydı"_s, .label = &item_label, .deleted = u"🗑️ Fiyat kaydı silindi"_s},
        {.kind = Record::Watchlist, .list = keys::watchlist,
         .add_form = &add_watch, .add_path = &paths::watchlist, .added = u"✅ Fiyat defterine eklendi"_s,
         .add_failed = u"Fiyat Defteri Hatası"_s,
         .edit_form = &edit_on_server<setupforms::WatchlistDialog>, .path = static_cast<Path>(&paths::watchlist),
         .edited = u"✅ Fiyat defteri kaydı güncellendi"_s,
         .noun = u"referans fiyat kaydı"_s, .label = &item_label, .deleted = u"🗑️ Referans fiyat silindi"_s},
        {.kind = Record::CustomItem, .list = keys::custom_items,
         .add_form = &add_custom, .add_path = &paths::custom_items, .added = u"✅ Özel item kataloğa eklendi"_s,
         .add_failed = u"Özel İtem Hatası"_s,
         .path = &paths::custom_item,
         .noun = u"özel itemi"_s, .label = &name_label, .deleted = u"🗑️ Özel item silindi"_s},
        // Capital movements are written by the price book's own form; the shell only deletes them.
        {.kind = Record::CapitalLog, .list = keys::capital_logs,
         .path = &paths::capital_log,
         .noun = u"sermaye hareketi"_s, .label = &capital_label, .deleted = u"🗑️ Sermaye hareketi silindi"_s},
    };
}

} // namespace

const RecordKind& record_kind(Record kind) {
    static const QList<RecordKind> table = make_table();
    const RecordKind& row = table.at(qsizetype(kind));
    Q_ASSERT(row.kind == kind);
    return row;
}

// ---------------------------------------------------------------- the openers and deleters

void MerchantWindow::run_record_form(RecordForm& form, const app::FormWrite& write) {
    // A refusal brings the same form back as the user left it.
    app::run_form(
        *this, *form.dialog,
        [&]() -> std::optional<app::FormWrite> {
            const std::optional<QVariantMap> body = form.body();
            if (!body) return std::nullopt;
            app::FormWrite out = write;
            out.body = *body;
            return form.write ? form.write(out) : out;
        },
        [&] {
            form.reset();
            if (form.hold_state) form.hold_state(&state);
        },
        app::Apply::render,
        [&] {
            if (form.hold_state) form.hold_state(nullptr);
        });
}

void MerchantWindow::add_record(Record which, const QVariantMap& prefill) {
    const RecordKind& kind = record_kind(which);
    BusyGuard busy(m_busy);
    RecordForm form = kind.add_form(*this, prefill);
    run_record_form(form, app::FormWrite{POST, kind.add_path(), QVariantMap(), kind.added, kind.add_failed});
}

void MerchantWindow::edit_record(Record which, const QVariantMap& record) {
    const RecordKind& kind = record_kind(which);
    BusyGuard busy(m_busy);
    const QVariantMap rec = record; // the state may be replaced while the form is open
    qint64 id = 0;
    if (!has_id(rec, UPDATE_FAILED, &id)) return;
    RecordForm form = kind.edit_form(*this, rec);
    run_record_form(form, app::FormWrite{PUT, kind.path(id), QVariantMap(), kind.edited, UPDATE_FAILED});
}

void MerchantWindow::delete_record(Record which, qint64 id, const QString& known_label) {
    const RecordKind& kind = record_kind(which);
    BusyGuard busy(m_busy);
    QString named = known_label.trimmed();
    if (named.isEmpty()) named = kind.label(find_record(kind.list, id), state).trimmed();
    if (named.isEmpty()) named = u"#"_s + paths::id_text(id);
    const QString question = u"'"_s + named + u"' "_s + kind.noun + u" silinsin mi?\n\nBu işlem geri alınamaz."_s;
    if (!uikit::question(this, u"Silme Onayı"_s, app::box_text(question))) return;
    send_and_apply(u"Silme Hatası"_s, u"DELETE"_s, kind.path(id), QVariantMap(), kind.deleted);
}

bool MerchantWindow::has_id(const QVariantMap& record, const QString& fail_title, qint64* id) {
    *id = core::integer(record, keys::id, 0);
    if (*id > 0) return true;
    uikit::warning(this, fail_title,
                   u"Bu kaydın numarası yok; kaydedilemez. Listeyi yenileyip tekrar deneyin."_s);
    return false;
}

QVariantMap MerchantWindow::find_record(const QString& list_key, qint64 id) const {
    const QVariantList list = core::list(state, list_key);
    for (const QVariant& v : list) {
        const QVariantMap rec = v.toMap();
        if (core::integer(rec, keys::id, -1) == id) return rec;
    }
    return {};
}

// The two openers of a kind that are not its add or edit: a sale of a stock entry, and a bag item
// of a session (two ids in its path).
void MerchantWindow::open_sell_inventory(const QVariantMap& inventory_entry) {
    BusyGuard busy(m_busy);
    const QVariantMap entry = inventory_entry;
    qint64 id = 0;
    if (!has_id(entry, u"Satış Hatası"_s, &id)) return;
    RecordForm form = record_form(std::make_unique<dealforms::SellItemDialog>(this, state, entry));
    run_record_form(form, app::FormWrite{POST, paths::inventory_sell(id), QVariantMap(), u"💰 Satış kaydedildi"_s,
                                         u"Satış Hatası"_s});
}

void MerchantWindow::open_edit_bulk_item(const QVariantMap& session, const QVariantMap& item) {
    BusyGuard busy(m_busy);
    const QVariantMap sess = session;
    const QVariantMap bag_item = item;
    qint64 sid = 0;
    qint64 iid = 0;
    if (!has_id(sess, UPDATE_FAILED, &sid) || !has_id(bag_item, UPDATE_FAILED, &iid)) return;
    RecordForm form = record_form(std::make_unique<dealforms::EditBulkItemDialog>(this, state, sess, bag_item));
    run_record_form(form, app::FormWrite{PUT, paths::session_item(sid, iid), QVariantMap(),
                                         u"✅ Çanta itemi güncellendi"_s, UPDATE_FAILED});
}

// The names the tabs call.
void MerchantWindow::open_add_inventory(const QVariantMap& prefill) { add_record(Record::Inventory, prefill); }
void MerchantWindow::open_edit_inventory(const QVariantMap& entry) { edit_record(Record::Inventory, entry); }
void MerchantWindow::open_add_merchant_char() { add_record(Record::MerchantChar); }
void MerchantWindow::open_edit_merchant_char(const QVariantMap& merchant_char) {
    edit_record(Record::MerchantChar, merchant_char);
}
void MerchantWindow::open_edit_sale(const QVariantMap& sale) { edit_record(Record::Sale, sale); }
void MerchantWindow::open_edit_upgrade(const QVariantMap& upgrade) { edit_record(Record::Upgrade, upgrade); }
void MerchantWindow::open_edit_loss(const QVariantMap& loss) { edit_record(Record::Loss, loss); }
void MerchantWindow::open_edit_bulk_session(const QVariantMap& session) { edit_record(Record::BulkSession, session); }
void MerchantWindow::open_add_price_history() { add_record(Record::PriceHistory); }
void MerchantWindow::open_edit_price_history(const QVariantMap& entry) { edit_record(Record::PriceHistory, entry); }
void MerchantWindow::open_add_watchlist(const QVariantMap& prefill) { add_record(Record::Watchlist, prefill); }
void MerchantWindow::open_edit_watchlist(const QVariantMap& entry) { edit_record(Record::Watchlist, entry); }
void MerchantWindow::open_add_custom_item() { add_record(Record::CustomItem); }

void MerchantWindow::delete_inventory(qint64 id) { delete_record(Record::Inventory, id); }
void MerchantWindow::delete_merchant_char(qint64 id, const QString& name) {
    delete_record(Record::MerchantChar, id, name);
}
void MerchantWindow::delete_sale(qint64 id) { delete_record(Record::Sale, id); }
void MerchantWindow::delete_upgrade(qint64 id) { delete_record(Record::Upgrade, id); }
void MerchantWindow::delete_loss(qint64 id) { delete_record(Record::Loss, id); }
void MerchantWindow::delete_price_history(qint64 id) { delete_record(Record::PriceHistory, id); }
void MerchantWindow::delete_watchlist(qint64 id) { delete_record(Record::Watchlist, id); }
void MerchantWindow::delete_custom_item(qint64 id) { delete_record(Record::CustomItem, id); }
void MerchantWindow::delete_capital_log(qint64 id) { delete_record(Record::CapitalLog, id); }

} // namespace shell
