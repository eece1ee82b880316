/*
 * Checks the helpers that fill the character and server combos and the one that turns a picked
 * image file into a data URI. The combo tests refill a combo that already has items and a
 * selection, then compare the new content and current item while signal spies confirm that nothing
 * was reported. The picture tests mostly write real files into a temporary directory and queue the
 * path as the file dialog's answer in a message recorder before calling the helper. An empty
 * return means no picture; the recorded boxes then tell a silent outcome, such as cancelling, from
 * one the user is warned about.
 */
#include "dealforms/helpers.h"
#include "fixtures.h"
#include "merchant/servers.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace fixtures;

namespace {
// The text of the item that stands for no character. It comes first when include_empty is true and
// carries an empty string as its data.
const QString GENERAL = u"-- Genel Stok (Çarsız) --"_s;

QStringList texts(const QComboBox& c) {
    QStringList out;
    for (int i = 0; i < c.count(); ++i)
        out << c.itemText(i);
    return out;
}
// The data is what a form stores, as opposed to the decorated text: "👤 Berk (Zero)" carries just
// "Berk".
QVariantList datas(const QComboBox& c) {
    QVariantList out;
    for (int i = 0; i < c.count(); ++i)
        out << c.itemData(i);
    return out;
}
// A combo that already holds a selection, so a refill that reported changes would be seen.
void preload(QComboBox& c) {
    // Index 2 is chosen so that both clearing the list and selecting a new first item would change
    // the current index.
    c.addItems({u"eski 1"_s, u"eski 2"_s, u"eski 3"_s});
    c.setCurrentIndex(2);
}
} // namespace

// The helpers run on bare widgets without a form around them, so a failure here points at the
// helper itself.
class HelpersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void character_list_keeps_stored_order_and_adds_an_unknown_name_silently_data() {
        QTest::addColumn<QVariant>("chars"); // invalid: no merchant_chars key
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("include_empty");
        QTest::addColumn<QStringList>("expected_texts");
        QTest::addColumn<QVariantList>("expected_data");
        // -1 is Qt's index for no current item and is expected only where the list stays empty.
        QTest::addColumn<int>("current");

