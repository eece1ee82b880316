// The shell's settings, network and reset dialogs and the entry forms of the price side, against the
// real data service in a temporary folder (and a service double where the LAN answers matter).
#include "core/records.h"
#include "datadesk/datadesk.h"
#include "dataservice/dataservice.h"
#include "merchant/money.h"
#include "merchant/servers.h"
#include "setupforms/setupforms.h"
#include "shell/shell.h"
#include "testsupport/named.h"
#include "uikit/messages.h"
#include "widgets/widgets.h"
#include "wire/paths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using testsupport::named;
using wire::Reply;
using wire::Request;

namespace {
// Drives the shell's modal dialogs without a user. DialogAnswer takes over the handler through
// which dialogs are run, fills in each one and hands back its result, so it must exist before the
// call that opens a dialog. make_window() starts the window either over the real service or over
// LanService, whose answers the tests set by hand. After each opener returns, the tests compare
// the window's state, the requests or records on the service side, and the message boxes caught by
// a recorder.
constexpr qint64 M = merchant::COIN_PER_M;

// Answers every dialog the shell runs through the dialog seam with `fill`, noting their classes.
class DialogAnswer {
public:
    using Fill = std::function<void(QDialog*)>;
    explicit DialogAnswer(Fill fill) {
        // The handler captures this object, so it may only be used while the object lives. The
        // previous handler is kept so that it can be put back.
        m_prev = uikit::set_dialog_handler([this, fill](QDialog* d) {
            // Qt's class name includes the namespace, as in "setupforms::SettingsDialog"; the
            // tests compare against that full form.
            opened.append(QString::fromLatin1(d->metaObject()->className()));
            parents.append(d->parentWidget());
            fill(d);
            // The fill function has to finish the dialog itself by accept, reject or a method that
            // does so. The result it leaves is what the opener receives in place of a user's
            // answer.
            return d->result();
        });
    }
    // Puts back the handler found at construction. Where one test makes two of these, they are
    // destroyed in reverse order, so the handler from before the first is the one that remains.
    ~DialogAnswer() { uikit::set_dialog_handler(m_prev); }
    QStringList opened;
    QList<QWidget*> parents;

private:
    uikit::DialogHandler m_prev;
};

// Finds a button by its exact caption, for buttons reached by what the user reads on them. Gives
// null when none matches.
QPushButton* button(QWidget* w, const QString& text) {
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Returns the first record whose field has the value, or an empty map when there is none; reading
// fields from that gives empty or zero values and not an error.
QVariantMap find_by(const QVariantMap& state, const QString& list, const QString& field,
                    const QString& value) {
    for (const QVariant& v : core::list(state, list))
        if (core::text(v.toMap(), field) == value) return v.toMap();
    return {};
}

// A data service double answering a small state and the LAN requests.
class LanService : public wire::Handler {
public:
    // The members are public so that a test can change an answer while the window is running.
    // Version 1 is the starting point against which later versions show that a new state has
    // arrived.
    QVariantMap state{{u"settings"_s, QVariantMap()}, {u"state_version"_s, 1}};
    QVariantMap config_answer;
    QVariantMap connect_answer;
    QVariantMap reset_answer;
    QList<Request> seen;
    Reply handle(const Request& r) override {
        // Noted before any answer is chosen, so requests that end in the 404 below count as well.
        seen.append(r);
        if (r.path == u"/api/state"_s) return Reply::json(state);
        // Only reading the config is answered; a request to the same path by another method falls
        // through to the error.
        if (r.path == u"/api/local/config"_s && r.method == u"GET"_s) return Reply::json(config_answer);
        if (r.path == u"/api/local/connect"_s) return Reply::json(connect_answer);
        if (r.path == u"/api/reset-data"_s) return Reply::json(reset_answer);
        return Reply::error(404, u"Endpoint bulunamadı: "_s + r.path);
    }
};
} // namespace

// Most tests run on the real service made in init(); the two about LAN answers build their own
// client over the double. No window is made in init(), because some tests must put records into
// the service first so that the window starts with them.
class TestShellSetup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void top_bar_opens_the_system_dialogs();
    void settings_answer_applied_however_closed();
    void reset_from_settings_opens_after_it();
    void reset_without_backup_path_claims_none();
    void network_dialog_gets_fresh_summary_and_peers();
    void entry_openers_save_through_the_service_data();
    void entry_openers_save_through_the_service();
    void refused_entry_reopens_as_typed_data();
    void refused_entry_reopens_as_typed();

private:
    void make_window(datadesk::Datadesk* client = nullptr);

    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<dataservice::Service> service;
    std::unique_ptr<datadesk::Datadesk> api;
    std::unique_ptr<shell::MerchantWindow> win;
};

