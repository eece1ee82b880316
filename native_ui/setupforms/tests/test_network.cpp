// The network dialog: both views, and each action against a service double answering the shapes the
// LAN requests answer, and against the real data service where it answers.
#include "core/records.h"
#include "setupforms/network_dialog.h"
#include "support.h"
#include "testsupport/named.h"
#include "testsupport/service_app.h"
#include "wire/paths.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QtTest>

using namespace Qt::StringLiterals;
using testsupport::named;
using namespace setupforms;
using support::button;
using wire::Reply;
using wire::Request;

namespace {
// Drives the network dialog through its buttons, fields and methods, then checks the requests
// sent, the message boxes recorded and the state the dialog keeps. The info map handed to the
// constructor picks the view: with standalone_mode on, only the backup panel is built, otherwise
// the LAN panel. The record made here is the usual start for the LAN panel: a PC in auto mode,
// acting as host, with one address on port 8765. A test lays its own keys over it, gives the
// service double its answers, acts, and compares. One last test swaps the double for the real data
// service.
QVariantMap lan_info(const QVariantMap& extra = QVariantMap()) {
    QVariantMap info{{u"standalone_mode"_s, false},
                     {u"pc_id"_s, u"pc-1"_s},
                     {u"pc_name"_s, u"Salon"_s},
                     {u"bound_char"_s, u""_s},
                     {u"network_mode"_s, u"auto"_s},
                     {u"active_role"_s, u"host"_s},
                     {u"lan_ips"_s, QVariantList{u"192.168.1.5"_s}},
                     {u"http_port"_s, 8765}};
    // Insert replaces the value of a key already there, so extra wins over the base. It can add or
    // change keys but not remove them; a test that needs a missing key builds its map by hand.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        info.insert(it.key(), it.value());
    return info;
}

// One character is enough to tell the entries of the bound-character box apart: index 0 is the
// empty choice and index 1 is Ayşe.
const QVariantMap STATE{
    {u"merchant_chars"_s, QVariantList{QVariantMap{{u"name"_s, u"Ayşe"_s}, {u"server_name"_s, u"Atlas"_s}}}}};

// Only the texts are returned. A status row and a host row look alike here; what separates them is
// the Qt::UserRole data, which the tests read from the item itself.
QStringList rows(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out.append(list->item(i)->text());
    return out;
}

// Finds a group by the sign its title begins with, because the rest of the title can hold a count.
// An empty result means no such group was built.
QString group_title_with(const QDialog& d, const QString& start) {
    for (QGroupBox* g : d.findChildren<QGroupBox*>())
        if (g->title().startsWith(start)) return g->title();
    return QString();
}

// A double that answers each LAN request with the given body.
void answer_with(support::FakeDesk& fake, const QMap<QString, QVariantMap>& bodies) {
    // The bodies are captured by value because the function outlives this call. A path not listed
    // gets a 404 that names it, so an unexpected request shows up as an error. Calling answer_with
    // again replaces the whole set of answers, and the request method is not looked at.
    fake.service->answer = [bodies](const Request& r) {
        if (bodies.contains(r.path)) return Reply::json(bodies.value(r.path));
        return Reply::error(404, u"Endpoint bulunamadı: "_s + r.path);
    };
}
} // namespace