        const QVariantList two{character(u"Ayşe"_s, u"Atlas"_s), character(u"Berk"_s, u"Zero"_s)};
        QTest::newRow("defaults without characters: general stock only")
            << QVariant() << QString() << true << QStringList{GENERAL} << QVariantList{u""_s} << 0;
        // The expected index counts the general item: it is 0, Ayşe 1 and Berk 2.
        QTest::newRow("existing character selected, stored order, server in parentheses")
            << QVariant(two) << u"Berk"_s << true
            << QStringList{GENERAL, u"👤 Ayşe (Atlas)"_s, u"👤 Berk (Zero)"_s}
            << QVariantList{u""_s, u"Ayşe"_s, u"Berk"_s} << 2;
        // There is no record to take a server from, so the added item shows the name without
        // parentheses. It goes last, at index 3 behind the general item and the two characters.
        QTest::newRow("unknown name gets an extra last item and is current")
            << QVariant(two) << u"Zeynep"_s << true
            << QStringList{GENERAL, u"👤 Ayşe (Atlas)"_s, u"👤 Berk (Zero)"_s, u"👤 Zeynep"_s}
            << QVariantList{u""_s, u"Ayşe"_s, u"Berk"_s, u"Zeynep"_s} << 3;
        QTest::newRow("no general item and nothing selected: first character current")
            << QVariant(two) << QString() << false << QStringList{u"👤 Ayşe (Atlas)"_s, u"👤 Berk (Zero)"_s}
            << QVariantList{u"Ayşe"_s, u"Berk"_s} << 0;
        QTest::newRow("no general item and no characters: stays empty")
            << QVariant(QVariantList{}) << QString() << false << QStringList{} << QVariantList{} << -1;
        // The data holds only the name, so both items carry "Can" and the selection cannot tell
        // the servers apart; the first match, index 1, wins.
        QTest::newRow("same name on two servers: both listed, first current")
            << QVariant(QVariantList{character(u"Can"_s, u"Atlas"_s), character(u"Can"_s, u"Zero"_s)})
            << u"Can"_s << true << QStringList{GENERAL, u"👤 Can (Atlas)"_s, u"👤 Can (Zero)"_s}
            << QVariantList{u""_s, u"Can"_s, u"Can"_s} << 1;
        // "berk" does not match "Berk" and is treated like an unknown name: it gets an item of its
        // own, and the stored character stays unselected.
        QTest::newRow("selection is case-sensitive")
            << QVariant(two) << u"berk"_s << true
            << QStringList{GENERAL, u"👤 Ayşe (Atlas)"_s, u"👤 Berk (Zero)"_s, u"👤 berk"_s}
            << QVariantList{u""_s, u"Ayşe"_s, u"Berk"_s, u"berk"_s} << 3;
        // The empty record gives an item with blank name and server, while the text and the number
        // give none. The general item and the blank one then both carry empty data, and the empty
        // selection has to settle on the general one at index 0.
        QTest::newRow("record without name or server, and a stray non-record, still open")
            << QVariant(QVariantList{QVariantMap{}, u"garbage"_s, 42}) << QString() << true
            << QStringList{GENERAL, u"👤  ()"_s} << QVariantList{u""_s, u""_s} << 0;
    }
    void character_list_keeps_stored_order_and_adds_an_unknown_name_silently() {
        QFETCH(QVariant, chars);
        QFETCH(QString, selected);
        QFETCH(bool, include_empty);
        QFETCH(QStringList, expected_texts);
        QFETCH(QVariantList, expected_data);
        QFETCH(int, current);

        QVariantMap state;
        if (chars.isValid()) state[u"merchant_chars"_s] = chars;
        QComboBox combo;
        preload(combo);
        // The spies are attached after preload(), as its own selection would otherwise be counted.
        QSignalSpy idx(&combo, &QComboBox::currentIndexChanged);
        QSignalSpy txt(&combo, &QComboBox::currentTextChanged);
        dealforms::_fill_chars(&combo, state, selected, include_empty);

        QCOMPARE(texts(combo), expected_texts);
        QCOMPARE(datas(combo), expected_data);
        QCOMPARE(combo.currentIndex(), current);
        QCOMPARE(idx.count(), 0);
        QCOMPARE(txt.count(), 0);
        // Staying silent must not outlast the call: with signals still blocked, a form would never
        // hear of the user's later choice.
        QVERIFY(!combo.signalsBlocked());
    }

    // Leaving out the last two arguments must act like an empty selection with the general item
    // included. That item and the two characters of basic_state() make up the count of 3.
    void fill_chars_default_arguments() {
        QComboBox combo;
        dealforms::_fill_chars(&combo, basic_state());
        QCOMPARE(combo.count(), 3);
        QCOMPARE(combo.currentIndex(), 0);
        QCOMPARE(combo.currentData().toString(), QString());
    }

    void server_list_selects_an_exact_match_or_the_first_silently_data() {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("keep_unlisted"); // a record's stored server
        QTest::addColumn<bool>("added");         // shown after the settings' servers

        const QVariantMap custom{{u"custom_servers"_s, QVariantList{u"Özel Sunucu"_s}}};
        // The names come from the merchant list instead of being spelled out, so the rows survive
        // a change of that list. It needs at least two entries for the second name to be a real
        // one.
        const QString first = merchant::get_all_server_names({}).first();
        const QString second = merchant::get_all_server_names({}).value(1);
        QTest::newRow("empty selection: first server")
            << QVariantMap() << QString() << first << false << false;
        QTest::newRow("unknown server: first server")
            << QVariantMap() << u"Yok Böyle"_s << first << false << false;
        QTest::newRow("known server made current") << QVariantMap() << second << second << false << false;
        QTest::newRow("custom server of the settings")
            << custom << u"Özel Sunucu"_s << u"Özel Sunucu"_s << false << false;
        // This row relies on the second name containing a capital letter; otherwise its lower-case
        // form would be the same text and would match.
        QTest::newRow("exact match only") << QVariantMap() << second.toLower() << first << false << false;
        // With keep_unlisted the stored server is appended and made current. Without it, an
        // unknown name falls back to the first server, as in the second row.
        QTest::newRow("a record's unlisted server is kept as its own")
            << QVariantMap() << u"EskiSunucu"_s << u"EskiSunucu"_s << true << true;
        QTest::newRow("a record's listed server is not added twice")
            << custom << u"Özel Sunucu"_s << u"Özel Sunucu"_s << true << false;
        // An empty name must not be appended as a blank item, even though keep_unlisted is true.
        QTest::newRow("a record without a server: the first")
            << QVariantMap() << QString() << first << true << false;
    }
    void server_list_selects_an_exact_match_or_the_first_silently() {
        QFETCH(QVariantMap, settings);
        QFETCH(QString, selected);
        QFETCH(QString, current);
        QFETCH(bool, keep_unlisted);
        QFETCH(bool, added);
        QComboBox combo;
        preload(combo);
        QSignalSpy idx(&combo, &QComboBox::currentIndexChanged);
        QSignalSpy txt(&combo, &QComboBox::currentTextChanged);
        dealforms::_fill_servers(&combo, settings, selected, keep_unlisted);
        // The expected order is the list for these settings, with the record's own server after it
        // only where the row says so.
        QCOMPARE(texts(combo),
                 merchant::get_all_server_names(settings) + (added ? QStringList{selected} : QStringList()));
        // Server items carry no data, unlike the character items, so a form has to read the name
        // from the item's text.
        for (int i = 0; i < combo.count(); ++i)
            QVERIFY(!combo.itemData(i).isValid());
        QCOMPARE(combo.currentText(), current);
        QCOMPARE(idx.count(), 0);
        QCOMPARE(txt.count(), 0);
    }

    // ------------------------------------------------------------ picture helper

    void picked_image_becomes_a_data_uri_of_its_type_or_warns_data() {
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("prefix"); // empty: no picture expected
        QTest::addColumn<QString>("warning_title");

        // The files hold patterned bytes and no real image, so the type in the prefix can come
        // only from the file name.
        QTest::newRow("png") << u"a.png"_s << qint64(10) << u"data:image/png;base64,"_s << QString();
        QTest::newRow("upper-case JPG is jpeg")
            << u"Foto.JPG"_s << qint64(10) << u"data:image/jpeg;base64,"_s << QString();
        QTest::newRow("jpeg") << u"b.jpeg"_s << qint64(10) << u"data:image/jpeg;base64,"_s << QString();
        QTest::newRow("webp") << u"c.webp"_s << qint64(10) << u"data:image/webp;base64,"_s << QString();
        QTest::newRow("ico") << u"d.ico"_s << qint64(10) << u"data:image/ico;base64,"_s << QString();
        QTest::newRow("no extension reads as png")
            << u"resim"_s << qint64(10) << u"data:image/png;base64,"_s << QString();
        // The dot at the very start does not begin an extension; if it did, the type would read
        // "gizli".
        QTest::newRow("leading dot only is no extension")
            << u".gizli"_s << qint64(10) << u"data:image/png;base64,"_s << QString();
        QTest::newRow("trailing dot is an empty extension")
            << u"son."_s << qint64(10) << u"data:image/png;base64,"_s << QString();
        QTest::newRow("last dot decides")
            << u"ikon.eski.PNG"_s << qint64(10) << u"data:image/png;base64,"_s << QString();
        // 512 * 1024 is 524288, and the limit itself is still accepted; the next row has 524289
        // bytes and is the first size refused.
        QTest::newRow("exactly 512 KiB is accepted")
            << u"sinir.png"_s << qint64(524288) << u"data:image/png;base64,"_s << QString();
        QTest::newRow("one byte over is refused")
            << u"buyuk.png"_s << qint64(524289) << QString() << u"Resim Çok Büyük"_s;
        // Nothing follows the prefix here, yet the returned text is not empty, so it still counts
        // as a picture.
        QTest::newRow("empty file") << u"bos.png"_s << qint64(0) << u"data:image/png;base64,"_s << QString();
    }
    void picked_image_becomes_a_data_uri_of_its_type_or_warns() {
        QFETCH(QString, file_name);
        QFETCH(qint64, size);
        QFETCH(QString, prefix);
        QFETCH(QString, warning_title);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(file_name);
        QByteArray bytes(size, '\0');
        // The values step by 7 from 3 (3, 10, 17 and so on) and wrap at 256. As 7 is odd, the
        // large files run through every byte value, including zero and those above 127.
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 7 + 3) & 0xff);
        {
            // The inner block closes the file, so that its content is on disk before the helper
            // reads it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(bytes), size);
        }
        QWidget parent;
        uikit::MessageRecorder rec;
        // The answer is queued before the call, because the helper asks for the file while it
        // runs.
        rec.file_answers = {path};
        const QString uri = dealforms::_pick_image_as_data_uri(&parent);

        QCOMPARE(rec.file_requests.size(), 1);
        const uikit::FileRequest& req = rec.file_requests.first();
        QCOMPARE(req.kind, uikit::FileKind::Open);
        QCOMPARE(req.caption, u"Özel İtem Resmi Seç"_s);
        QCOMPARE(req.dir, QString());
        QCOMPARE(req.filter, u"Resimler (*.png *.jpg *.jpeg *.webp *.ico)"_s);
        QCOMPARE(req.parent.data(), &parent);

        if (prefix.isEmpty()) {
            QCOMPARE(uri, QString());
            QCOMPARE(rec.boxes.size(), 1);
            QCOMPARE(rec.boxes.first().kind, uikit::MsgKind::Warning);
            QCOMPARE(rec.boxes.first().title, warning_title);
            QCOMPARE(rec.boxes.first().text, u"Lütfen 512 KB'den küçük bir ikon resmi seçin."_s);
            QCOMPARE(rec.boxes.first().parent.data(), &parent);
        } else {
            QCOMPARE(rec.boxes.size(), 0);
            // Only the first 40 characters go into the failure message: at the size limit the
            // encoded part alone is 699052 characters long.
            QVERIFY2(uri.startsWith(prefix), qPrintable(uri.left(40)));
            // The option makes the decoder fail on a stray character instead of skipping it, which
            // would hide a damaged encoding.
            QCOMPARE(QByteArray::fromBase64(uri.mid(prefix.size()).toLatin1(),
                                            QByteArray::AbortOnBase64DecodingErrors),
                     bytes);
            QVERIFY(!uri.contains(u'\n'));
        }
    }

    void pick_image_nothing_usable_data() {
        QTest::addColumn<QString>("answer"); // "<dir>" stands for a folder
        // An empty answer is what the helper gets when the user closes the file dialog without
        // choosing.
        QTest::newRow("cancelled") << QString();
        QTest::newRow("missing file") << u"/nonexistent/dealforms/yok.png"_s;
        QTest::newRow("a folder is no file") << u"<dir>"_s;
    }
    void pick_image_nothing_usable() {
        QFETCH(QString, answer);
        QTemporaryDir dir;
        uikit::MessageRecorder rec;
        // The temporary directory does not exist yet when the rows are built, so they carry a
        // marker that is replaced here.
        rec.file_answers = {answer == u"<dir>"_s ? dir.path() : answer};
        QCOMPARE(dealforms::_pick_image_as_data_uri(nullptr), QString());
        QCOMPARE(rec.boxes.size(), 0);
    }

    // An existing file that cannot be read is told to the user instead of passing silently.
    void pick_image_unreadable_file_warns() {
        QTemporaryDir dir;
        QString path = dir.filePath(u"kilitli.png"_s);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("png");
        }
        // Taking away all permissions makes the file exist but fail to open, unlike the missing
        // file above, which is passed over in silence.
        QFile::setPermissions(path, QFileDevice::Permissions());
        if (QFile probe(path); probe.open(QIODevice::ReadOnly)) {
            // Rights that open any file (root): a regular file whose reading fails does as well.
            path = u"/proc/self/mem"_s;
            // On Linux this file opens, but reading it from the start fails because nothing is
            // mapped at address zero. Systems without it have no substitute, so the test is
            // skipped there.
            if (!QFileInfo(path).isFile()) QSKIP("no file here that fails to read");
        }
        uikit::MessageRecorder rec;
        rec.file_answers = {path};
        QCOMPARE(dealforms::_pick_image_as_data_uri(nullptr), QString());
        QCOMPARE(rec.count(uikit::MsgKind::Warning), 1);
        QCOMPARE(rec.boxes.first().title, u"Resim Okunamadı"_s);
        // The warning has to name the path, so the user knows which file was meant.
        QVERIFY(rec.boxes.first().text.contains(path));
    }
};

QTEST_MAIN(HelpersTest)
#include "test_helpers.moc"
