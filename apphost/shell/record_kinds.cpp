/*
 * Turns the registry's record kinds into the window's add, edit and delete operations. One table
 * gives each form its dialog factories and status texts, another gives each deletable kind its
 * question texts. Opening looks up the kind, checks that a factory and a route exist, puts the ids
 * into the request path, builds the dialog and hands it to run_record_form, whose callbacks read
 * the result and prepare the next run. Deleting needs no dialog class: it names the record, asks,
 * and sends the request directly.
 */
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
template <typename Form> RecordForm record_form(std::unique_ptr<Form> made) {
    // Moving the unique_ptr into out.dialog below leaves the form at the same address, so the
    // lambdas can keep this raw pointer. They must not be called once the dialog is destroyed.
    Form* form = made.get();
    RecordForm out;
    out.body = [form]() -> std::optional<QVariantMap> {
        // No result means nothing to send; run_record_form passes the nullopt on to app::run_form
        // instead of a write.
        if (!form->result_payload()) return std::nullopt;
        return app::to_body(*form->result_payload());
    };
    out.reset = [form] { form->forget_result(); };
    // Decided at compile time: only a form with a set_state that takes a QVariantMap gets
    // hold_state. For the others the function stays empty, which is why run_record_form tests it
    // before each call.
    if constexpr (requires { form->set_state(QVariantMap()); })
        out.hold_state = [form](const QVariantMap* state) {
            form->set_state(state ? *state : QVariantMap());
        };
    out.dialog = std::move(made);
    return out;
}

// ---------------------------------------------------------------- forms

RecordForm add_inventory(MerchantWindow& w, const QVariantMap& prefill) {
    // The empty map stands where edit_on_server passes the stored record, so the same dialog class
    // opens for a new entry, with the prefill as a separate argument.
    auto made = std::make_unique<dealforms::AddEditInventoryDialog>(&w, w.state, w.get_work_server(),
                                                                    QVariantMap(), prefill);
    // Taken before the move, after which `made` is null.
    const dealforms::AddEditInventoryDialog* form = made.get();
    RecordForm out = record_form(std::move(made));
    // The form picks its own write: a stock entry, or a quick buy-and-sell.
    out.write = [form](const app::FormWrite& kinds_write) {
        // Read when the result is saved, not when the dialog is built, so the mode the user ended
        // on decides. The body in kinds_write is already filled in by then, and the quick sale
        // only swaps route and texts around it.
        if (form->result_mode() != u"quick_flip"_s) return kinds_write;
        return app::FormWrite{POST, paths::inventory_quick_flip(), kinds_write.body,
                              u"⚡ Hızlı al-sat kaydedildi"_s, u"Hızlı Al-Sat Hatası"_s};
    };
    return out;
}

// The forms that take the shell, the state and the record.
template <typename Form>
RecordForm edit_with_state(MerchantWindow& w, const QVariantMap& rec, const QVariantMap&) {
    return record_form(std::make_unique<Form>(&w, w.state, rec));
}

// The forms that also take the work server: a new record, or the record edited.
template <typename Form> RecordForm add_on_server(MerchantWindow& w, const QVariantMap&) {
    return record_form(std::make_unique<Form>(&w, w.state, w.get_work_server()));
}

// The unnamed last parameter is the owner record. It is there so that the instantiation fits the
// DeskForm::edit pointer; only edit_bag_item makes use of it.
template <typename Form>
RecordForm edit_on_server(MerchantWindow& w, const QVariantMap& rec, const QVariantMap&) {
    return record_form(std::make_unique<Form>(&w, w.state, w.get_work_server(), rec));
}

RecordForm add_watch(MerchantWindow& w, const QVariantMap& prefill) {
    return record_form(std::make_unique<setupforms::WatchlistDialog>(&w, w.state, w.get_work_server(),
                                                                     QVariantMap(), prefill));
}

RecordForm add_custom(MerchantWindow& w, const QVariantMap&) {
    return record_form(std::make_unique<setupforms::CustomItemDialog>(&w));
}

// ---------------------------------------------------------------- names in the delete question

QString item_label(const merchant::Record& rec, const QVariantMap&) {
    const QString name = rec.text(keys::item_name).trimmed();
    const QString level = rec.text(keys::upgrade_level).trimmed();
    // "Sword" with level "+7" gives "Sword +7". A level without a name leaves a leading space,
    // which delete_record trims.
    return level.isEmpty() ? name : name + QLatin1Char(' ') + level;
}

QString name_label(const merchant::Record& rec, const QVariantMap&) {
    return rec.text(keys::name);
}

