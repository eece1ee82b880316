// The runtime without the network: its settings file, the protected PIN, peers, the PIN check,
// the change counter and the summary.
#include "hostlink/hostlink.h"

#include "core/clock.h"
#include "core/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using hostlink::NetworkRuntime;

namespace {

// Gives the file's raw bytes, or an empty array when it can't be opened, so a missing file looks
// the same as an empty one to the caller.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole file. The local QFile closes and flushes on return, so a runtime built on the
// next line reads the full content. QVERIFY returns from this helper alone: a failed open marks
// the test as failed, but the caller carries on.
void write_all(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// The name expected for a PC whose settings give none. The fallback text keeps the comparisons
// valid on a machine without a host name.
QString host_name() {
    const QString n = QSysInfo::machineHostName();
    return n.isEmpty() ? u"Pazar-PC"_s : n;
}

// Keeps the order of the rows, so one comparison of the result checks both the names and their
// sorting.
QStringList names(const QList<core::OrderedMap>& rows) {
    QStringList out;
    for (const auto& r : rows)
        out << r.value(u"pc_name"_s).toString();
    return out;
}

} // namespace

// The tests build their own folders and runtimes, but the key folder and the monotonic clock are
// set through free functions and stay in force from one test to the next. A test that points them
// elsewhere has to put them back.
class TestNode : public QObject {
    Q_OBJECT
    QTemporaryDir m_keys;
    // Seconds as the runtime's monotonic clock reports them. Time stands still until a test
    // assigns a new value, and that value carries over into the next test, so tests that depend on
    // time set it first.
    double m_now = 1000.0;

private Q_SLOTS:
    // Runs once before the tests. Keys go to a temporary folder so that the user's own are left
    // alone; nothing here creates its "keys" subfolder. The clock lambda captures this and reads
    // m_now at the moment of the call, so later assignments take effect at once.
    void initTestCase() {
        hostlink::set_key_dir(m_keys.path() + u"/keys"_s);
        hostlink::set_monotonic_clock([this] { return m_now; });
    }
    // The lambda refers to this object, so it has to be dropped before the object is destroyed.
    void cleanupTestCase() { hostlink::set_monotonic_clock({}); }

    void new_folder_gets_a_lasting_identity() {
        QTemporaryDir dir;
        // Neither of the two levels exists yet, so the runtime must create the whole path before
        // it can save.
        const QString folder = dir.path() + u"/yeni/veri"_s;
        QString id;
        {
            NetworkRuntime rt(folder);
            // The raw text is checked before it is parsed, because parsing would hide the
            // indentation, the position of pc_id and a final line break.
            const QByteArray text = read_all(folder + u"/ag_ayarlari.json"_s);
            QVERIFY(!text.endsWith('\n'));
            QVERIFY(text.startsWith("{\n  \"pc_id\": \""));
            const QVariantMap file = core::parse_json(text).toMap();
            id = file.value(u"pc_id"_s).toString();
            QVERIFY(QRegularExpression(u"^[0-9a-f]{12}$"_s).match(id).hasMatch());
            // The key order is checked on config() and not on the parsed file: a QVariantMap sorts
            // its keys by name and would lose the order.
            QCOMPARE(
                rt.config().keys(),
                (QStringList{u"pc_id"_s, u"pc_name"_s, u"bound_char"_s, u"auto_open_bound_char"_s,
                             u"network_mode"_s, u"host_address"_s, u"lan_pin"_s, u"keep_running_in_tray"_s}));
            QCOMPARE(file.value(u"pc_name"_s).toString(), host_name());
            QCOMPARE(file.value(u"auto_open_bound_char"_s).toBool(), true);
            QCOMPARE(file.value(u"network_mode"_s).toString(), u"host"_s);
            QCOMPARE(file.value(u"lan_pin"_s).toString(), QString());
            // A fresh runtime counts from 1, and its first change entry names an action but has an
            // empty time.
            QCOMPARE(rt.state_version(), 1);
            QCOMPARE(rt.last_change_by().value(u"action"_s).toString(), u"Başlangıç"_s);
            QCOMPARE(rt.last_change_by().value(u"at"_s).toString(), QString());
        }
        // The first runtime is gone by now, so the same id can only have come from the file.
        NetworkRuntime again(folder);
        QCOMPARE(again.config().value(u"pc_id"_s).toString(), id);
    }

