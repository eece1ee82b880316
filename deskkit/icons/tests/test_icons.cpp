/*
 * Checks the icon catalog and the icon painter through their public functions, using pictures
 * encoded in memory rather than image files on disk. The helpers build data URIs, solid images and
 * custom-item records; the slots feed these to the functions and compare records, pixels or cache
 * keys. The two table-driven slots take their rows from the slot of the same name ending in _data,
 * which Qt Test runs first. Pictures are judged by what the finished icon shows, so decoding and
 * painting are covered together.
 */
#include "icons/icons.h"

#include "core/text.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The mime type is taken as given and not compared with the bytes, which lets a row label PNG
// bytes as text/plain.
QString data_uri(const QByteArray& bytes, const QString& mime = u"image/png"_s) {
    return u"data:"_s + mime + u";base64,"_s + QString::fromLatin1(bytes.toBase64());
}

// The buffer writes straight into out and must be open before the save, as QImage::save needs a
// writable device.
QByteArray encoded(const QImage& img, const char* format) {
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return out;
}

QImage solid(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// QIcon::pixmap may return less than the size asked for, so callers that care about the size
// compare it themselves.
QImage icon_image(const QIcon& icon, int size = 30) {
    return icon.pixmap(size, size).toImage();
}

// Uses the key names of a stored custom item (sub_type, default_upg, kc_price), not those of a
// catalog row (sub, upg, kc). The merge test depends on that difference to see the renaming.
QVariantMap custom(qint64 id, const QString& name, const QString& category = u"Zırh"_s) {
    return QVariantMap{{u"id"_s, id},
                       {u"name"_s, name},
                       {u"category"_s, category},
                       {u"sub_type"_s, u"Özel"_s},
                       {u"default_upg"_s, u"+8"_s},
                       {u"kc_price"_s, 1200},
                       {u"icon_type"_s, u"chest"_s},
                       {u"custom_image"_s, QString()}};
}

} // namespace

