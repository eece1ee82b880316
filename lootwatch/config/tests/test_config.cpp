/*
 * Exercises the settings module through real files, giving each test function and each data row a
 * new temporary folder. init points the module's shared folder setting at it and cleanup resets
 * that setting, so no test depends on what another left behind. Tests that need a special state,
 * such as a broken file or a blocked folder, prepare it on disk and then go through load_config
 * and save_config as the program would. The last test leaves the files aside and sets the folder
 * while several threads read it.
 */
#include "config/config.h"

#include "core/json.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// A file that cannot be opened gives empty bytes, the same as an empty file.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed QVERIFY leaves only this helper; the calling test is marked failed but runs on. The
// file is closed on return, so its bytes are written out before the caller loads it.
void write_all(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

} // namespace

class ConfigTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Moves Qt's standard locations to test folders, so the default data folder is not the user's
    // real one.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() {
        // Assigning the new folder deletes the one of the previous test with its content.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        config::set_data_dir(m_dir->path());
    }

    void cleanup() { config::set_data_dir(QString()); }

    void data_dir_follows_set_data_dir() {
        // absolutePath is used on both sides, so the comparison does not hang on how the temporary
        // folder is spelled.
        QCOMPARE(config::DATA_DIR(), QDir(m_dir->path()).absolutePath());
        QCOMPARE(config::config_path(), QDir(m_dir->path()).filePath(u"farm_ayarlari.json"_s));

        // A relative folder is made absolute at once, so a later change of the working folder
        // does not move the data.
        const QString before = QDir::currentPath();
        QDir::setCurrent(m_dir->path());
        config::set_data_dir(u"alt"_s);
        // Restored before the comparison: a failing QCOMPARE returns at once and would leave the
        // working folder changed for the later tests.
        QDir::setCurrent(before);
        QCOMPARE(config::DATA_DIR(), QDir(m_dir->path()).filePath(u"alt"_s));

        // Blanks alone count as an empty text and lead back to the default.
        config::set_data_dir(u"  "_s);
        QCOMPARE(config::DATA_DIR(), config::default_data_dir());
        QVERIFY(config::default_data_dir().endsWith(u"/TolvaneSuite"_s));
    }

    // Help is printed only when asked for, and nothing is written meanwhile.
    void help_is_printed_only_when_asked() {
        // Arrays rather than literals, because argv's type is char** and a string literal cannot
        // be passed as a writable char*.
        char program[] = "tolvane-farm";
        char help[] = "--help";
        char short_help[] = "-h";
        char other[] = "-platform";
        // A Qt option by itself must not bring up the help; the next list has the same option
        // before "--help", so the search has to go past it.
        char* plain[] = {program, other};
        char* asked[] = {program, other, help};
        char* asked_short[] = {program, short_help};
        QVERIFY(!config::print_help_if_asked(2, plain, u"x"_s));
        QVERIFY(config::print_help_if_asked(3, asked, u"x"_s));
        QVERIFY(config::print_help_if_asked(2, asked_short, u"x"_s));
        QVERIFY(!QFile::exists(config::config_path()));
    }

    void missing_file_gives_empty_record() {
        QVERIFY(!QFile::exists(config::config_path()));
        QVERIFY(config::load_config().isEmpty());
        // Loading creates nothing.
        QVERIFY(!QFile::exists(config::config_path()));
    }

    void round_trip_keeps_every_value() {
        const QVariantMap roi{{u"x"_s, -650}, {u"y"_s, 125}, {u"width"_s, 304}, {u"height"_s, 152}};
        // The values cover what a JSON trip could bend: a negative number, a fraction, a false, an
        // empty list, nested objects, letters outside ASCII with one beyond 16 bits, and a price
        // near the top of qint64, far past 32 bits.
        QVariantMap cfg{
            {u"user_name"_s, u"Kılıçarslan"_s},
            {u"party_members"_s, QVariantList{u"Ali"_s, u"Şükrü 🐉"_s}},
            {u"selected_slot"_s, u"Stone Golem"_s},
            {u"slot_filter_enabled"_s, false},
            {u"scan_interval"_s, 0.5},
            {u"roi"_s, roi},
            {u"item_prices"_s,
             QVariantMap{{u"Monster Stone"_s, 5000000}, {u"Big"_s, qint64(9000000000000000000)}}},
            {u"mini_pinned_items"_s, QVariantList{}},
            {u"slots"_s, QVariantMap{{u"Kendi"_s, QVariantMap{{u"Opal"_s, true}}}}},
        };
        QString error;
        QVERIFY2(config::save_config(cfg, &error), qPrintable(error));
        const QVariantMap back = config::load_config();
        // QVariantMap keeps its keys sorted, so this compares the sets of keys and says nothing of
        // their order in the file.
        QCOMPARE(back.keys(), cfg.keys());
        QCOMPARE(back.value(u"user_name"_s).toString(), u"Kılıçarslan"_s);
        QCOMPARE(back.value(u"party_members"_s).toList(), cfg.value(u"party_members"_s).toList());
        QCOMPARE(back.value(u"slot_filter_enabled"_s).toBool(), false);
        QCOMPARE(back.value(u"scan_interval"_s).toDouble(), 0.5);
        QCOMPARE(back.value(u"roi"_s).toMap(), roi);
        QCOMPARE(back.value(u"item_prices"_s).toMap().value(u"Big"_s).toLongLong(),
                 qint64(9000000000000000000));
        QVERIFY(back.value(u"mini_pinned_items"_s).toList().isEmpty());
        QCOMPARE(back.value(u"slots"_s).toMap().value(u"Kendi"_s).toMap().value(u"Opal"_s).toBool(), true);

        // UTF-8 with the letters as they are, indent 2.
        const QByteArray raw = read_all(config::config_path());
        // Looks at the bytes on disk, since a load would give the same text for escaped and
        // unescaped letters.
        QVERIFY(raw.contains("\"Kılıçarslan\""));
        QVERIFY(raw.contains("🐉"));
        QVERIFY(!raw.contains("\\u"));
        QVERIFY(raw.startsWith("{\n  \""));

        // The defaults of the spots survive a save like any other value.
        cfg.insert(u"slots"_s, QVariant::fromValue(config::DEFAULT_SLOTS()));
        QVERIFY(config::save_config(cfg));
        // The spots went in as OrderedMap but are read as plain QVariantMap, which sorts its keys;
        // so the count and one flag are compared, not the fixed order.
        const QVariantMap spots = config::load_config().value(u"slots"_s).toMap();
        QCOMPARE(spots.size(), config::DEFAULT_SLOTS().size());
        QCOMPARE(spots.value(u"Stone Golem"_s).toMap().value(u"Monster Stone"_s).toBool(), true);
    }

    // Supplies the rows for the test of the same name without "_data"; QtTest runs it once per
    // row.
    void broken_files_give_empty_record_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("truncated") << QByteArray("{\"user_name\": \"Ali\", \"roi\": {\"x\": 1");
        QTest::newRow("not json") << QByteArray("user_name=Ali\n");
        QTest::newRow("array on top") << QByteArray("[{\"user_name\": \"Ali\"}]");
        QTest::newRow("text on top") << QByteArray("\"Ali\"");
        // The length is given because the first byte is zero: without it the text would end there
        // and the row would repeat the empty file.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe{\x01", 5);
        // 0xC3 opens a two-byte letter and needs a byte from 0x80 to 0xBF after it; 0x28 is "(",
        // so the sequence is invalid while the JSON around it is whole.
        QTest::newRow("invalid utf-8 inside a text") << QByteArray("{\"user_name\": \"A\xc3\x28\"}");
    }
    void broken_files_give_empty_record() {
        QFETCH(QByteArray, content);
        write_all(config::config_path(), content);
        const QVariantMap cfg = config::load_config();
        // Invalid UTF-8 inside a text may still read as an object; what matters is no crash and
        // nothing invented.
        QVERIFY(cfg.isEmpty() || cfg.keys() == QStringList{u"user_name"_s});
        // The next save replaces the broken file with a whole one.
        QVERIFY(config::save_config({{u"user_name"_s, u"Ali"_s}}));
        QCOMPARE(config::load_config().value(u"user_name"_s).toString(), u"Ali"_s);
    }

    void directory_in_place_of_file_gives_empty_record() {
        // mkpath makes a folder under the settings file's own name, so that path can be neither
        // read as a file nor replaced by one.
        QVERIFY(QDir().mkpath(config::config_path()));
        QVERIFY(config::load_config().isEmpty());
        QString error;
        QVERIFY(!config::save_config({{u"a"_s, 1}}, &error));
        QVERIFY(!error.isEmpty());
    }

    void save_creates_the_folder() {
        // Three levels are missing here, so creating just the last one would not do.
        config::set_data_dir(m_dir->filePath(u"a/b/c"_s));
        QVERIFY(config::save_config({{u"sound_alerts"_s, false}}));
        QCOMPARE(config::load_config().value(u"sound_alerts"_s), QVariant(false));
    }

    void failed_save_is_reported_and_keeps_the_old_file() {
        QVERIFY(config::save_config({{u"user_name"_s, u"Eski"_s}}));
        const QByteArray before = read_all(config::config_path());

        // The data folder lies below a plain file: nothing can be written there.
        write_all(m_dir->filePath(u"dosya"_s), "x");
        // A path through a plain file fails whatever the user's rights are, which a read-only
        // folder would not ensure for an administrator.
        config::set_data_dir(m_dir->filePath(u"dosya/alt"_s));
        QString error;
        QVERIFY(!config::save_config({{u"user_name"_s, u"Yeni"_s}}, &error));
        QVERIFY(error.startsWith(u"Farm ayarları kaydedilemedi"_s));

        config::set_data_dir(m_dir->path());
        QCOMPARE(read_all(config::config_path()), before);
        // Hidden files are listed too, so that a temporary file left by the failed save would show
        // up. entryList sorts by name, which puts "dosya" first.
        const QStringList left = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, (QStringList{u"dosya"_s, u"farm_ayarlari.json"_s}));
    }

    void default_slots_are_one_shared_table_each_spot_counting_an_item() {
        const core::OrderedMap& slots = config::DEFAULT_SLOTS();
        QVERIFY(slots.contains(u"Stone Golem"_s));
        QCOMPARE(slots.keys().first(), u"Stone Golem"_s);
        // Compares addresses, not contents: a table rebuilt or copied at each call would fail.
        QCOMPARE(&config::DEFAULT_SLOTS(), &slots);
        for (const QString& spot : slots.keys()) {
            const QVariant v = slots.value(spot);
            // Checked before the value is taken, because a variant of another type would just give
            // an empty map.
            QVERIFY2(v.canConvert<core::OrderedMap>(), qPrintable(spot));
            const core::OrderedMap items = v.value<core::OrderedMap>();
            QVERIFY(!items.isEmpty());
            bool any_counted = false;
            for (const QString& item : items.keys()) {
                // The exact type is asked for, since toBool alone would also accept a number such
                // as 1.
                QCOMPARE(items.value(item).typeId(), int(QMetaType::Bool));
                any_counted = any_counted || items.value(item).toBool();
            }
            QVERIFY2(any_counted, qPrintable(spot));
        }
        const core::OrderedMap golem = slots.value(u"Stone Golem"_s).value<core::OrderedMap>();
        QCOMPARE(golem.value(u"Blessed Upgrade Scroll"_s), QVariant(true));
    }

    void data_dir_is_safe_across_threads() {
        // Readers see one of the two folders whole, never a torn text.
        const QString a = m_dir->filePath(u"birinci"_s);
        const QString b = m_dir->filePath(u"ikinci_klasor_daha_uzun"_s);
        // Set before the readers start; otherwise their first reads would return the test's own
        // folder and be counted as bad.
        config::set_data_dir(a);
        std::atomic<bool> stop{false};
        std::atomic<int> bad{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i)
            readers.emplace_back([&] {
                while (!stop.load()) {
                    const QString d = config::DATA_DIR();
                    // Readers only count a mismatch; the verdict is given once, on the test's own
                    // thread.
                    if (d != a && d != b) bad.fetch_add(1);
                }
            });
        // The first round sets b, the last one (i = 1999, odd) sets a; the two texts differ in
        // length as well as in letters.
        for (int i = 0; i < 2000; ++i)
            config::set_data_dir(i % 2 ? a : b);
        stop = true;
        // The joins come before the check: the threads use this function's locals by reference,
        // and a failing check that returned with threads still unjoined would end the whole
        // program.
        for (auto& t : readers)
            t.join();
        QCOMPARE(bad.load(), 0);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs the tests with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(ConfigTest)
#include "test_config.moc"