    // Contents that must be refused as a whole: valid JSON that is not an object, JSON cut short,
    // and bytes that are not plain UTF-8. The last row holds a usable name, yet the mark in front
    // of it is enough to bring back the defaults.
    void unreadable_files_give_the_defaults_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("list") << QByteArray("[1, 2]");
        QTest::newRow("number") << QByteArray("42");
        QTest::newRow("broken json") << QByteArray("{\"pc_name\": ");
        QTest::newRow("not utf-8") << QByteArray("{\"pc_name\": \"\xff\xfe\"}");
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF{\"pc_name\": \"X\"}");
    }
    void unreadable_files_give_the_defaults() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.path() + u"/ag_ayarlari.json"_s;
        write_all(path, content);
        NetworkRuntime rt(dir.path());
        QCOMPARE(rt.config().value(u"pc_name"_s).toString(), host_name());
        // Loading leaves a file it can't read byte for byte as it was, so the user can still
        // rescue it. It is replaced at the first update, which the lines below check.
        QCOMPARE(read_all(path), content);
        rt.update_config({{u"bound_char"_s, u"Çar"_s}});
        QCOMPARE(core::parse_json(read_all(path)).toMap().value(u"bound_char"_s).toString(), u"Çar"_s);
    }

    void unknown_keys_are_kept_after_the_known_ones() {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/ag_ayarlari.json"_s;
        // The nested value has a closing brace inside a string, which code that merely counts
        // braces would take for the end of the object.
        write_all(path, "{\"zeta\": 1, \"pc_name\": \"Kasa PC\", \"alfa\": {\"x\": [1, {\"y\": \"}\"}]}, "
                        "\"auto_open_bound_char\": \"evet\"}");
        NetworkRuntime rt(dir.path());
        const QStringList keys = rt.config().keys();
        // Skips the eight known keys. The unknown ones follow in the order of the file, zeta
        // before alfa, which an alphabetical sort would reverse.
        QCOMPARE(keys.mid(8), (QStringList{u"zeta"_s, u"alfa"_s}));
        QCOMPARE(rt.config().value(u"pc_name"_s).toString(), u"Kasa PC"_s);
        QCOMPARE(rt.config().value(u"auto_open_bound_char"_s).toString(), u"evet"_s); // not converted
        const QString first_id = rt.config().value(u"pc_id"_s).toString();
        // Loading a file without an id does not write one back, so two runtimes on the same file
        // make up different ids until one of them saves.
        NetworkRuntime second(dir.path());
        QVERIFY(second.config().value(u"pc_id"_s).toString() != first_id); // no id in the file yet
        // Neither key may be changed this way: zeta stays 1 and pc_id keeps the value made up at
        // loading. The call still saves, which brings the file into the order checked below.
        rt.update_config({{u"zeta"_s, 2}, {u"pc_id"_s, u"elle"_s}});
        const QByteArray text = read_all(path);
        QVERIFY(text.indexOf("\"keep_running_in_tray\"") < text.indexOf("\"zeta\": 1"));
        QVERIFY(text.indexOf("\"zeta\"") < text.indexOf("\"alfa\""));
        QVERIFY(text.contains("\"pc_name\": \"Kasa PC\""));
        QCOMPARE(rt.config().value(u"pc_id"_s).toString(), first_id);
    }

    // Flags follow truthiness, not the meaning of the word: the text "false" is not empty and so
    // gives true, while 0 and null give false. Texts are trimmed, a number becomes its digits, and
    // a mode is stored without being checked against a list.
    void update_config_reads_values_as_documented_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("given");
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("flag from text false")
            << u"keep_running_in_tray"_s << QVariant(u"false"_s) << QVariant(true);
        QTest::newRow("flag from zero") << u"keep_running_in_tray"_s << QVariant(0) << QVariant(false);
        QTest::newRow("flag from null")
            << u"auto_open_bound_char"_s << QVariant::fromValue(nullptr) << QVariant(false);
        QTest::newRow("blank name") << u"pc_name"_s << QVariant(u"   "_s) << QVariant(host_name());
        QTest::newRow("host trimmed")
            << u"host_address"_s << QVariant(u"  10.0.0.5 "_s) << QVariant(u"10.0.0.5"_s);
        QTest::newRow("any mode word") << u"network_mode"_s << QVariant(u"mesh"_s) << QVariant(u"mesh"_s);
        QTest::newRow("number as text") << u"bound_char"_s << QVariant(42) << QVariant(u"42"_s);
        QTest::newRow("null pin clears")
            << u"lan_pin"_s << QVariant::fromValue(nullptr) << QVariant(QString());
    }
    void update_config_reads_values_as_documented() {
        QFETCH(QString, key);
        QFETCH(QVariant, given);
        QFETCH(QVariant, stored);
        QTemporaryDir dir;
        NetworkRuntime rt(dir.path());
        // Sets a PIN first, so that the null row has something to clear; otherwise its empty
        // result would prove nothing.
        rt.update_config({{u"lan_pin"_s, u"1234"_s}});
        core::OrderedMap copy = rt.update_config({{key, given}});
        QCOMPARE(rt.config().value(key), stored);
        // Changes the returned map and reads the setting again. If both shared their data, a
        // caller could alter the settings without a save.
        copy.insert(key, u"değişmez"_s);
        QCOMPARE(rt.config().value(key), stored); // the answer is a copy
        QCOMPARE(rt.peers().size(), 1);           // the own entry refreshed
    }

    void pin_is_protected_at_rest() {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/ag_ayarlari.json"_s;
        {
            NetworkRuntime rt(dir.path());
            // The outer blanks are trimmed on the way in. The slash and the non-ASCII letter have
            // to survive the round trip through the protected form.
            rt.update_config({{u"lan_pin"_s, u" gizli/PİN "_s}});
            QCOMPARE(rt.config().value(u"lan_pin"_s).toString(), u"gizli/PİN"_s);
        }
        const QByteArray text = read_all(path);
        QVERIFY(!text.contains("gizli"));
        // In the file lan_pin is an object with a "protected" entry, not a text. That is how it
        // differs from a PIN typed in by hand.
        QVERIFY(core::parse_json(text).toMap().value(u"lan_pin"_s).toMap().contains(u"protected"_s));
        NetworkRuntime back(dir.path());
        QCOMPARE(back.config().value(u"lan_pin"_s).toString(), u"gizli/PİN"_s);
        QVERIFY(back.pin_problem().isEmpty());
        QVERIFY(back.get_local_network_summary().value(u"lan_pin_set"_s).toBool());

        // A PIN written in the clear by hand is taken, and protected as soon as it is read.
        write_all(path, "{\"pc_id\": \"abc\", \"lan_pin\": \"elle\"}");
        NetworkRuntime plain(dir.path());
        QCOMPARE(plain.config().value(u"lan_pin"_s).toString(), u"elle"_s);
        QVERIFY(!read_all(path).contains("elle"));
        QCOMPARE(core::parse_json(read_all(path)).toMap().value(u"pc_id"_s).toString(), u"abc"_s);
        // A further runtime reads the file just rewritten, which shows that the protected form of
        // the hand-written PIN can be read back.
        QVERIFY(NetworkRuntime(dir.path()).check_pin_valid(u"elle"_s));
    }

    // A settings file from another account or computer: reported, kept, and no peer passes.
    void pin_of_another_account_is_reported_and_kept() {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/ag_ayarlari.json"_s;
        {
            NetworkRuntime rt(dir.path());
            rt.update_config({{u"lan_pin"_s, u"1234"_s}});
        }
        const QByteArray protected_file = read_all(path);
        QTemporaryDir other_keys;
        // A new, empty key folder plays the part of the other account: the PIN was protected with
        // a key that is not there.
        hostlink::set_key_dir(other_keys.path());
        {
            NetworkRuntime rt(dir.path());
            QVERIFY(!rt.pin_problem().isEmpty());
            QCOMPARE(rt.config().value(u"lan_pin"_s).toString(), QString());
            // The PIN reads as empty in the settings, yet the summary still says that one is set.
            // The two must not be derived from each other.
            QVERIFY(rt.get_local_network_summary().value(u"lan_pin_set"_s).toBool());
            // The empty value in memory must not match an empty PIN from a peer, or an unreadable
            // PIN would open the door to everyone.
            QVERIFY(!rt.check_pin_valid(QString()));
            QVERIFY(!rt.check_pin_valid(u"1234"_s));
            // Saving another setting has to write the protected value back unchanged. Writing the
            // empty value from memory instead would destroy a PIN that the right key could still
            // read.
            rt.update_config({{u"bound_char"_s, u"Çar"_s}});
            QCOMPARE(core::parse_json(read_all(path)).toMap().value(u"lan_pin"_s),
                     core::parse_json(protected_file).toMap().value(u"lan_pin"_s));
            // Setting a new PIN ends the problem, since it is protected with the key now in use.
            rt.update_config({{u"lan_pin"_s, u"yeni"_s}});
            QVERIFY(rt.pin_problem().isEmpty());
            QVERIFY(rt.check_pin_valid(u"yeni"_s));
        }
        // Returns to the shared folder for the tests that follow; other_keys is deleted when this
        // test ends.
        hostlink::set_key_dir(m_keys.path() + u"/keys"_s);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(other_keys.path() + u"/ag_anahtari.key"_s).constData(), &st), 0);
        // The mask 077 picks the permission bits of group and others. Mode 0600 gives 0 and
        // passes, while 0640 gives 040 and fails.
        QCOMPARE(st.st_mode & 077, 0u);
    }

    void failed_save_keeps_the_change_in_memory() {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/ag_ayarlari.json"_s;
        NetworkRuntime rt(dir.path());
        // A folder in the file's place: no save can replace it, whoever runs the test.
        QVERIFY(QFile::remove(path));
        // The inner folder keeps the outer one from being empty, so a plain remove can't clear the
        // way for the file either.
        QVERIFY(QDir().mkpath(path + u"/icerik"_s));
        const core::OrderedMap after = rt.update_config({{u"pc_name"_s, u"Yeni"_s}});
        QCOMPARE(after.value(u"pc_name"_s).toString(), u"Yeni"_s);
        QCOMPARE(rt.config().value(u"pc_name"_s).toString(), u"Yeni"_s);
        QVERIFY(QFileInfo(path).isDir());
        QVERIFY(!rt.last_save_error().isEmpty());
        QVERIFY(QDir(path).removeRecursively());
        // An empty change still saves all settings. That carries the name from the failed attempt
        // to the disk and clears the error.
        rt.update_config({});
        QVERIFY(rt.last_save_error().isEmpty());
        QCOMPARE(core::parse_json(read_all(path)).toMap().value(u"pc_name"_s).toString(), u"Yeni"_s);
    }

    void standalone_touches_no_file() {
        QTemporaryDir dir;
        NetworkRuntime rt(dir.path(), true);
        QVERIFY(!QFile::exists(dir.path() + u"/ag_ayarlari.json"_s));
        QCOMPARE(rt.config().value(u"pc_id"_s).toString(), u"local"_s);
        QCOMPARE(rt.config().value(u"pc_name"_s).toString(), u"Yerel"_s);
        const core::OrderedMap s = rt.get_local_network_summary(true);
        // The same number of entries as in the normal summary: standalone mode leaves the network
        // values empty or null but drops no key, so readers need no special case.
        QCOMPARE(s.size(), 16);
        QCOMPARE(s.value(u"lan_ips"_s).toList().size(), 0);
        QCOMPARE(s.value(u"lan_url"_s).toString(), QString());
        QVERIFY(s.value(u"discovered_other_host"_s).isNull());
        QCOMPARE(s.value(u"data_dir"_s).toString(), dir.path());

        NetworkRuntime normal(dir.path());
        normal.update_config({{u"pc_name"_s, u"Ev"_s}});
        normal.register_peer_heartbeat(u"p1"_s, u"A"_s, QString(), u"10.0.0.2"_s);
        // Taken after the last save. Switching to standalone afterwards may change memory alone:
        // the id becomes "local" there, while the file keeps the real one for the next normal
        // start.
        const QByteArray file = read_all(dir.path() + u"/ag_ayarlari.json"_s);
        normal.enable_standalone_mode();
        QCOMPARE(read_all(dir.path() + u"/ag_ayarlari.json"_s), file);
        // The PC's own entry goes too, not just p1.
        QVERIFY(normal.peers().isEmpty());
        QCOMPARE(normal.config().value(u"pc_id"_s).toString(), u"local"_s);
        QCOMPARE(normal.active_role(), u"host"_s);
    }

    void set_data_dir_switches_settings_and_keeps_the_rest() {
        QTemporaryDir a, b;
        write_all(b.path() + u"/ag_ayarlari.json"_s, "{\"pc_id\": \"bbbbbbbbbbbb\", \"pc_name\": \"B\"}");
        NetworkRuntime rt(a.path());
        // Raises the counter from 1 to 2. The counter and the peers belong to the runtime and not
        // to the folder, so both must outlast the switch, while the id comes from the new folder's
        // file.
        rt.bump_state_version();
        rt.register_peer_heartbeat(u"x"_s, u"X"_s, QString(), QString());
        rt.set_data_dir(b.path());
        QCOMPARE(rt.config().value(u"pc_id"_s).toString(), u"bbbbbbbbbbbb"_s);
        QCOMPARE(rt.state_version(), 2);
        QVERIFY(rt.peers().contains(u"x"_s));
    }

    void state_version_bump_records_who_changed_what_and_when() {
        QTemporaryDir dir;
        NetworkRuntime rt(dir.path());
        rt.update_config({{u"pc_name"_s, u"Kasa"_s}});
        // This is the wall clock, separate from the monotonic one in m_now. It is replaced for the
        // whole process, so the old function is kept and put back at the end.
        const core::ClockFn old =
            core::set_clock([] { return QDateTime(QDate(2024, 5, 1), QTime(9, 5, 3)); });
        // The result is 2 although a setting was changed before: update_config does not raise the
        // counter. Without arguments the entry takes this PC's name and a default action.
        QCOMPARE(rt.bump_state_version(), 2);
        QCOMPARE(rt.last_change_by().value(u"pc_name"_s).toString(), u"Kasa"_s);
        QCOMPARE(rt.last_change_by().value(u"action"_s).toString(), u"Güncelleme"_s);
        QCOMPARE(rt.last_change_by().value(u"at"_s).toString(), u"09:05:03"_s);
        QCOMPARE(rt.bump_state_version(u"Laptop"_s, u"Satış"_s), 3);
        QCOMPARE(rt.last_change_by().value(u"pc_name"_s).toString(), u"Laptop"_s);
        core::set_clock(old);
    }

    void peers_expire_after_twenty_seconds() {
        QTemporaryDir dir;
        NetworkRuntime rt(dir.path());
        const QString own = rt.config().value(u"pc_id"_s).toString();
        m_now = 1000.0;
        rt.register_peer_heartbeat(u"old"_s, u"Eski"_s, QString(), u"10.0.0.2"_s);
        m_now = 1000.5;
        rt.register_peer_heartbeat(u"edge"_s, u"Sınır"_s, QString(), u"10.0.0.3"_s);
        m_now = 1020.5; // "edge" exactly 20.0 s ago, "old" 20.5 s
        QList<core::OrderedMap> rows = rt.get_active_peers();
        // The own row and "edge": an age of exactly 20 seconds still counts as active.
        QCOMPARE(rows.size(), 2);
        // The listing removes an expired peer from the stored ones and doesn't just leave it out
        // of its answer.
        QVERIFY(!rt.peers().contains(u"old"_s));
        m_now = 5000.0; // the own row never expires
        rows = rt.get_active_peers();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value(u"pc_id"_s).toString(), own);
        QVERIFY(rows.first().value(u"is_self"_s).toBool());
        // The time of the last heartbeat is for the runtime's own bookkeeping and stays out of the
        // rows.
        QVERIFY(!rows.first().contains(u"last_seen"_s));
    }

    void peers_without_id_are_dropped_and_names_are_trimmed_and_sorted() {
        QTemporaryDir dir;
        NetworkRuntime rt(dir.path());
        const QString own = rt.config().value(u"pc_id"_s).toString();
        rt.update_config({{u"pc_name"_s, u"Merkez"_s}});
        rt.register_peer_heartbeat(QString(), u"Hiç"_s, QString(), QString());
        rt.register_peer_heartbeat(u"b"_s, u"beta"_s, u" Çar "_s, u"10.0.0.2"_s);
        rt.register_peer_heartbeat(u"a1"_s, u"Alpha"_s, QString(), QString());
        // The blank in front is part of the id and is kept, unlike the blanks around names and
        // characters.
        rt.register_peer_heartbeat(u" a2"_s, u"alpha"_s, QString(), QString());
        // An empty name is replaced by the address, and by a fixed text when that is empty too.
        // The choice is made before trimming, so the two blanks of "none" count as a name and end
        // up empty.
        rt.register_peer_heartbeat(u"ip"_s, QString(), QString(), u"192.168.1.7"_s);
        rt.register_peer_heartbeat(u"none"_s, u"  "_s, QString(), QString());
        rt.register_peer_heartbeat(u"blank"_s, QString(), QString(), QString());
        QVERIFY(!rt.peers().contains(QString()));
        QVERIFY(rt.peers().contains(u" a2"_s));
        QCOMPARE(rt.peers().value(u"b"_s).value(u"bound_char"_s).toString(), u"Çar"_s);
        QCOMPARE(rt.peers().value(u"none"_s).value(u"pc_name"_s).toString(),
                 QString()); // blanks are not empty
        QCOMPARE(rt.peers().value(u"blank"_s).value(u"pc_name"_s).toString(), u"Ağ-PC"_s);
        QCOMPARE(rt.peers().value(u"ip"_s).value(u"pc_name"_s).toString(), u"192.168.1.7"_s);
        const QList<core::OrderedMap> rows = rt.get_active_peers(u"b"_s);
        // This PC's row leads although the list was asked for by b. The others follow by name
        // without regard to case: the empty one, digits, then letters by code point, which puts
        // "Ağ-PC" after "alpha" because ğ lies beyond l.
        QCOMPARE(names(rows), (QStringList{u"Merkez"_s, QString(), u"192.168.1.7"_s, u"Alpha"_s, u"alpha"_s,
                                           u"Ağ-PC"_s, u"beta"_s}));
        // is_self marks the PC that asked, here b, and not the one the runtime runs on.
        for (const auto& r : rows)
            QCOMPARE(r.value(u"is_self"_s).toBool(), r.value(u"pc_id"_s).toString() == u"b"_s);
        QCOMPARE(rows.first().keys(),
                 (QStringList{u"pc_id"_s, u"pc_name"_s, u"bound_char"_s, u"ip"_s, u"role"_s, u"is_self"_s}));

        // A heartbeat with this PC's own id: role host and no is_self until the listing rewrites it.
        rt.register_peer_heartbeat(own, u"Taklit"_s, QString(), u"10.9.9.9"_s);
        QCOMPARE(rt.peers().value(own).value(u"role"_s).toString(), u"host"_s);
        QVERIFY(!rt.peers().value(own).contains(u"is_self"_s));
        // The listing rebuilds the own row from the settings even when the asking id is unknown,
        // so a false name under this PC's id lasts no longer than the next listing.
        rt.get_active_peers(u"yok"_s);
        QCOMPARE(rt.peers().value(own).value(u"pc_name"_s).toString(), u"Merkez"_s);
    }

    void pin_check_accepts_only_the_exact_pin_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("supplied");
        QTest::addColumn<bool>("valid");
        // No PIN lets nobody in: a fresh install shares nothing.
        QTest::newRow("no pin, empty") << QString() << QString() << false;
        QTest::newRow("no pin, any") << QString() << u"x"_s << false;
        QTest::newRow("blank pin counts as none") << u"   "_s << u"   "_s << false;
        QTest::newRow("equal with blanks") << u"1234"_s << u" 1234 "_s << true;
        QTest::newRow("one character off") << u"1234"_s << u"1235"_s << false;
        QTest::newRow("letter case") << u"abc"_s << u"ABC"_s << false;
        QTest::newRow("empty supplied") << u"1234"_s << QString() << false;
        QTest::newRow("prefix") << u"1234"_s << u"123"_s << false;
    }
    void pin_check_accepts_only_the_exact_pin() {
        QFETCH(QString, stored);
        QFETCH(QString, supplied);
        QFETCH(bool, valid);
        QTemporaryDir dir;
        // A PIN in the clear, as a hand-edited settings file holds it (blanks not trimmed).
        write_all(dir.path() + u"/ag_ayarlari.json"_s,
                  core::write_json(QVariantMap{{u"lan_pin"_s, stored}, {u"pc_id"_s, u"aaaaaaaaaaaa"_s}}));
        NetworkRuntime rt(dir.path());
        // Makes sure the blanks have reached memory. update_config would have trimmed them, and
        // the rows with blanks would no longer test the trimming done by the check itself.
        QCOMPARE(rt.config().value(u"lan_pin"_s).toString(), stored);
        QCOMPARE(rt.check_pin_valid(supplied), valid);
    }

    void wrong_pins_are_limited_per_address() {
        QTemporaryDir dir;
        NetworkRuntime rt(dir.path());
        rt.update_config({{u"lan_pin"_s, u"1234"_s}});
        m_now = 100.0;
        // One stale PIN sent over and over is one guess: the right PIN still passes afterwards.
        for (int i = 0; i < 20; ++i)
            QCOMPARE(rt.check_peer_pin(u"10.0.0.7"_s, u"0000"_s), hostlink::PeerPin::Wrong);
        QCOMPARE(rt.check_peer_pin(u"10.0.0.7"_s, u" 1234"_s), hostlink::PeerPin::Ok);
        // Five distinct wrong PINs block the address, repeats among them counting once.
        for (int i = 0; i < 5; ++i) {
            // The guesses are 0000 to 0004. The fifth is still answered with Wrong; the block
            // shows from the next call on.
            QCOMPARE(rt.check_peer_pin(u"10.0.0.9"_s, u"000"_s + QString::number(i)),
                     hostlink::PeerPin::Wrong);
            // Trimmed, this is the first guess again, so it uses up no further attempt. It is left
            // out after the fifth guess, when the answer would already be Blocked.
            if (i < 4) QCOMPARE(rt.check_peer_pin(u"10.0.0.9"_s, u" 0000 "_s), hostlink::PeerPin::Wrong);
        }
        // A blocked address is refused even with the right PIN; otherwise the answer would still
        // tell a guesser when he had found it.
        QCOMPARE(rt.check_peer_pin(u"10.0.0.9"_s, u"1234"_s), hostlink::PeerPin::Blocked);
        QCOMPARE(rt.check_peer_pin(u"10.0.0.9"_s, u"0000"_s), hostlink::PeerPin::Blocked);
        QCOMPARE(rt.check_peer_pin(u"10.0.0.8"_s, u"1234"_s), hostlink::PeerPin::Ok);
        // The block has ended 60 seconds after the wrong guesses made at 100.
        m_now = 160.0;
        QCOMPARE(rt.check_peer_pin(u"10.0.0.9"_s, u"1234"_s), hostlink::PeerPin::Ok);
    }

    void local_summary_has_its_keys_in_order_and_hides_the_pin() {
        QTemporaryDir dir;
        NetworkRuntime rt(dir.path());
        core::OrderedMap s = rt.get_local_network_summary();
        QCOMPARE(s.keys(),
                 (QStringList{u"standalone_mode"_s, u"pc_id"_s, u"pc_name"_s, u"bound_char"_s,
                              u"auto_open_bound_char"_s, u"network_mode"_s, u"active_role"_s, u"master_url"_s,
                              u"host_address"_s, u"lan_pin_set"_s, u"keep_running_in_tray"_s, u"http_port"_s,
                              u"lan_ips"_s, u"lan_url"_s, u"discovered_other_host"_s, u"data_dir"_s}));
        QCOMPARE(s.value(u"http_port"_s).toInt(), 8765);
        const QStringList ips = s.value(u"lan_ips"_s).toStringList();
        QVERIFY(!ips.isEmpty());
        // The address for other PCs is built from the first entry of lan_ips, so the order of that
        // list decides which one users see.
        QCOMPARE(s.value(u"lan_url"_s).toString(), u"http://"_s + ips.first() + u":8765"_s);
        QVERIFY(!s.value(u"lan_pin_set"_s).toBool());
        rt.update_config({{u"lan_pin"_s, u"sır"_s}});
        s = rt.get_local_network_summary();
        QVERIFY(s.value(u"lan_pin_set"_s).toBool());
        // Searches the whole summary as JSON, so the PIN would be found under whatever key or
        // nested value it appeared.
        QVERIFY(!core::write_json(QVariant::fromValue(s)).contains("sır"));
    }

    void constant_time_equal_compares_bytes() {
        QVERIFY(hostlink::constant_time_equal(u"Çay"_s, u"Çay"_s));
        QVERIFY(!hostlink::constant_time_equal(u"Çay"_s, u"Cay"_s));
        QVERIFY(!hostlink::constant_time_equal(u"a"_s, u"aa"_s));
        // Two empty texts are equal here. That no PIN admits nobody is therefore a rule the PIN
        // check has to apply itself, before or besides this comparison.
        QVERIFY(hostlink::constant_time_equal(QString(), QString()));
    }
};

// Runs the slots in the order of their declaration, with a core application and no display.
QTEST_GUILESS_MAIN(TestNode)
#include "test_node.moc"