// Q_OBJECT in a .cpp file needs the moc include at the end of the file; without it the slots have
// no meta-object code and the program does not link.
class IconsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lists_hold_the_defaults_the_forms_rely_on() {
        QCOMPARE(icons::CATEGORIES().first(), u"Silah"_s);
        QVERIFY(icons::CATEGORIES().contains(u"Diğer"_s));
        QVERIFY(icons::CATEGORIES().contains(u"PUS"_s));
        const QStringList& lv = icons::UPGRADE_LEVELS();
        // 11 plain levels (+0 to +10) and 21 Reb levels make 32, so index 10 is the last plain
        // level and index 11 the first Reb one.
        QCOMPARE(lv.size(), 32);
        QCOMPARE(lv.first(), u"+0"_s);
        QCOMPARE(lv.at(10), u"+10"_s);
        QCOMPARE(lv.at(11), u"Reb +1"_s);
        QCOMPARE(lv.last(), u"Reb +21"_s);
        QCOMPARE(icons::SCROLL_OPTIONS().first(), u"Blessed Upgrade Scroll"_s);
    }

    void builtin_catalog_is_whole_and_consistent() {
        const QVariantList& items = icons::builtin_items();
        // A lower bound, so rows can be added to the data file without touching the test.
        QVERIFY2(items.size() >= 900, qPrintable(QString::number(items.size())));
        QCOMPARE(&icons::builtin_items(), &items); // loaded once
        QSet<QString> names;
        int pus = 0;
        for (const QVariant& v : items) {
            const QVariantMap row = v.toMap();
            const QString name = row.value(u"name"_s).toString();
            QVERIFY(!name.isEmpty());
            QCOMPARE(name, name.trimmed());
            // Names must differ even after lower-casing, because the lookup falls back to a
            // case-insensitive match and two such rows would make its answer depend on their
            // order.
            QVERIFY2(!names.contains(core::lower(name)), qPrintable(name));
            names.insert(core::lower(name));
            QVERIFY2(icons::CATEGORIES().contains(row.value(u"category"_s).toString()), qPrintable(name));
            const QString upg = row.value(u"upg"_s).toString();
            QVERIFY2(upg.isEmpty() || icons::UPGRADE_LEVELS().contains(upg), qPrintable(name));
            QCOMPARE(row.value(u"custom_image"_s).toString(), QString());
            // Checks the stored type itself: toLongLong would also accept an int, a double or
            // numeric text.
            QCOMPARE(row.value(u"kc"_s).typeId(), QMetaType::LongLong);
            if (row.value(u"category"_s) == u"PUS"_s) {
                ++pus;
                QVERIFY2(row.value(u"kc"_s).toLongLong() > 0, qPrintable(name));
            }
            // Built-in rows leave the key out. Reading it then gives an invalid variant, whose
            // toBool is false, and the lookup test counts on this.
            QVERIFY(!row.contains(u"isCustom"_s));
        }
        QVERIFY(pus >= 50);
        QVERIFY(names.contains(u"shard"_s));
        QVERIFY(names.contains(u"blessed upgrade scroll"_s));
    }

    void merged_items_put_custom_rows_last() {
        const qsizetype n = icons::builtin_items().size();
        QVariantMap no_id{{u"name"_s, u"Kimliksiz"_s}};
        // Three entries, of which the plain string is no record, so only two rows may be added.
        // The last one has just a name and exercises the defaults.
        const QVariantList customs{custom(7, u"Benim Kalkanım"_s), u"bozuk kayıt"_s, no_id};
        const QVariantList merged = icons::get_merged_items(customs);
        QCOMPARE(merged.size(), n + 2);
        QCOMPARE(merged.first(), icons::builtin_items().first());
        // Custom rows start at index n, directly after the n built-in ones, and keep their input
        // order.
        const QVariantMap c = merged.at(n).toMap();
        QCOMPARE(c.value(u"name"_s).toString(), u"Benim Kalkanım"_s);
        QCOMPARE(c.value(u"category"_s).toString(), u"Zırh"_s);
        QCOMPARE(c.value(u"sub"_s).toString(), u"Özel"_s);
        QCOMPARE(c.value(u"upg"_s).toString(), u"+8"_s);
        QCOMPARE(c.value(u"kc"_s).toLongLong(), 1200);
        QCOMPARE(c.value(u"custom_image"_s).toString(), QString());
        QCOMPARE(c.value(u"isCustom"_s).toBool(), true);
        QCOMPARE(c.value(u"id"_s).toLongLong(), 7);
        const QVariantMap bare = merged.at(n + 1).toMap();
        QCOMPARE(bare.value(u"category"_s).toString(), u"Diğer"_s);
        QVERIFY(!bare.contains(u"id"_s));
        QCOMPARE(icons::get_merged_items({}).size(), n);
    }

    // An empty name column stands for "no row found"; the checking slot then expects an empty
    // record and ignores is_custom.
    void lookup_finds_custom_and_builtin_rows_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("is_custom");
        QTest::newRow("builtin exact") << u"Shard"_s << u"Shard"_s << false;
        QTest::newRow("builtin any case, trimmed") << u"  iron BOW "_s << u"Iron Bow"_s << false;
        QTest::newRow("custom exact") << u"Benim Kalkanım"_s << u"Benim Kalkanım"_s << true;
        QTest::newRow("custom any case") << u"BENİM KALKANIM"_s << QString() << false;
        QTest::newRow("custom lower case") << u"benim kalkanım"_s << u"Benim Kalkanım"_s << true;
        // The customs hold "raptor" and the catalog "Raptor". The exact pass runs over both
        // sources before case is ignored, so the built-in row is found.
        QTest::newRow("exact builtin beats case-folded custom") << u"Raptor"_s << u"Raptor"_s << false;
        // Matches neither spelling exactly, so the case-insensitive pass decides, and there the
        // custom row comes first.
        QTest::newRow("case-folded custom before builtin") << u"RAPTOR"_s << u"raptor"_s << true;
        QTest::newRow("custom shadows builtin of same name") << u"Shard"_s << u"Shard"_s << false;
        QTest::newRow("unknown") << u"Yok Böyle Bir İtem"_s << QString() << false;
        QTest::newRow("empty") << u"   "_s << QString() << false;
    }
    void lookup_finds_custom_and_builtin_rows() {
        QFETCH(QString, query);
        QFETCH(QString, name);
        QFETCH(bool, is_custom);
        const QVariantList customs{custom(1, u"Benim Kalkanım"_s), custom(2, u"raptor"_s, u"Silah"_s)};
        const QVariantMap hit = icons::lookup_catalog_item(query, customs);
        if (name.isEmpty()) {
            QVERIFY(hit.isEmpty());
            return;
        }
        QCOMPARE(hit.value(u"name"_s).toString(), name);
        QCOMPARE(hit.value(u"isCustom"_s).toBool(), is_custom);
        QVERIFY(!hit.value(u"category"_s).toString().isEmpty());
    }

    // Both sources have the exact name here, so the order within the exact pass decides. Category
    // and id prove that the whole record is the custom one.
    void custom_row_of_a_builtin_name_wins() {
        const QVariantMap hit = icons::lookup_catalog_item(u"Shard"_s, {custom(9, u"Shard"_s, u"Diğer"_s)});
        QCOMPARE(hit.value(u"isCustom"_s).toBool(), true);
        QCOMPARE(hit.value(u"category"_s).toString(), u"Diğer"_s);
        QCOMPARE(hit.value(u"id"_s).toLongLong(), 9);
    }

    void item_icon_uses_only_sound_pictures_data() {
        QTest::addColumn<QString>("image");
        QTest::addColumn<bool>("shows_picture");
        const QColor red(220, 0, 0);
        QTest::newRow("png data uri") << data_uri(encoded(solid(64, 64, red), "PNG")) << true;
        QTest::newRow("jpeg data uri")
            << data_uri(encoded(solid(40, 20, red), "JPG"), u"image/jpeg"_s) << true;
        QTest::newRow("bmp under the limit")
            << data_uri(encoded(solid(300, 300, red), "BMP"), u"image/bmp"_s) << true;
        // 450 x 450 pixels at three bytes each are 607,500 bytes, above the limit of 524,288. The
        // 300 x 300 picture stays below it even at four bytes a pixel (360,000).
        QTest::newRow("bmp over 512 KiB")
            << data_uri(encoded(solid(450, 450, red), "BMP"), u"image/bmp"_s) << false;
        QTest::newRow("broken base64") << u"data:image/png;base64,iVBORw0K!!!###"_s << false;
        QTest::newRow("base64 of no picture") << data_uri("not a picture at all") << false;
        // 40 bytes hold the 8-byte PNG signature and the 25-byte IHDR chunk, so the size can be
        // read but no pixel data follows.
        QTest::newRow("truncated png") << data_uri(encoded(solid(64, 64, red), "PNG").left(40)) << false;
        QTest::newRow("not base64") << u"data:image/png,rawtext"_s << false;
        QTest::newRow("not an image type")
            << data_uri(encoded(solid(8, 8, red), "PNG"), u"text/plain"_s) << false;
        QTest::newRow("no data uri") << u"C:/resimler/kalkan.png"_s << false;
        // One pixel over the side limit, yet only one row high, so the byte limit cannot be what
        // rejects it.
        QTest::newRow("canvas too wide") << data_uri(encoded(solid(4097, 1, red), "PNG")) << false;
        QTest::newRow("non-ascii payload") << u"data:image/png;base64,iVBOR\u00e7"_s << false;
    }
    void item_icon_uses_only_sound_pictures() {
        QFETCH(QString, image);
        QFETCH(bool, shows_picture);
        QCOMPARE(!icons::decode_data_uri(image).isNull(), shows_picture);
        const QIcon icon = icons::get_item_icon(u"Kalkan"_s, u"Zırh"_s, u"+7"_s, image, 30);
        QVERIFY(!icon.isNull());
        const QImage img = icon_image(icon);
        QVERIFY(!img.isNull());
        const QColor centre = img.pixelColor(img.width() / 2, img.height() / 2);
        // A tolerance instead of an exact colour, since JPEG is lossy and scaling may shift values
        // a little.
        const bool red = centre.red() > 200 && centre.green() < 30 && centre.blue() < 30;
        QCOMPARE(red, shows_picture);
        if (!shows_picture) {
            // A rejected picture must leave no trace: the icon has to equal, pixel for pixel, the
            // one made with no custom image.
            const QImage badge =
                icon_image(icons::get_item_icon(u"Kalkan"_s, u"Zırh"_s, u"+7"_s, QString(), 30));
            QCOMPARE(img, badge);
        }
    }

    void badges_differ_by_category_and_level_and_are_cached() {
        const QIcon a = icons::get_item_icon(u"Shard"_s, u"Silah"_s, u"+7"_s);
        const QIcon b = icons::get_item_icon(u"Shard"_s, u"Silah"_s, u"+7"_s);
        // Copies of one QIcon share a cache key while separately built icons get different ones,
        // so equal keys prove the second call was served from the cache.
        QCOMPARE(a.cacheKey(), b.cacheKey());
        const QImage silah = icon_image(a);
        QVERIFY(silah != icon_image(icons::get_item_icon(u"Shard"_s, u"Zırh"_s, u"+7"_s)));
        QVERIFY(silah != icon_image(icons::get_item_icon(u"Shard"_s, u"Silah"_s, u"+8"_s)));
        QVERIFY(silah != icon_image(icons::get_item_icon(u"Shard"_s, u"Silah"_s, u"+0"_s)));
        QVERIFY(!icons::get_item_icon(QString(), QString(), QString()).isNull());
        // A category outside the list and the longest level text must still give a badge, here at
        // a size below the default.
        QVERIFY(!icons::get_item_icon(u"Reb"_s, u"Bilinmeyen"_s, u"Reb +21"_s, QString(), 26).isNull());
        // The same item was already requested at 30 pixels; a cache that ignored the size would
        // hand that icon back.
        const QImage big =
            icon_image(icons::get_item_icon(u"Shard"_s, u"Silah"_s, u"+7"_s, QString(), 64), 64);
        QCOMPARE(big.size(), QSize(64, 64));
    }
};

int main(int argc, char** argv) {
    // Must exist before any slot runs, because QPixmap needs a running GUI application and
    // get_item_icon returns a null icon without one.
    QGuiApplication app(argc, argv);
    IconsTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_icons.moc"