void TestShellSetup::init() {
    dir = std::make_unique<QTemporaryDir>();
    QString err;
    service = dataservice::Service::open(dir->path(), &err);
    QVERIFY2(service, qPrintable(err));
    api = std::make_unique<datadesk::Datadesk>(std::make_shared<datadesk::InProcessTransport>(service));
}

void TestShellSetup::cleanup() {
    // The window holds a bare pointer to its client, so it must be gone before the client is
    // released.
    win.reset();
    api.reset();
    service.reset();
    dir.reset();
    // The style sheet belongs to the application and outlives the window, so it is cleared for the
    // next test.
    qApp->setStyleSheet(QString());
}

// Without an argument the window runs over the fixture's client. A client passed in stays owned by
// the caller and must outlive the window, so a test with a local client has to reset the window
// before it returns.
void TestShellSetup::make_window(datadesk::Datadesk* client) {
    shell::WindowOptions opts;
    opts.data_dir = dir->path();
    opts.with_strips = false;
    opts.with_module_tabs = false;
    opts.poll_interval_ms = 0;
    win = std::make_unique<shell::MerchantWindow>(client ? client : api.get(), opts);
    QString err;
    // On failure QVERIFY2 leaves only this helper, having marked the test as failed.
    QVERIFY2(win->start(&err), qPrintable(err));
}

void TestShellSetup::top_bar_opens_the_system_dialogs() {
    make_window();
    QVERIFY(testsupport::named<QPushButton>(win, "btn_settings") &&
            testsupport::named<QPushButton>(win, "btn_network"));
    QCOMPARE(testsupport::named<QPushButton>(win, "btn_settings")->parentWidget(),
             static_cast<QWidget*>(testsupport::named<QFrame>(win, "TopBar")));
    // Rejecting is enough here: only the kind, the order and the parent of the dialogs are of
    // interest.
    DialogAnswer answer([](QDialog* d) { d->reject(); });
    testsupport::named<QPushButton>(win, "btn_settings")->click();
    testsupport::named<QPushButton>(win, "btn_network")->click();
    QCOMPARE(answer.opened,
             (QStringList{u"setupforms::SettingsDialog"_s, u"setupforms::NetworkSystemDialog"_s}));
    // Both dialogs must belong to the merchant window, so that they stay on top of it and block
    // it.
    QCOMPARE(answer.parents.at(0), static_cast<QWidget*>(win.get()));
    QCOMPARE(answer.parents.at(1), static_cast<QWidget*>(win.get()));
}

// A server added in the dialog is stored at once and shown even when the dialog is then closed.
void TestShellSetup::settings_answer_applied_however_closed() {
    make_window();
    // Taken before the dialog opens, so that the comparison below proves the window took over a
    // newer state.
    const qint64 version = win->last_synced_version;
    DialogAnswer answer([](QDialog* d) {
        auto* s = qobject_cast<setupforms::SettingsDialog*>(d);
        QVERIFY(s);
        named<QLineEdit>(s, "edt_new_srv")->setText(u"PvP-Arena"_s);
        // This stores the server right away, and the reject after it does not undo that. The
        // window must therefore take the new state over whatever the dialog's result is.
        s->_add_custom_server();
        s->reject();
    });
    win->open_settings_dialog();
    QCOMPARE(merchant::get_custom_servers(core::map(win->state, u"settings"_s)), QStringList{u"PvP-Arena"_s});
    QVERIFY(win->last_synced_version > version);
    // findText() gives -1 when the text is missing, so 0 or more means that the window's own
    // server list was refilled too.
    QVERIFY(testsupport::named<QComboBox>(win, "ServerCombo")->findText(u"PvP-Arena"_s) >= 0);

    // Replaces the first answer while that one still exists; from here on its handler receives the
    // dialogs.
    DialogAnswer save([](QDialog* d) {
        auto* s = qobject_cast<setupforms::SettingsDialog*>(d);
        named<QComboBox>(s, "cmb_def_srv")->setCurrentText(u"PvP-Arena"_s);
        s->_save();
    });
    win->open_settings_dialog();
    // Saving a default server moves both the server worked on and the server filter to it, without
    // a restart.
    QCOMPARE(win->get_work_server(), u"PvP-Arena"_s);
    QCOMPARE(win->get_server_filter(), u"PvP-Arena"_s);
}