QString upgrade_label(const merchant::Record& rec, const QVariantMap&) {
    QString label = rec.text(keys::item_name).trimmed();
    const QString from = rec.text(keys::from_level);
    const QString to = rec.text(keys::to_level);
    // The levels are added only when all three parts are present: "Sword", "+6" and "+7" give
    // "Sword +6 → +7", while a missing target level gives just "Sword".
    if (!label.isEmpty() && !from.isEmpty() && !to.isEmpty())
        label += QLatin1Char(' ') + from + u" → "_s + to;
    return label;
}

QString capital_label(const merchant::Record& rec, const QVariantMap& state) {
    // find_record answers an unknown id with an empty map. Without this check the label would
    // still read as a deposit with an amount; the empty text makes delete_record fall back to the
    // record's number.
    if (rec.map().isEmpty()) return QString();
    const QString unit = core::rules::display_unit(core::map(state, keys::settings));
    // Only the exact value "cikis" reads as an outflow; a missing or different log_type is shown
    // as "Giriş".
    const QString kind = rec.text(u"log_type"_s) == u"cikis"_s ? u"Çıkış"_s : u"Giriş"_s;
    QString label = kind + QLatin1Char(' ') + merchant::format_money(rec.whole(u"amount_coins"_s), unit);
    const QString desc = rec.text(u"description"_s).trimmed();
    if (!desc.isEmpty()) label += u" – "_s + desc;
    return label;
}

// ---------------------------------------------------------------- the dialogs of the registry's forms

RecordForm sell_lot(MerchantWindow& w, const QVariantMap& entry) {
    return record_form(std::make_unique<dealforms::SellItemDialog>(&w, w.state, entry));
}

// The factory receives the item first and its session second, but the dialog takes the session
// first. Both are QVariantMaps, so swapping them would still compile.
RecordForm edit_bag_item(MerchantWindow& w, const QVariantMap& item, const QVariantMap& session) {
    return record_form(std::make_unique<dealforms::EditBulkItemDialog>(&w, w.state, session, item));
}

using merchant::Form;

// A factory left out of a row stays nullptr, and open_add or open_edit then shows a warning
// instead of a dialog; Form::Sale, for example, can be edited but not added. Rows have no failure
// title for edits because open_edit uses UPDATE_FAILED for them.
QList<DeskForm> make_forms() {
    return {
        {.form = Form::Inventory,
         .add = &add_inventory,
         .added = u"✅ Stok eklendi"_s,
         .add_failed = u"Stok Ekleme Hatası"_s,
         .edit = &edit_on_server<dealforms::AddEditInventoryDialog>,
         .edited = u"✅ Stok güncellendi"_s},
        {.form = Form::SaleOfLot,
         .add = &sell_lot,
         .added = u"💰 Satış kaydedildi"_s,
         .add_failed = u"Satış Hatası"_s},
        {.form = Form::Sale,
         .edit = &edit_with_state<dealforms::EditSaleDialog>,
         .edited = u"✅ Satış güncellendi"_s},
        {.form = Form::MerchantChar,
         .add = &add_on_server<dealforms::MerchantCharDialog>,
         .added = u"✅ Karakter eklendi"_s,
         .add_failed = u"Karakter Ekleme Hatası"_s,
         .edit = &edit_on_server<dealforms::MerchantCharDialog>,
         .edited = u"✅ Karakter güncellendi"_s},
        {.form = Form::Upgrade,
         .edit = &edit_with_state<dealforms::EditUpgradeDialog>,
         .edited = u"✅ Upgrade kaydı güncellendi"_s},
        {.form = Form::Loss,
         .edit = &edit_with_state<dealforms::EditLossDialog>,
         .edited = u"✅ Zarar kaydı güncellendi"_s},
        {.form = Form::BulkSession,
         .edit = &edit_with_state<dealforms::EditBulkSessionDialog>,
         .edited = u"✅ Seans güncellendi"_s},
        {.form = Form::BagItem, .edit = &edit_bag_item, .edited = u"✅ Çanta itemi güncellendi"_s},
        {.form = Form::PriceHistory,
         .add = &add_on_server<setupforms::PastPriceMemoryDialog>,
         .added = u"✅ Fiyat arşivine eklendi"_s,
         .add_failed = u"Fiyat Arşivi Hatası"_s,
         .edit = &edit_on_server<setupforms::PastPriceMemoryDialog>,
         .edited = u"✅ Fiyat arşivi kaydı güncellendi"_s},
        {.form = Form::Watchlist,
         .add = &add_watch,
         .added = u"✅ Fiyat defterine eklendi"_s,
         .add_failed = u"Fiyat Defteri Hatası"_s,
         .edit = &edit_on_server<setupforms::WatchlistDialog>,
         .edited = u"✅ Fiyat defteri kaydı güncellendi"_s},
        {.form = Form::CustomItem,
         .add = &add_custom,
         .added = u"✅ Özel item kataloğa eklendi"_s,
         .add_failed = u"Özel İtem Hatası"_s},
    };
}