// Each test makes its own dialog and service, so no state passes from one to the next except the
// clipboard. Actions are started by clicking a button or by calling the dialog's underscored
// methods directly. The checks follow at once, without waiting for events, so they rely on a
// request being answered and its box recorded before the click or call returns. Making an action
// asynchronous would break these checks.
class NetworkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void backup_only_panel_has_no_lan_parts_and_escapes_the_folder_data() {
        QTest::addColumn<QString>("data_dir");
        // The angle brackets show whether the folder is escaped: unescaped, rich text would take
        // <veri> for a tag and not display it.
        QTest::newRow("with a data folder") << u"/home/oyuncu/<veri>"_s;
        QTest::newRow("without a data folder") << QString();
    }
    // Walks through the backup-only panel in one go: which parts exist, the folder line, then
    // backup, folder, reset and close in turn. The same dialog serves for the whole walk, so the
    // counts of boxes and requests build up along the way.
    void backup_only_panel_has_no_lan_parts_and_escapes_the_folder() {
        QFETCH(QString, data_dir);
        support::FakeDesk fake;
        answer_with(fake, {{u"/api/backup-now"_s, {{u"ok"_s, true}}},
                           {u"/api/system/open-folder"_s, {{u"ok"_s, true}}}});
        // Records the title and text of each box shown, so it has to exist before the first click
        // that can show one.
        uikit::MessageRecorder boxes;
        int resets = 0;
        NetworkSystemDialog d(nullptr, fake.api(), STATE,
                              {{u"standalone_mode"_s, true}, {u"data_dir"_s, data_dir}}, {},
                              [&resets] { ++resets; });
        QCOMPARE(d.windowTitle(), u"💾 Yerel Veritabanı & Yedekleme"_s);
        // A null result means the LAN widgets were not built at all, which is stricter than
        // finding them hidden.
        QVERIFY(!d.findChild<QLineEdit*>(u"edt_pc"_s) && !d.findChild<QComboBox*>(u"cmb_mode"_s) &&
                !d.findChild<QListWidget*>(u"lst_discovered"_s) &&
                !d.findChild<QListWidget*>(u"lst_peers"_s));
        QString folder_line;
        for (QLabel* l : d.findChildren<QLabel*>())
            if (l->text().startsWith(u"📂"_s)) folder_line = l->text();
        // Without a folder the line is left out entirely, not shown with an empty path.
        if (data_dir.isEmpty())
            QCOMPARE(folder_line, QString());
        else
            QCOMPARE(folder_line, u"📂 Veri Klasörü: <code>/home/oyuncu/&lt;veri&gt;</code>"_s);

        button(&d, u"💾 Şimdi Yedek Al (.DB)"_s)->click();
        QCOMPARE(boxes.last()->title, u"Yedek Alındı"_s);
        // The answer carried no backup_path, so the box names yedekler/ instead. The clipboard
        // test below covers an answer that has a path.
        QCOMPARE(boxes.last()->text, u"Yedek kaydedildi:\nyedekler/"_s);
        button(&d, u"📂 Klasörü Aç"_s)->click();
        QCOMPARE(fake.service->to(u"/api/system/open-folder"_s).size(), 1);
        QCOMPARE(boxes.boxes.size(), 1); // an opened folder shows nothing
        d.show();
        button(&d, u"🧹 Verileri Sıfırla..."_s)->click();
        // The dialog does not reset data itself: it calls the callback once and closes as
        // rejected.
        QCOMPARE(resets, 1);
        QCOMPARE(d.result(), int(QDialog::Rejected));
        // The reset click closed the dialog, so it is shown again before the close button gets its
        // turn.
        d.show();
        button(&d, u"Kapat"_s)->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        // The close button accepts the dialog although nothing changed, so a caller has to ask
        // changed_state() and not rely on the result alone.
        QVERIFY(!d.changed_state());
    }

    // Two dialogs are compared: one with a full record, where stored values must reach the
    // widgets, and one with almost no record, where the fallbacks must appear.
    void lan_panel_starts_from_the_stored_values_and_missing_flags_on() {
        const QVariantMap info = lan_info({{u"pc_name"_s, u"Ev PC"_s},
                                           {u"bound_char"_s, u"Eski Çar"_s},
                                           {u"keep_running_in_tray"_s, true},
                                           {u"lan_ips"_s, QVariantList{u"192.168.1.5"_s, u"10.0.0.7"_s}},
                                           {u"http_port"_s, 9001},
                                           {u"master_url"_s, u"http://192.168.1.9:8765"_s},
                                           {u"host_address"_s, u"192.168.1.1"_s}});
        // The LAN panel can be built without a service as long as no action is started; the
        // constructor only reads the maps it is given.
        NetworkSystemDialog d(nullptr, nullptr, STATE, info, {});
        QCOMPARE(d.windowTitle(), u"🌐 Çoklu PC Ağı (LAN) & Sistem Kontrol Paneli"_s);
        QCOMPARE(named<QLineEdit>(&d, "edt_pc")->text(), u"Ev PC"_s);
        QVERIFY(named<QCheckBox>(&d, "chk_auto_char")->isChecked()); // missing flag: on
        QVERIFY(named<QCheckBox>(&d, "chk_tray")->isChecked());
        // A bound character that no longer exists is kept as the last entry, selected.
        QCOMPARE(named<QComboBox>(&d, "cmb_bound_char")->count(), 3);
        // The three entries are the empty choice, Ayşe from the state and the stored Eski Çar
        // added at the end, hence index 2. Dropping the unknown name would make a later save clear
        // the binding.
        QCOMPARE(named<QComboBox>(&d, "cmb_bound_char")->currentIndex(), 2);
        QCOMPARE(named<QComboBox>(&d, "cmb_bound_char")->currentData().toString(), u"Eski Çar"_s);
        // The record has no udp_port and no listen_address, so the line falls back to UDP 18765
        // and lists both addresses.
        QCOMPARE(
            named<QLabel>(&d, "lbl_lan_url")->text(),
            u"Bu PC Ağ Adresi: <b>http://192.168.1.5:9001 • http://10.0.0.7:9001</b> (TCP 9001 / UDP 18765)"_s);
        // The line shows two addresses, but only the first one is offered for copying.
        QCOMPARE(d.copy_url(), u"http://192.168.1.5:9001"_s);
        QCOMPARE(named<QLineEdit>(&d, "edt_host")->text(),
                 u"http://192.168.1.9:8765"_s); // the master wins over the saved address
        QCOMPARE(named<QLineEdit>(&d, "edt_pin")->echoMode(), QLineEdit::Password);
        // The PIN field starts empty and masked. Whether a PIN is stored is told only by the
        // placeholder, and a field left empty means the stored PIN is kept.
        QCOMPARE(named<QLineEdit>(&d, "edt_pin")->text(), QString());
        QCOMPARE(named<QListWidget>(&d, "lst_discovered")->count(), 0);
        QCOMPARE(named<QListWidget>(&d, "lst_discovered")->maximumHeight(), 95);
        QCOMPARE(named<QListWidget>(&d, "lst_peers")->maximumHeight(), 90);
        // "&" in a group title shows as written, not as a shortcut mark.
        QCOMPARE(group_title_with(d, u"🖥️"_s),
                 u"🖥️ Bu Bilgisayarın Kimliği && Aktif Pazar Çarı"_s);

        // With nothing but an empty address list, the panel must supply the name Pazar-PC, the
        // ports 8765 and 18765 and a dash for the address, and have nothing to copy.
        NetworkSystemDialog bare(nullptr, nullptr, STATE, {{u"lan_ips"_s, QVariantList()}}, {});
        QCOMPARE(named<QLabel>(&bare, "lbl_lan_url")->text(),
                 u"Bu PC Ağ Adresi: <b>—</b> (TCP 8765 / UDP 18765)"_s);
        QCOMPARE(bare.copy_url(), QString());
        QCOMPARE(named<QLineEdit>(&bare, "edt_pc")->text(), u"Pazar-PC"_s);
        QCOMPARE(named<QLineEdit>(&bare, "edt_host")->text(), QString());
        QCOMPARE(named<QComboBox>(&bare, "cmb_bound_char")->currentIndex(), 0);
        QCOMPARE(named<QComboBox>(&bare, "cmb_bound_char")->currentData().toString(), QString());
        // The two check boxes treat a missing flag differently: the tray one is off, while opening
        // the bound character, checked above, is on.
        QVERIFY(!named<QCheckBox>(&bare, "chk_tray")->isChecked());
    }

    // The address line shows the ports the service uses and only what other PCs can reach: nothing
    // while it listens on this PC only (TOLVANE_BIND=127.0.0.1), one address when bound to one.
    void address_line_tells_what_is_reachable_data() {
        QTest::addColumn<QVariantMap>("extra");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("copied");
        const QString two = u"http://192.168.1.5:9001 • http://10.0.0.7:9001"_s;
        QTest::newRow("all addresses, other ports")
            << QVariantMap{{u"listen_address"_s, u"0.0.0.0"_s},
                           {u"lan_reachable"_s, true},
                           {u"udp_port"_s, 19000}}
            << u"Bu PC Ağ Adresi: <b>"_s + two + u"</b> (TCP 9001 / UDP 19000)"_s
            << u"http://192.168.1.5:9001"_s;
        // The record still lists two addresses, but lan_reachable is false, so neither is shown or
        // copied. The line names the listening address and port instead.
        QTest::newRow("this PC only")
            << QVariantMap{{u"listen_address"_s, u"127.0.0.1"_s},
                           {u"lan_reachable"_s, false},
                           {u"udp_port"_s, 18765}}
            << u"Bu PC Ağ Adresi: <b>—</b> (veri servisi yalnızca bu bilgisayarda dinliyor: 127.0.0.1:9001; "
               u"diğer PC'ler bağlanamaz)"_s
            << QString();
        // Both addresses are in the record, yet only the one the service is bound to may appear;
        // the other would not answer.
        QTest::newRow("one address")
            << QVariantMap{{u"listen_address"_s, u"10.0.0.7"_s},
                           {u"lan_reachable"_s, true},
                           {u"udp_port"_s, 18765}}
            << u"Bu PC Ağ Adresi: <b>http://10.0.0.7:9001</b> (TCP 9001 / UDP 18765)"_s
            << u"http://10.0.0.7:9001"_s;
    }
    void address_line_tells_what_is_reachable() {
        QFETCH(QVariantMap, extra);
        QFETCH(QString, line);
        QFETCH(QString, copied);
        // The common base has two addresses on port 9001, and each row lays its listening address,
        // reachability and UDP port over it.
        QVariantMap info =
            lan_info({{u"lan_ips"_s, QVariantList{u"192.168.1.5"_s, u"10.0.0.7"_s}}, {u"http_port"_s, 9001}});
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            info.insert(it.key(), it.value());
        NetworkSystemDialog d(nullptr, nullptr, STATE, info, {});
        QCOMPARE(named<QLabel>(&d, "lbl_lan_url")->text(), line);
        QCOMPARE(d.copy_url(), copied);
    }

    // A missing mode and an unknown one end differently: missing selects host, while a value that
    // is not among the three choices shows auto, the first entry.
    void network_mode_choice_starts_on_the_stored_mode_or_host_data() {
        QTest::addColumn<QVariant>("mode");
        QTest::addColumn<QString>("current");
        QTest::newRow("missing") << QVariant() << u"host"_s;
        QTest::newRow("client") << QVariant(u"client"_s) << u"client"_s;
        QTest::newRow("auto") << QVariant(u"auto"_s) << u"auto"_s;
        QTest::newRow("unknown value") << QVariant(u"mesh"_s) << u"auto"_s;
    }
    void network_mode_choice_starts_on_the_stored_mode_or_host() {
        QFETCH(QVariant, mode);
        QFETCH(QString, current);
        QVariantMap info;
        // The map starts empty because lan_info() always carries a network_mode; only this way can
        // the key be missing.
        if (mode.isValid()) info.insert(u"network_mode"_s, mode);
        NetworkSystemDialog d(nullptr, nullptr, {}, info, {});
        QCOMPARE(named<QComboBox>(&d, "cmb_mode")->count(), 3);
        QCOMPARE(named<QComboBox>(&d, "cmb_mode")->itemData(0).toString(), u"auto"_s);
        QCOMPARE(named<QComboBox>(&d, "cmb_mode")->currentData().toString(), current);
    }

    void without_a_pin_the_panel_warns_that_nothing_is_shared_data() {
        QTest::addColumn<bool>("pin_set");
        QTest::newRow("PIN set") << true;
        QTest::newRow("no PIN") << false;
    }
    // Covers the two sides of lan_pin_set together: the placeholder, the warning label and the
    // check box for removing the PIN.
    void without_a_pin_the_panel_warns_that_nothing_is_shared() {
        QFETCH(bool, pin_set);
        NetworkSystemDialog d(nullptr, nullptr, {}, lan_info({{u"lan_pin_set"_s, pin_set}}), {});
        // The dialog must be shown first, since isVisible() is false for a child whose window is
        // not on screen.
        d.show();
        QCOMPARE(named<QLineEdit>(&d, "edt_pin")->placeholderText(),
                 pin_set ? u"🔐 PIN ayarlı (değiştirmek için yeni PIN yaz)"_s
                         : u"Ağ PIN (paylaşım için gerekli)"_s);
        // Without a PIN nothing is shared, and the panel says so.
        QCOMPARE(d.findChild<QLabel*>(u"lbl_pin_note"_s) != nullptr, !pin_set);
        // The warning label is created only when no PIN is set, so looking it up in the other row
        // would find nothing.
        if (!pin_set) {
            QVERIFY(named<QLabel>(&d, "lbl_pin_note")->isVisible());
            QVERIFY(named<QLabel>(&d, "lbl_pin_note")
                        ->text()
                        .contains(u"PIN belirlenene kadar bu bilgisayar diğer PC'lere veri sunmaz"_s));
        }
        // Unlike the warning label, this check box exists in both rows. Without a PIN it is
        // hidden, unchecked and kept out of the grid, so code that reads it needs no null check.
        QVERIFY(named<QCheckBox>(&d, "chk_clear_pin"));
        QVERIFY(!named<QCheckBox>(&d, "chk_clear_pin")->isChecked());
        QCOMPARE(named<QCheckBox>(&d, "chk_clear_pin")->isVisible(), pin_set);
        // Reaches the grid by position: it must be the second item in the layout of the widget
        // that holds the PIN field. Moving it breaks this lookup, and the check below then stops
        // the test.
        auto* grid = qobject_cast<QGridLayout*>(
            named<QLineEdit>(&d, "edt_pin")->parentWidget()->layout()->itemAt(1)->layout());
        QVERIFY(grid);
        // indexOf() gives -1 for a widget that is not in the layout, so the sign of the index
        // tells whether the box was placed.
        const int at = grid->indexOf(named<QCheckBox>(&d, "chk_clear_pin"));
        QCOMPARE(at >= 0, pin_set);
        if (pin_set) {
            int row = -1, col = -1, rs = 0, cs = 0;
            grid->getItemPosition(at, &row, &col, &rs, &cs);
            // The expected values are row 2, column 2 and a span of two columns. The row span is
            // fetched because the call needs a place for it, but it is not compared.
            QCOMPARE(QList<int>({row, col, cs}), QList<int>({2, 2, 2}));
        }
    }

    void online_pcs_title_counts_this_pc_and_lists_the_others() {
        NetworkSystemDialog none(nullptr, nullptr, {}, lan_info(), {});
        // With no peers known the title still says 1 PC, since this PC is online itself.
        QCOMPARE(group_title_with(none, u"👥"_s), u"👥 Çevrimiçi Bilgisayarlar (1 PC)"_s);
        QCOMPARE(named<QListWidget>(&none, "lst_peers")->count(), 0);
        // The list includes this PC, marked by is_self, so three entries give a count of 3 and not
        // 4. The empty record at the end must still get a row and be counted.
        const QVariantList peers{QVariantMap{{u"pc_name"_s, u"Salon"_s},
                                             {u"role"_s, u"host"_s},
                                             {u"is_self"_s, true},
                                             {u"ip"_s, u"192.168.1.5"_s},
                                             {u"bound_char"_s, u"Ayşe"_s}},
                                 QVariantMap{{u"pc_name"_s, u"Yatak Odası"_s},
                                             {u"role"_s, u"client"_s},
                                             {u"ip"_s, u"192.168.1.6"_s}},
                                 QVariantMap()};
        NetworkSystemDialog three(nullptr, nullptr, {}, lan_info(), peers);
        QCOMPARE(group_title_with(three, u"👥"_s), u"👥 Çevrimiçi Bilgisayarlar (3 PC)"_s);
        QCOMPARE(rows(named<QListWidget>(&three, "lst_peers")),
                 (QStringList{u"🟢 Salon (Bu PC)  [Ana Sunucu]  IP: 192.168.1.5 • 👤 Ayşe"_s,
                              u"🟢 Yatak Odası  [İstemci PC]  IP: 192.168.1.6"_s,
                              u"🟢 ?  [İstemci PC]  IP: —"_s}));
        // Peer rows carry no address data, unlike the rows of hosts found by a scan.
        QVERIFY(!named<QListWidget>(&three, "lst_peers")->item(0)->data(Qt::UserRole).isValid());
    }

    // Saves from three dialogs over one service: an answer with a new summary, one with an empty
    // summary and a failed request. The list of seen requests grows across them, which is why the
    // second part looks at the last entry.
    void saving_this_pc_posts_once_and_takes_the_answer() {
        support::FakeDesk fake;
        const QVariantMap fresh = lan_info({{u"pc_name"_s, u"Pazar-PC"_s}});
        answer_with(fake, {{u"/api/local/config"_s, {{u"local"_s, fresh}}}});
        uikit::MessageRecorder boxes;
        NetworkSystemDialog d(nullptr, fake.api(), STATE, lan_info(), {});
        // The spaces trace the name rule through the dialog: the field keeps them, but the request
        // carries Pazar-PC.
        named<QLineEdit>(&d, "edt_pc")->setText(u"   "_s);
        named<QCheckBox>(&d, "chk_auto_char")->setChecked(false);
        named<QCheckBox>(&d, "chk_tray")->setChecked(true);
        button(&d, u"💾 Bu PC Ayarlarını Kaydet"_s)->click();
        QCOMPARE(fake.service->to(u"/api/local/config"_s).size(), 1);
        const Request sent = fake.service->seen.at(0);
        QCOMPARE(sent.method, u"POST"_s);
        // Compared as a plain map, so this covers keys and values but not their order.
        QCOMPARE(sent.body.toMap(), (QVariantMap{{u"pc_name"_s, u"Pazar-PC"_s},
                                                 {u"bound_char"_s, u""_s},
                                                 {u"auto_open_bound_char"_s, false},
                                                 {u"keep_running_in_tray"_s, true}}));
        // The summary in the answer replaces the dialog's own record as a whole.
        QCOMPARE(d.local_info(), fresh);
        QVERIFY(d.changed_state());
        QCOMPARE(boxes.last()->title, u"Kaydedildi"_s);
        QCOMPARE(boxes.last()->text, u"Bu bilgisayarın ağ ve çar ayarları kaydedildi."_s);
        QCOMPARE(named<QLineEdit>(&d, "edt_pc")->text(), u"   "_s); // the widgets are not refilled

        // An answer without a summary keeps the old one and still counts as saved.
        answer_with(fake, {{u"/api/local/config"_s, {{u"local"_s, QVariantMap()}}}});
        NetworkSystemDialog keep(nullptr, fake.api(), STATE, lan_info(), {});
        // Index 1 is Ayşe, the only character in the state; the request must carry the entry's
        // data.
        named<QComboBox>(&keep, "cmb_bound_char")->setCurrentIndex(1);
        keep._save_local_pc();
        QCOMPARE(fake.service->seen.last().body.toMap().value(u"bound_char"_s).toString(), u"Ayşe"_s);
        QCOMPARE(keep.local_info(), lan_info());
        QVERIFY(keep.changed_state());
        QCOMPARE(boxes.last()->title, u"Kaydedildi"_s);

        // A failed save shows the service's own words and leaves both the record and the changed
        // flag as they were, so the caller does not reload for nothing.
        fake.service->answer = [](const Request&) {
            return Reply::error(500, u"Ayar dosyası yazılamadı."_s);
        };
        NetworkSystemDialog fail(nullptr, fake.api(), STATE, lan_info(), {});
        fail._save_local_pc();
        QCOMPARE(boxes.last()->title, u"Hata"_s);
        QCOMPARE(boxes.last()->text, u"Ayar dosyası yazılamadı."_s);
        QVERIFY(!fail.changed_state());
        QCOMPARE(fail.local_info(), lan_info());
    }

    // Each row gives a status and a body for the scan request and the rows the list must end with.
    // An empty result and an error are told in a row of the list too.
    void scan_shows_a_status_row_while_listening_then_the_hosts_found_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QVariantMap>("answer");
        QTest::addColumn<QStringList>("expected");
        const QVariantList hosts{
            QVariantMap{
                {u"pc_name"_s, u"Salon"_s}, {u"url"_s, u"http://192.168.1.5:8765"_s}, {u"peers_count"_s, 2}},
            QVariantMap{{u"pc_name"_s, u"Ofis"_s}, {u"url"_s, u"http://192.168.1.8:8765"_s}}};
        const QString none =
            u"Ağda başka aktif Ana Sunucu bulunamadı (diğer PC'lerde programı açıp tekrar tara)."_s;
        QTest::newRow("two hosts")
            << 200 << QVariantMap{{u"hosts"_s, hosts}}
            << QStringList{u"🏠 Salon — http://192.168.1.5:8765 (2 PC) [Bağlanmak için çift tıkla]"_s,
                           u"🏠 Ofis — http://192.168.1.8:8765 (1 PC) [Bağlanmak için çift tıkla]"_s};
        QTest::newRow("no hosts key") << 200 << QVariantMap() << QStringList{none};
        QTest::newRow("empty list") << 200 << QVariantMap{{u"hosts"_s, QVariantList()}} << QStringList{none};
        // The double sends this body with status 503, and the text under error must follow the
        // Tarama hatası prefix.
        QTest::newRow("request fails") << 503 << QVariantMap{{u"error"_s, u"Ağ kapalı."_s}}
                                       << QStringList{u"Tarama hatası: Ağ kapalı."_s};
        // The first entry is a good host, yet the list ends with the error row alone: one
        // unreadable entry drops the whole answer and leaves no partial list.
        QTest::newRow("an entry that is no record")
            << 200 << QVariantMap{{u"hosts"_s, QVariantList{hosts.at(0), u"çöp"_s}}}
            << QStringList{u"Tarama hatası: Servisten okunamayan bir sunucu kaydı geldi."_s};
    }
    void scan_shows_a_status_row_while_listening_then_the_hosts_found() {
        QFETCH(int, status);
        QFETCH(QVariantMap, answer);
        QFETCH(QStringList, expected);
        support::FakeDesk fake;
        QStringList seen_during;
        // The dialog has to exist before the answer is set, because the answer reads its list
        // through a reference. Building it sends no request, as the count of one after the click
        // confirms.
        NetworkSystemDialog d(nullptr, fake.api(), {}, lan_info(), {});
        // The status row can be seen only while the request is being answered, since the result
        // replaces it before click() returns. The list is therefore copied from inside the answer.
        fake.service->answer = [&](const Request& r) {
            seen_during = rows(
                named<QListWidget>(&d, "lst_discovered")); // the status row is up while the service listens
            return r.path == u"/api/local/discover"_s ? Reply::json(answer, status)
                                                      : Reply::error(404, u"yok"_s);
        };
        // A leftover row from an earlier scan: it must be gone by the time the request arrives, so
        // seen_during holds the status row alone.
        named<QListWidget>(&d, "lst_discovered")->addItem(u"önceki tarama"_s);
        uikit::MessageRecorder boxes;
        button(&d, u"🔍 Ağı Tara"_s)->click();
        QCOMPARE(fake.service->seen.size(), 1);
        QCOMPARE(fake.service->seen.at(0).method, u"GET"_s);
        QCOMPARE(seen_during, QStringList{u"🔍 Yerel ağ taranıyor..."_s});
        QCOMPARE(rows(named<QListWidget>(&d, "lst_discovered")), expected);
        // Scan failures stay in the list and open no box.
        QCOMPARE(boxes.boxes.size(), 0);
        // Only the row with two hosts ends with two entries; the guard keeps item(1) from being
        // read where it does not exist. The URL kept in the item is what a double click connects
        // to.
        if (status == 200 && expected.size() == 2)
            QCOMPARE(named<QListWidget>(&d, "lst_discovered")->item(1)->data(Qt::UserRole).toString(),
                     u"http://192.168.1.8:8765"_s);
    }

    // Tries a row without an address first, then a real host, and follows the join from the
    // request to the closed dialog.
    void double_click_joins_a_host() {
        support::FakeDesk fake;
        const QVariantMap joined =
            lan_info({{u"active_role"_s, u"client"_s}, {u"master_url"_s, u"http://192.168.1.8:8765"_s}});
        answer_with(fake,
                    {{u"/api/local/connect"_s,
                      {{u"ok"_s, true}, {u"local"_s, joined}, {u"message"_s, u"Ana Sunucuya bağlandı."_s}}}});
        uikit::MessageRecorder boxes;
        NetworkSystemDialog d(nullptr, fake.api(), {}, lan_info(), {});
        // A status row has no Qt::UserRole data, and that is how the dialog knows there is nothing
        // to join. The request count, the address field and the mode must stay untouched.
        named<QListWidget>(&d, "lst_discovered")->addItem(u"🔍 Yerel ağ taranıyor..."_s);
        d._connect_discovered(named<QListWidget>(&d, "lst_discovered")->item(0)); // a status row does nothing
        QCOMPARE(fake.service->seen.size(), 0);
        QCOMPARE(named<QLineEdit>(&d, "edt_host")->text(), QString());
        QCOMPARE(named<QComboBox>(&d, "cmb_mode")->currentData().toString(), u"auto"_s);

        // addItem() hands the item to the list, which deletes it, so the test must not.
        auto* host = new QListWidgetItem(u"🏠 Ofis"_s);
        host->setData(Qt::UserRole, u"http://192.168.1.8:8765"_s);
        named<QListWidget>(&d, "lst_discovered")->addItem(host);
        named<QLineEdit>(&d, "edt_pin")->setText(u" 2468 "_s);
        // Emitting the signal by hand tests the connection to the dialog without needing a mouse
        // position or a visible list.
        Q_EMIT named<QListWidget>(&d, "lst_discovered")->itemDoubleClicked(host);
        QCOMPARE(fake.service->to(u"/api/local/connect"_s).size(), 1);
        // The mode goes out as client although the box stood on auto, and the PIN loses its
        // spaces: joining a found host uses the typed PIN but sets the mode itself.
        QCOMPARE(fake.service->seen.at(0).body.toMap(),
                 (QVariantMap{{u"mode"_s, u"client"_s},
                              {u"host_address"_s, u"http://192.168.1.8:8765"_s},
                              {u"lan_pin"_s, u"2468"_s}}));
        QCOMPARE(named<QLineEdit>(&d, "edt_host")->text(), u"http://192.168.1.8:8765"_s);
        // The new record from the answer is taken over, and the dialog then closes as accepted.
        QCOMPARE(d.local_info(), joined);
        QVERIFY(d.changed_state());
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(boxes.last()->title, u"Ağ Güncellendi"_s);
        QCOMPARE(boxes.last()->text, u"Ana Sunucuya bağlandı."_s);
        for (const auto& b : boxes.boxes)
            QVERIFY(!b.text.contains(u"2468"_s)); // the PIN is shown nowhere
    }

    // The rows cover three endings: the service refuses with ok false, it agrees, or the request
    // itself fails. The last has a box title of its own.
    void apply_mode_sends_the_choice_and_tells_each_refusal_in_a_box_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QVariantMap>("answer");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("refused without words")
            << 200 << QVariantMap{{u"ok"_s, false}} << u"Bağlantı Kurulamadı"_s << u"Hata"_s << false;
        // For a refusal the text is sought in order: message, then error, then the word Hata. An
        // empty message counts as none, so PIN hatalı is shown here.
        QTest::newRow("refused with an error")
            << 200 << QVariantMap{{u"ok"_s, false}, {u"message"_s, u""_s}, {u"error"_s, u"PIN hatalı"_s}}
            << u"Bağlantı Kurulamadı"_s << u"PIN hatalı"_s << false;
        QTest::newRow("refused with a message")
            << 200 << QVariantMap{{u"ok"_s, false}, {u"message"_s, u"Ulaşılamadı"_s}, {u"error"_s, u"x"_s}}
            << u"Bağlantı Kurulamadı"_s << u"Ulaşılamadı"_s << false;
        QTest::newRow("done without a message") << 200 << QVariantMap{{u"ok"_s, true}} << u"Ağ Güncellendi"_s
                                                << u"Ağ modu güncellendi."_s << true;
        // On success only a missing message gets the standard sentence; an empty one is shown as
        // it is, unlike in a refusal.
        QTest::newRow("done with an empty message")
            << 200 << QVariantMap{{u"ok"_s, true}, {u"message"_s, u""_s}} << u"Ağ Güncellendi"_s << QString()
            << true;
        QTest::newRow("request fails") << 500 << QVariantMap{{u"error"_s, u"Servis kapalı."_s}}
                                       << u"Bağlantı Hatası"_s << u"Servis kapalı."_s << false;
    }
    void apply_mode_sends_the_choice_and_tells_each_refusal_in_a_box() {
        QFETCH(int, status);
        QFETCH(QVariantMap, answer);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        support::FakeDesk fake;
        // This double answers alike on whatever path, so the path of the first request is compared
        // separately below.
        fake.service->answer = [=](const Request&) { return Reply::json(answer, status); };
        uikit::MessageRecorder boxes;
        NetworkSystemDialog d(nullptr, fake.api(), {}, lan_info({{u"lan_pin_set"_s, true}}), {});
        // The entry is found by its data, so the test does not depend on the order or the wording
        // of the choices.
        named<QComboBox>(&d, "cmb_mode")
            ->setCurrentIndex(named<QComboBox>(&d, "cmb_mode")->findData(u"host"_s));
        named<QLineEdit>(&d, "edt_pin")->setText(u"1357"_s);
        named<QCheckBox>(&d, "chk_clear_pin")->setChecked(true); // removal wins over the typed PIN
        button(&d, u"🔗 Uygula / Bağlan"_s)->click();
        QCOMPARE(fake.service->seen.at(0).path, u"/api/local/connect"_s);
        // An empty address still goes out in host mode. The PIN is the empty text and not 1357,
        // since an empty lan_pin is what asks for removal.
        QCOMPARE(fake.service->seen.at(0).body.toMap(),
                 (QVariantMap{{u"mode"_s, u"host"_s}, {u"host_address"_s, u""_s}, {u"lan_pin"_s, u""_s}}));
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes.at(0).title, title);
        QCOMPARE(boxes.boxes.at(0).text, text);
        // Acceptance and the changed flag move together here: a refusal or a failure leaves the
        // dialog open for another try and reports no change.
        QCOMPARE(d.result() == QDialog::Accepted, accepted);
        QCOMPARE(d.changed_state(), accepted);
        // None of the answers has a local record, so the old one must stay even after a success.
        QCOMPARE(d.local_info(), lan_info({{u"lan_pin_set"_s, true}})); // no summary came back
        // The typed PIN is left in the field, so after a refusal it need not be typed again.
        QCOMPARE(named<QLineEdit>(&d, "edt_pin")->text(), u"1357"_s);
    }

    // Takes the panel's small actions in turn: copying, backup, opening the folder and reset.
    // Apart from reset, none of them may close the dialog as accepted.
    void copy_puts_the_address_on_the_clipboard_only_when_there_is_one() {
        support::FakeDesk fake;
        uikit::MessageRecorder boxes;
        NetworkSystemDialog d(nullptr, fake.api(), {}, lan_info(), {});
        // A known text is put on the clipboard first, so that an unwanted write by the empty copy
        // below would show.
        QGuiApplication::clipboard()->setText(u"önceki"_s);
        d._copy_text(QString());
        QCOMPARE(QGuiApplication::clipboard()->text(), u"önceki"_s);
        QCOMPARE(boxes.boxes.size(), 0);
        button(&d, u"📋 Adresi Kopyala"_s)->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), u"http://192.168.1.5:8765"_s);
        QCOMPARE(boxes.last()->title, u"Kopyalandı"_s);
        QCOMPARE(boxes.last()->text, u"Adres panoya kopyalandı:\nhttp://192.168.1.5:8765"_s);

        // The backup answer has a path but no ok key, and the path alone is enough for the success
        // text. The folder answer arrives as a normal reply with ok false, so the refusal has to
        // be read from its body.
        answer_with(fake,
                    {{u"/api/backup-now"_s, {{u"backup_path"_s, u"/veri/yedekler/y.db"_s}}},
                     {u"/api/system/open-folder"_s,
                      {{u"ok"_s, false}, {u"message"_s, u"Klasör açılamadı (masaüstü yok): /veri"_s}}}});
        button(&d, u"💾 Yedek Al (.DB)"_s)->click();
        QCOMPARE(boxes.last()->text, u"Yedek kaydedildi:\n/veri/yedekler/y.db"_s);
        // A folder the service could not open is said so.
        button(&d, u"📂 Veritabanı Klasörünü Aç"_s)->click();
        QCOMPARE(boxes.last()->title, u"Hata"_s);
        QCOMPARE(boxes.last()->text, u"Klasör açılamadı (masaüstü yok): /veri"_s);
        fake.service->answer = [](const Request&) { return Reply::error(500, u"Kapalı."_s); };
        // The count before the two failing calls is the index of the first new box, so each call
        // is matched with its own error.
        const int before = boxes.boxes.size();
        d._backup_now();
        d._open_folder();
        QCOMPARE(boxes.boxes.size(), before + 2);
        QCOMPARE(boxes.boxes.at(before).title, u"Hata"_s);
        QCOMPARE(boxes.boxes.at(before + 1).title, u"Hata"_s);
        QVERIFY(d.result() != QDialog::Accepted);

        d.show();
        button(&d, u"🧹 Verileri Sıfırla..."_s)->click(); // no callback: only closes
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }

    // The real data service runs alone: the backup-only view, a real backup, and the LAN panel's
    // requests answered as that service answers them.
    void panel_against_the_real_service_names_its_own_database_file() {
        // Starts the real data service, so the answers below show what it sends and not what a
        // double was told to say.
        testsupport::ServiceApp app;
        // A failed start ends the test here with the service's own error, since QVERIFY2 returns
        // from the function and the calls below need a running service.
        QVERIFY2(app.ok(), qPrintable(app.open_error()));
        // The record comes from the service itself and is what makes the first dialog the
        // backup-only panel, as the missing name field confirms.
        const QVariantMap info = core::map(app.desk()->get(wire::paths::local_config()), u"local"_s);
        uikit::MessageRecorder boxes;
        NetworkSystemDialog alone(&app.window, app.api, app.state, info, {});
        QVERIFY(!alone.findChild<QLineEdit*>(u"edt_pc"_s));
        // The database it names is the service's own file; no backup is promised that is not made.
        QString intro;
        for (QLabel* l : alone.findChildren<QLabel*>())
            if (l->text().startsWith(u"🏠"_s)) intro = l->text();
        // The expected name is taken from db_path in the service's state, cut down to the file
        // name, so the folder is not part of this text.
        QVERIFY(intro.contains(u"(<code>"_s + QFileInfo(core::text(app.state, u"db_path"_s)).fileName() +
                               u"</code>)"_s));
        QVERIFY(!intro.contains(u"her gün"_s));
        button(&alone, u"💾 Şimdi Yedek Al (.DB)"_s)->click();
        const QString prefix = u"Yedek kaydedildi:\n"_s;
        QVERIFY(boxes.last()->text.startsWith(prefix));
        // The path is what follows the fixed prefix in the box. Checking that the file is there
        // proves that a backup was written, not just reported.
        QVERIFY(QFileInfo(boxes.last()->text.mid(prefix.size())).isFile());

        // The hand-made record replaces the service's own here, so the LAN panel is built although
        // this service has no LAN runtime behind it.
        NetworkSystemDialog panel(&app.window, app.api, app.state, lan_info(), {});
        // A service without the LAN runtime keeps no LAN settings and says so.
        const QVariantMap shown = panel.local_info();
        // The service refuses to save, and the panel must keep the record it had, which is
        // compared with the copy taken just before.
        panel._save_local_pc();
        QCOMPARE(boxes.last()->title, u"Hata"_s);
        QVERIFY(boxes.last()->text.contains(u"kaydedilmedi"_s));
        QVERIFY(!panel.changed_state());
        QCOMPARE(panel.local_info(), shown);
        named<QComboBox>(&panel, "cmb_mode")
            ->setCurrentIndex(named<QComboBox>(&panel, "cmb_mode")->findData(u"client"_s));
        // Joining another PC needs the LAN runtime, so this must end in a refusal. Its wording is
        // left open: only the title and a text that is not empty are checked.
        named<QLineEdit>(&panel, "edt_host")->setText(u"192.168.1.42:8765"_s);
        panel._apply_mode();
        QCOMPARE(boxes.last()->title, u"Bağlantı Kurulamadı"_s);
        QVERIFY(!boxes.last()->text.isEmpty());
        QVERIFY(panel.result() != QDialog::Accepted);
        named<QComboBox>(&panel, "cmb_mode")
            ->setCurrentIndex(named<QComboBox>(&panel, "cmb_mode")->findData(u"host"_s));
        // Choosing host is accepted even by this service, and the panel closes as accepted.
        panel._apply_mode();
        QCOMPARE(boxes.last()->title, u"Ağ Güncellendi"_s);
        QCOMPARE(panel.result(), int(QDialog::Accepted));
        // The scan is called directly, so it works although the dialog was accepted just above.
        // Here the service finds no host, which gives the ordinary row for an empty result and not
        // an error.
        panel._scan_lan();
        QCOMPARE(
            rows(named<QListWidget>(&panel, "lst_discovered")),
            QStringList{
                u"Ağda başka aktif Ana Sunucu bulunamadı (diğer PC'lerde programı açıp tekrar tara)."_s});
    }
};

// The dialogs are widgets and one test uses the clipboard, so this main creates a full application
// object, unlike the one for the window-free rules.
QTEST_MAIN(NetworkTest)
#include "test_network.moc"