void TestShellSetup::reset_from_settings_opens_after_it() {
    // Posted before the window is made, so the character is already in the state the window starts
    // with.
    api->post(wire::paths::merchant_chars(), {{u"name"_s, u"Ayşe"_s}, {u"server_name"_s, u"Atlas"_s}});
    make_window();
    // Ties this PC to the character by hand, so that the reset has a binding to clear.
    win->local_info.insert(u"bound_char"_s, u"Ayşe"_s);
    uikit::MessageRecorder boxes;
    QStringList order;
    // Stays at -1 if the reset dialog never opens, which differs from a reset that saw no servers.
    qsizetype servers_seen_by_reset = -1;
    DialogAnswer answer([&](QDialog* d) {
        if (auto* s = qobject_cast<setupforms::SettingsDialog*>(d)) {
            named<QLineEdit>(s, "edt_new_srv")->setText(u"PvP-2"_s);
            s->_add_custom_server();
            // If this click opened the reset dialog on top of the settings, "reset" would be noted
            // first. The expected order shows that the click only asks for it and that it opens
            // after the settings are done.
            button(s, u"🧹 Verileri Sıfırla..."_s)->click();
            order.append(u"settings closed"_s);
        } else if (auto* r = qobject_cast<setupforms::ResetDataDialog*>(d)) {
            order.append(u"reset"_s);
            servers_seen_by_reset = merchant::get_custom_servers(core::map(r->state(), u"settings"_s)).size();
            // Only the characters are chosen, and the confirmation word has to be typed before the
            // button is pressed.
            r->chk(u"merchant_chars"_s)->setChecked(true);
            named<QLineEdit>(r, "edt_word")->setText(u"SIFIRLA"_s);
            named<QPushButton>(r, "btn_go")->click();
        }
    });
    win->open_settings_dialog();
    QCOMPARE(order, (QStringList{u"settings closed"_s, u"reset"_s}));
    QCOMPARE(servers_seen_by_reset, 1); // the reset starts from the state the settings left
    // Three places must agree after the reset: the window's copy of the state, the service's data,
    // and this PC's binding to a character that no longer exists.
    QVERIFY(core::list(win->state, u"merchant_chars"_s).isEmpty());
    QCOMPARE(core::list(service->state(), u"merchant_chars"_s).size(), 0);
    QCOMPARE(core::text(win->local_info, u"bound_char"_s), QString());
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.at(0).title, u"Sıfırlama Tamamlandı"_s);
    const QString text = boxes.boxes.at(0).text;
    QVERIFY(text.contains(u"Pazar çarları silindi."_s));
    // The heading and its line break are 32 characters long, so the text from at + 32 on is the
    // backup's path. It must name a file that exists, and nothing else may follow it in the
    // message.
    const qsizetype at = text.indexOf(u"Sıfırlamadan önce alınan yedek:\n"_s);
    QVERIFY(at > 0);
    QVERIFY(QFileInfo(text.mid(at + 32).trimmed()).isFile());

    // Closed without resetting: nothing changes and nothing is said.
    boxes.clear();
    DialogAnswer cancel([](QDialog* d) { d->reject(); });
    // A copy of the whole state, so that a change anywhere in it would be noticed after the
    // cancelled dialog.
    const QVariantMap before = win->state;
    win->open_reset_dialog();
    QCOMPARE(win->state, before);
    QCOMPARE(boxes.boxes.size(), 0);
}

void TestShellSetup::reset_without_backup_path_claims_none() {
    auto lan = std::make_shared<LanService>();
    // The answer carries a new version but no backup path, the case in which the message must not
    // speak of a backup that was made.
    lan->reset_answer = {{u"settings"_s, QVariantMap()}, {u"state_version"_s, 2}};
    datadesk::Datadesk client(std::make_shared<datadesk::InProcessTransport>(lan));
    make_window(&client);
    // A client PC is warned that the reset acts on the host's data.
    win->local_info = {{u"active_role"_s, u"client"_s}, {u"master_url"_s, u"http://192.168.1.42:8765"_s}};
    uikit::MessageRecorder boxes;
    // Collected over the dialog's labels and checked after it has closed: one label naming the
    // host's address is enough.
    bool warned = false;
    DialogAnswer answer([&warned](QDialog* d) {
        auto* r = qobject_cast<setupforms::ResetDataDialog*>(d);
        for (QLabel* l : r->findChildren<QLabel*>())
            warned = warned || l->text().contains(u"<code>http://192.168.1.42:8765</code>"_s);
        r->chk(u"settings"_s)->setChecked(true);
        // The word is accepted in small letters as well; the other reset test types it in
        // capitals.
        named<QLineEdit>(r, "edt_word")->setText(u"sıfırla"_s);
        r->_do_reset();
    });
    win->open_reset_dialog();
    QVERIFY(warned);
    // The reset answer itself carries version 2, while the double's ordinary state stays at 1, so
    // the window must have taken its state from that answer.
    QCOMPARE(win->last_synced_version, 2);
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY(!boxes.boxes.at(0).text.contains(u"alınan yedek"_s));
    QVERIFY(boxes.boxes.at(0).text.contains(u"bir yedek dosyası bildirmedi"_s));
    QVERIFY(boxes.boxes.at(0).text.contains(u"ayarlar varsayılana döndü"_s));
    // The window uses the client declared in this test, which is destroyed when the test returns,
    // before cleanup() runs. So the window has to go first.
    win.reset();
}