QList<DeskDelete> make_deletes() {
    using namespace merchant;
    // Values follow the member order of DeskDelete: kind, noun, label, deleted. The noun must fit
    // the sentence built in delete_record, as in "'Ali' karakteri silinsin mi?".
    return {
        {Inventory, u"stok kaydı"_s, &item_label, u"🗑️ Stok kaydı silindi"_s},
        {MerchantChars, u"karakteri"_s, &name_label, u"🗑️ Karakter silindi"_s},
        {Sales, u"satış kaydı"_s, &item_label, u"🗑️ Satış kaydı silindi"_s},
        {Upgrades, u"upgrade kaydı"_s, &upgrade_label, u"🗑️ Upgrade kaydı silindi"_s},
        {Losses, u"zarar kaydı"_s, &item_label, u"🗑️ Zarar kaydı silindi"_s},
        {PriceHistory, u"fiyat arşivi kaydı"_s, &item_label, u"🗑️ Fiyat kaydı silindi"_s},
        {Watchlist, u"referans fiyat kaydı"_s, &item_label, u"🗑️ Referans fiyat silindi"_s},
        {CustomItems, u"özel itemi"_s, &name_label, u"🗑️ Özel item silindi"_s},
        {CapitalLogs, u"sermaye hareketi"_s, &capital_label, u"🗑️ Sermaye hareketi silindi"_s},
    };
}

} // namespace

const DeskForm& desk_form(Form form) {
    // Built once, on the first call, and const from then on, so the returned references stay valid
    // until the program ends.
    static const QList<DeskForm> forms = make_forms();
    for (const DeskForm& f : forms)
        if (f.form == form) return f;
    // A form without a row gets this entry with null factories, so callers test add or edit rather
    // than the reference itself.
    static const DeskForm none;
    return none;
}

const DeskDelete* desk_delete(merchant::Kind kind) {
    static const QList<DeskDelete> deletes = make_deletes();
    // The pointer handed out leads into the static list, which is never changed; callers must not
    // delete it.
    for (const DeskDelete& d : deletes)
        if (d.kind == kind) return &d;
    return nullptr;
}

// ---------------------------------------------------------------- the openers and deleters

void MerchantWindow::run_record_form(RecordForm& form, const app::FormWrite& write) {
    // A refusal brings the same form back as the user left it.
    app::run_form(
        *this, *form.dialog,
        [&]() -> std::optional<app::FormWrite> {
            // The body goes into a copy, so `write` stays as the opener made it for a further
            // attempt. It is set before form.write runs, since that function carries it over into
            // its own write.
            const std::optional<QVariantMap> body = form.body();
            if (!body) return std::nullopt;
            app::FormWrite out = write;
            out.body = *body;
            return form.write ? form.write(out) : out;
        },
        [&] {
            // Without this, a result left from a refused attempt would still be there if the user
            // cancelled the next run, and would be sent again.
            form.reset();
            if (form.hold_state) form.hold_state(&state);
        },
        app::Apply::render,
        [&] {
            if (form.hold_state) form.hold_state(nullptr);
        });
}

void MerchantWindow::open_add(merchant::Kind which, const QVariantMap& prefill) {
    const merchant::RecordKind& kind = merchant::record_kind(which);
    const DeskForm& form_of = desk_form(kind.add_form);
    // Held until the function returns, thus for as long as the dialog or warning is open:
    // poll_state_version does nothing while m_busy is above zero.
    BusyGuard busy(m_busy);
    if (!form_of.add || kind.add_route.isEmpty()) {
        uikit::warning(this, u"Hata"_s, kind.name + u" buradan eklenemez."_s);
        return;
    }
    const QVariantMap from = prefill; // the state may be replaced while the form is open
    QString path;
    // Resolved before the dialog is built, so a prefill lacking a needed id is refused before the
    // user has typed anything.
    if (!route_path(kind.add_route, {&from}, form_of.add_failed, &path)) return;
    RecordForm form = form_of.add(*this, from);
    run_record_form(form, app::FormWrite{POST, path, QVariantMap(), form_of.added, form_of.add_failed});
}