// The dialog opens on the summary and the online PCs the service answers now; a change of mode
// brings in the state anew and keeps the summary the dialog got back.
void TestShellSetup::network_dialog_gets_fresh_summary_and_peers() {
    auto lan = std::make_shared<LanService>();
    const QVariantMap summary{
        {u"standalone_mode"_s, false}, {u"pc_name"_s, u"Salon"_s}, {u"network_mode"_s, u"auto"_s}};
    // The list of PCs includes this one, marked as itself, beside one other.
    lan->config_answer = {
        {u"local"_s, summary},
        {u"peers"_s, QVariantList{QVariantMap{{u"pc_name"_s, u"Salon"_s}, {u"is_self"_s, true}},
                                  QVariantMap{{u"pc_name"_s, u"Ofis"_s}}}}};
    // Differs from the first summary by its role and by having no network mode, so the two cannot
    // be mistaken for each other in the check below.
    const QVariantMap joined{
        {u"standalone_mode"_s, false}, {u"pc_name"_s, u"Salon"_s}, {u"active_role"_s, u"client"_s}};
    lan->connect_answer = {{u"ok"_s, true}, {u"local"_s, joined}, {u"message"_s, u"Bağlandı."_s}};
    datadesk::Datadesk client(std::make_shared<datadesk::InProcessTransport>(lan));
    make_window(&client);
    // Changed only after the window has started with version 1, so version 7 can reach the window
    // only by a new fetch.
    lan->state = {{u"settings"_s, QVariantMap()}, {u"state_version"_s, 7}};
    uikit::MessageRecorder boxes;
    int peers_shown = -1;
    DialogAnswer answer([&](QDialog* d) {
        auto* n = qobject_cast<setupforms::NetworkSystemDialog*>(d);
        QVERIFY(n && named<QLineEdit>(n, "edt_pc"));
        QCOMPARE(named<QLineEdit>(n, "edt_pc")->text(), u"Salon"_s);
        // Read while the dialog is open; the value is compared after it closes.
        peers_shown = named<QListWidget>(n, "lst_peers")->count();
        // Applies the mode just as the dialog shows it, which leads to the prepared connect
        // answer.
        n->_apply_mode();
    });
    win->open_network_dialog();
    QCOMPARE(peers_shown, 2);
    // The summary that came back with the connection replaces the one fetched when the dialog
    // opened.
    QCOMPARE(win->local_info, joined);
    QCOMPARE(win->last_synced_version, 7);

    // Closed without a change: the state is not fetched again.
    const qsizetype gets = lan->seen.size();
    DialogAnswer close([](QDialog* d) { d->accept(); });
    win->open_network_dialog();
    QCOMPARE(lan->seen.size(), gets + 1); // only the summary
    win.reset();
}

namespace {
// Names the form a table row is about. The test tables carry it as an int, and the tests cast it
// back.
enum class Entry { AddPrice, EditPrice, AddWatch, EditWatch, AddCustom };
}

// Each row names the opener, the state list its record lands in and the status bar message
// expected after the save.
void TestShellSetup::entry_openers_save_through_the_service_data() {
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("message");
    QTest::newRow("new archive price")
        << int(Entry::AddPrice) << u"price_history"_s << u"✅ Fiyat arşivine eklendi"_s;
    QTest::newRow("edited archive price")
        << int(Entry::EditPrice) << u"price_history"_s << u"✅ Fiyat arşivi kaydı güncellendi"_s;
    QTest::newRow("new reference price")
        << int(Entry::AddWatch) << u"watchlist"_s << u"✅ Fiyat defterine eklendi"_s;
    QTest::newRow("edited reference price")
        << int(Entry::EditWatch) << u"watchlist"_s << u"✅ Fiyat defteri kaydı güncellendi"_s;
    QTest::newRow("new custom item") << int(Entry::AddCustom) << u"custom_items"_s
                                     << u"✅ Özel item kataloğa eklendi"_s;
}