void MerchantWindow::open_edit(merchant::Kind which, const QVariantMap& record, const QVariantMap& owner) {
    const merchant::RecordKind& kind = merchant::record_kind(which);
    const DeskForm& form_of = desk_form(kind.edit_form);
    BusyGuard busy(m_busy);
    if (!form_of.edit || kind.record_route.isEmpty()) {
        uikit::warning(this, UPDATE_FAILED, kind.name + u" buradan düzenlenemez."_s);
        return;
    }
    const QVariantMap rec = record; // the state may be replaced while the form is open
    const QVariantMap in = owner;
    QString path;
    // The owner comes before the record because route_path fills from the end: a route with one
    // hole uses `rec` alone, one with two takes the owner's id and then the record's.
    if (!route_path(kind.record_route, {&in, &rec}, UPDATE_FAILED, &path)) return;
    RecordForm form = form_of.edit(*this, rec, in);
    run_record_form(form, app::FormWrite{PUT, path, QVariantMap(), form_of.edited, UPDATE_FAILED});
}

void MerchantWindow::delete_record(merchant::Kind which, qint64 id, const QString& known_label) {
    const merchant::RecordKind& kind = merchant::record_kind(which);
    const DeskDelete* how = desk_delete(which);
    BusyGuard busy(m_busy);
    // Only one id is available here, so a route with no hole, or with two as for a record inside
    // another, is refused rather than filled in wrongly.
    if (!how || kind.record_route.count(u"{id}"_s) != 1) {
        uikit::warning(this, u"Silme Hatası"_s, kind.name + u" buradan silinemez."_s);
        return;
    }
    QString named = known_label.trimmed();
    // The caller's label wins; the state is searched only when that label is blank.
    if (named.isEmpty())
        named = how->label(merchant::Record(which, find_record(kind.key, id)), state).trimmed();
    // Last resort, so that the question still names something: id 42 is asked about as "#42".
    if (named.isEmpty()) named = u"#"_s + paths::id_text(id);
    const QString question =
        u"'"_s + named + u"' "_s + how->noun + u" silinsin mi?\n\nBu işlem geri alınamaz."_s;
    if (!uikit::question(this, u"Silme Onayı"_s, app::box_text(question))) return;
    send_and_apply(u"Silme Hatası"_s, u"DELETE"_s, paths::of(kind.record_route, {id}), QVariantMap(),
                   how->deleted);
}

bool MerchantWindow::route_path(const QString& route, std::initializer_list<const QVariantMap*> records,
                                const QString& fail_title, QString* path) {
    // The last holes take the last records: a route with one hole takes the record itself, a bag
    // item's its session's id and its own.
    const qsizetype holes = route.count(u"{id}"_s);
    Q_ASSERT(holes <= qsizetype(records.size()));
    qint64 ids[2] = {};
    Q_ASSERT(holes <= 2);
    // With {&in, &rec}, one hole gives end() - 1, which is &rec; two holes give end() - 2, so the
    // loop starts at &in. With no holes it is end() and is not read.
    const QVariantMap* const* rec = records.end() - holes;
    // Stops at the first record without a usable id; has_id has then shown the warning and *path
    // is left unwritten.
    for (qsizetype i = 0; i < holes && i < 2; ++i)
        if (!has_id(*rec[i], fail_title, &ids[i])) return false;
    if (holes == 0)
        *path = paths::of(route);
    else if (holes == 1)
        *path = paths::of(route, {ids[0]});
    else
        *path = paths::of(route, {ids[0], ids[1]});
    return true;
}

bool MerchantWindow::has_id(const QVariantMap& record, const QString& fail_title, qint64* id) {
    *id = core::integer(record, keys::id, 0);
    // A missing id was read as 0, so this one test refuses absent, zero and negative ids, and
    // paths are built from positive ones only.
    if (*id > 0) return true;
    uikit::warning(this, fail_title,
                   u"Bu kaydın numarası yok; kaydedilemez. Listeyi yenileyip tekrar deneyin."_s);
    return false;
}

// The first match in list order is returned. An entry without an id reads as -1 and so cannot
// match a positive id; when nothing matches the result is an empty map, not an error.
QVariantMap MerchantWindow::find_record(const QString& list_key, qint64 id) const {
    const QVariantList list = core::list(state, list_key);
    for (const QVariant& v : list) // read in place: only the record found becomes a map
        if (core::integer(v, keys::id, -1) == id) return v.toMap();
    return {};
}

} // namespace shell