void TestShellSetup::entry_openers_save_through_the_service() {
    QFETCH(int, entry);
    QFETCH(QString, list);
    QFETCH(QString, message);
    // One record in each list before the window starts: the edits need something to work on, and
    // an added record must stand beside it.
    api->post(wire::paths::price_history(), {{u"item_name"_s, u"Eski"_s}, {u"buy_unit_coins"_s, M}});
    api->post(wire::paths::watchlist(), {{u"item_name"_s, u"Eski"_s}, {u"ref_buy_coins"_s, M}});
    make_window();
    uikit::MessageRecorder boxes;
    // One function serves all five openers by looking at the type of dialog it is given. A dialog
    // of another type is rejected, so the test cannot hang on it.
    DialogAnswer answer([](QDialog* d) {
        if (auto* p = qobject_cast<setupforms::PastPriceMemoryDialog*>(d)) {
            // The name is typed only into an empty field. When a record is edited the form already
            // shows "Eski", and that name has to stay.
            if (named<widgets::ItemSearchInput>(p, "item_search")->text().isEmpty())
                named<widgets::ItemSearchInput>(p, "item_search")->setText(u"Raptor"_s);
            named<widgets::PriceInput>(p, "price_buy")->edit()->setText(u"120"_s);
            p->_on_ok();
        } else if (auto* w = qobject_cast<setupforms::WatchlistDialog*>(d)) {
            // The comma is a decimal mark and the amount is in millions: "7,5" becomes 7,500,000
            // coins.
            named<widgets::PriceInput>(w, "price_sell")->edit()->setText(u"7,5"_s);
            w->_on_ok();
        } else if (auto* c = qobject_cast<setupforms::CustomItemDialog*>(d)) {
            named<QLineEdit>(c, "edt_name")->setText(u"Ejder Pulu"_s);
            c->_on_ok();
        } else {
            d->reject();
        }
    });
    // Copied before anything is saved, so the edit below starts from the old record and its id can
    // be compared later.
    const QVariantMap old_price = find_by(win->state, u"price_history"_s, u"item_name"_s, u"Eski"_s);
    const QVariantMap old_watch = find_by(win->state, u"watchlist"_s, u"item_name"_s, u"Eski"_s);
    switch (Entry(entry)) {
    case Entry::AddPrice:
        win->open_add_price_history();
        break;
    case Entry::EditPrice:
        win->open_edit_price_history(old_price);
        break;
    case Entry::AddWatch:
        // The form is opened with a name and a level already given; only a price is typed into it
        // afterwards.
        win->open_add_watchlist({{u"item_name"_s, u"Raptor"_s}, {u"upgrade_level"_s, u"+3"_s}});
        break;
    case Entry::EditWatch:
        win->open_edit_watchlist(old_watch);
        break;
    case Entry::AddCustom:
        win->open_add_custom_item();
        break;
    }
    QCOMPARE(boxes.boxes.size(), 0);
    // The window's copy must equal the service's in full, not only in the list that was changed.
    QCOMPARE(win->state, service->state());
    const QVariantList records = core::list(win->state, list);
    switch (Entry(entry)) {
    case Entry::AddPrice:
        // The record from the start plus the new one.
        QCOMPARE(records.size(), 2);
        QCOMPARE(core::integer(find_by(win->state, list, u"item_name"_s, u"Raptor"_s), u"buy_unit_coins"_s),
                 120 * M);
        break;
    case Entry::EditPrice:
        QCOMPARE(records.size(), 1);
        // The same id and an unchanged count show that the record was changed in place, not
        // replaced by another.
        QCOMPARE(core::integer(records.at(0).toMap(), u"id"_s), core::integer(old_price, u"id"_s));
        QCOMPARE(core::integer(records.at(0).toMap(), u"buy_unit_coins"_s), 120 * M);
        break;
    case Entry::AddWatch: {
        const QVariantMap rec = find_by(win->state, list, u"item_name"_s, u"Raptor"_s);
        // The level was never typed in the form, so it must have come through from the values
        // passed to the opener.
        QCOMPARE(core::text(rec, u"upgrade_level"_s), u"+3"_s);
        QCOMPARE(core::integer(rec, u"ref_sell_coins"_s), 7'500'000);
        break;
    }
    case Entry::EditWatch:
        QCOMPARE(records.size(), 1);
        // Only the sale price was typed, so the purchase price must keep its old value through the
        // edit.
        QCOMPARE(core::integer(records.at(0).toMap(), u"ref_buy_coins"_s), M);
        QCOMPARE(core::integer(records.at(0).toMap(), u"ref_sell_coins"_s), 7'500'000);
        break;
    case Entry::AddCustom:
        QCOMPARE(core::text(records.value(0).toMap(), u"name"_s), u"Ejder Pulu"_s);
        // Only a name was entered; the icon is what the form gives when nothing is chosen.
        QCOMPARE(core::text(records.value(0).toMap(), u"icon_type"_s), u"chest"_s);
        break;
    }
    // A record that is accepted closes the matter: the form is opened once and does not come back.
    QCOMPARE(answer.opened.size(), 1);
    QCOMPARE(answer.parents.at(0), static_cast<QWidget*>(win.get()));
    QCOMPARE(win->statusBar()->currentMessage(), message);
}

void TestShellSetup::refused_entry_reopens_as_typed_data() {
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("title");
    // An amount beyond what is kept is the form's own refusal; a note longer than any text the
    // service keeps reaches the service.
    QTest::newRow("archive note beyond any text") << int(Entry::AddPrice) << u"Fiyat Arşivi Hatası"_s;
    QTest::newRow("reference note beyond any text") << int(Entry::AddWatch) << u"Fiyat Defteri Hatası"_s;
}

// The service refuses the record: its message is shown and the same form opens again as it was
// left, until the user cancels; nothing is saved.
void TestShellSetup::refused_entry_reopens_as_typed() {
    QFETCH(int, entry);
    QFETCH(QString, title);
    make_window();
    // Taken from the service and not from the window, since it is the stored data that must not
    // change.
    const QVariantMap before = service->state();
    uikit::MessageRecorder boxes;
    QStringList seen_names;
    QStringList seen_prices;
    QStringList seen_notes;
    int runs = 0;
    const QString long_note(70'000, u'n');
    // Notes what each form shows before touching it. The first run fills in the fields and
    // confirms; the second sees what the refused form was opened with and cancels, which ends the
    // loop.
    DialogAnswer answer([&](QDialog* d) {
        ++runs;
        auto* p = qobject_cast<setupforms::PastPriceMemoryDialog*>(d);
        auto* w = qobject_cast<setupforms::WatchlistDialog*>(d);
        // The two forms use the same field names, so one path can fill either; only the type
        // differs.
        widgets::ItemSearchInput* search = p ? named<widgets::ItemSearchInput>(p, "item_search")
                                             : named<widgets::ItemSearchInput>(w, "item_search");
        widgets::PriceInput* price =
            p ? named<widgets::PriceInput>(p, "price_buy") : named<widgets::PriceInput>(w, "price_buy");
        QLineEdit* notes = p ? named<QLineEdit>(p, "edt_notes") : named<QLineEdit>(w, "edt_notes");
        seen_names.append(search->text());
        seen_prices.append(price->edit()->text());
        seen_notes.append(notes->text());
        if (runs == 1) {
            search->setText(u"Raptor"_s);
            price->edit()->setText(u"12"_s);
            notes->setText(long_note);
            if (p)
                p->_on_ok();
            else
                w->_on_ok();
        } else {
            d->reject();
        }
    });
    if (Entry(entry) == Entry::AddPrice)
        win->open_add_price_history();
    else
        win->open_add_watchlist();
    // One run for the refused entry and one for the form opened again; cancelling must not open a
    // third.
    QCOMPARE(runs, 2);
    // Name, price and note follow the same pattern: empty at first, then just as typed, with the
    // note at its full 70,000 characters.
    QCOMPARE(seen_names, (QStringList{QString(), u"Raptor"_s}));
    QCOMPARE(seen_prices, (QStringList{QString(), u"12"_s}));
    QCOMPARE(seen_notes, (QStringList{QString(), long_note}));
    // One refusal gives one box, and cancelling the second form adds none.
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.at(0).title, title);
    QVERIFY(!boxes.boxes.at(0).text.isEmpty());
    QCOMPARE(service->state(), before);
}

QTEST_MAIN(TestShellSetup)
#include "test_shell_setup.moc"
