/*
 * Supplies the item catalog and the item icons. The built-in catalog is read once from a resource
 * and indexed by exact and by lower-cased name; the user's own items are turned into rows of the
 * same shape, so that lists and lookups can mix both. An icon comes from the item's own picture if
 * its data URI can be decoded within the limits, and otherwise from a painted badge with initials,
 * category colour and level. Finished icons stay in a shared cache that is emptied before the
 * application object is gone.
 */
#include "icons/icons.h"

#include "core/records.h"
#include "core/text.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRegularExpression>
#include <QtDebug>

using namespace Qt::StringLiterals;

namespace icons {

namespace {

constexpr qsizetype MAX_IMAGE_BYTES = 512 * 1024;
// A small file can still claim a huge canvas; no item picture needs more than this.
constexpr int MAX_IMAGE_SIDE = 4096;
// Counts icons, not bytes; reaching it empties the whole cache.
constexpr qsizetype MAX_CACHED_ICONS = 2048;

// ------------------------------------------------------------------ catalog

struct Catalog {
    // Both indexes hold positions in this list, so its rows must not be moved or removed once they
    // are indexed.
    QVariantList items;
    QHash<QString, qsizetype> exact;   // name -> first row
    QHash<QString, qsizetype> lowered; // lower-cased name -> first row
};

// A missing or unreadable resource gives an empty catalog and a warning, not a failure: lookups
// then find custom items only.
Catalog load_catalog() {
    Catalog cat;
    QFile file(u":/icons/catalog.json"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("icons: the built-in item catalog is missing");
        return cat;
    }
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray()) {
        qWarning("icons: the built-in item catalog cannot be read: %s", qPrintable(err.errorString()));
        return cat;
    }
    const QJsonArray rows = doc.array();
    cat.items.reserve(rows.size());
    for (const QJsonValue& v : rows) {
        if (!v.isObject()) continue;
        const QJsonObject o = v.toObject();
        const QString name = o.value(u"name"_s).toString();
        // Skipped rows take no position, so an index counts the kept rows and can differ from the
        // place in the JSON array.
        if (name.isEmpty()) continue;
        QVariantMap row;
        row.insert(u"name"_s, name);
        row.insert(u"category"_s, o.value(u"category"_s).toString());
        row.insert(u"sub"_s, o.value(u"sub"_s).toString());
        row.insert(u"upg"_s, o.value(u"upg"_s).toString());
        row.insert(u"kc"_s, static_cast<qint64>(o.value(u"kc"_s).toInteger()));
        row.insert(u"custom_image"_s, QString());
        const qsizetype idx = cat.items.size();
        cat.items.append(row);
        cat.exact.insert(name, idx); // later duplicates overwrite; fixed below
        // Unlike the exact index, this one keeps the first row at once, because a name already
        // present is not inserted again.
        const QString low = core::lower(name);
        if (!cat.lowered.contains(low)) cat.lowered.insert(low, idx);
    }
    // Keep the first row of a repeated name, as a walk in stored order would find it.
    for (qsizetype i = cat.items.size() - 1; i >= 0; --i)
        cat.exact.insert(cat.items[i].toMap().value(u"name"_s).toString(), i);
    return cat;
}

// Loaded at the first call and never changed afterwards, so references into it hold until the
// program ends.
const Catalog& catalog() {
    static const Catalog cat = load_catalog();
    return cat;
}

// Renames the fields of a stored custom item to those of a catalog row: sub_type becomes sub,
// default_upg becomes upg, kc_price becomes kc. The isCustom mark is set on these rows only, so
// readers can tell them from built-in ones.
QVariantMap custom_to_catalog(const QVariantMap& c) {
    QVariantMap row;
    row.insert(u"name"_s, core::text(c, u"name"_s));
    row.insert(u"category"_s, core::text_or(c, u"category"_s, u"Diğer"_s));
    row.insert(u"sub"_s, core::text_or(c, u"sub_type"_s, u"Özel"_s));
    row.insert(u"upg"_s, core::text(c, u"default_upg"_s));
    row.insert(u"kc"_s, core::integer(c, u"kc_price"_s, 0));
    row.insert(u"custom_image"_s, core::text(c, u"custom_image"_s));
    row.insert(u"isCustom"_s, true);
    // The id is left out when the record has none, so that a reader does not take 0 for a real id.
    if (!core::is_missing(c, u"id"_s)) row.insert(u"id"_s, core::integer(c, u"id"_s, 0));
    return row;
}

// ------------------------------------------------------------------ pictures

QColor category_colour(const QString& category) {
    static const QHash<QString, QColor> colours = {
        {u"Silah"_s, QColor(0xb0, 0x4f, 0x2c)},         {u"Zırh"_s, QColor(0x46, 0x6c, 0xa3)},
        {u"Takı"_s, QColor(0xb0, 0x86, 0x1c)},          {u"Scroll"_s, QColor(0x7a, 0x58, 0xa8)},
        {u"Materyal"_s, QColor(0x57, 0x7d, 0x45)},      {u"Gem / Kutu"_s, QColor(0x2a, 0x8c, 0x87)},
        {u"Pot / Tüketim"_s, QColor(0xb0, 0x47, 0x6c)}, {u"PUS"_s, QColor(0xd0, 0x8a, 0x10)},
    };
    // A category outside the table, "Diğer" among them, gets this grey.
    return colours.value(category, QColor(0x6a, 0x6e, 0x76));
}

// One or two letters: the initials of the first two words of the name, else of the category.
QString glyph_for(const QString& name, const QString& category) {
    static const QRegularExpression word(u"[\\p{L}\\p{N}]+"_s);
    for (const QString& source : {name, category}) {
        // "Blessed Upgrade Scroll" gives "BU" and stops there. The category is tried only when the
        // name holds no letter or digit at all.
        QString out;
        auto it = word.globalMatch(source);
        while (it.hasNext() && out.size() < 2)
            out += it.next().captured(0).left(1).toUpper();
        if (!out.isEmpty()) return out;
    }
    return u"?"_s;
}

// "+7" stays; "Reb +3" becomes "R3"; "+0" and empty show nothing.
QString level_tag(const QString& level) {
    static const QRegularExpression plus(u"^\\+\\s*(\\d+)$"_s);
    static const QRegularExpression reb(u"^reb\\s*\\+?\\s*(\\d+)$"_s,
                                        QRegularExpression::CaseInsensitiveOption);
    const QString t = level.trimmed();
    if (const auto m = plus.match(t); m.hasMatch())
        return m.captured(1).toInt() == 0 ? QString() : u"+"_s + m.captured(1);
    if (const auto m = reb.match(t); m.hasMatch()) return u"R"_s + m.captured(1);
    // A level of another form is cut to three characters to fit the small tag.
    return t.left(3);
}

constexpr qreal SCALE = 2.0; // drawn at twice the size so that high-density screens stay sharp

QImage paint_badge(const QString& name, const QString& category, const QString& level, int size) {
    // Everything below is measured in real pixels: size 32 gives a canvas of 64 by 64.
    const int px = qRound(size * SCALE);
    QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const QColor base = category_colour(category);
    const QRectF box(px * 0.04, px * 0.04, px * 0.92, px * 0.92);
    QLinearGradient grad(box.topLeft(), box.bottomRight());
    grad.setColorAt(0.0, base.lighter(125));
    grad.setColorAt(1.0, base.darker(135));
    p.setPen(QPen(base.darker(170), qMax<qreal>(1.0, px * 0.035)));
    p.setBrush(grad);
    p.drawRoundedRect(box, px * 0.2, px * 0.2);

    const QString glyph = glyph_for(name, category);
    QFont f;
    f.setBold(true);
    // Two letters get a smaller font so that they fit the width: on 64 pixels 26 for two and 33
    // for one. The lower bound keeps tiny badges at a usable font size.
    f.setPixelSize(qMax(6, qRound(px * (glyph.size() > 1 ? 0.4 : 0.52))));
    p.setFont(f);
    p.setPen(QColor(255, 255, 255, 235));
    const QString tag = level_tag(level);
    QRectF glyph_box = box;
    // Raising the lower edge moves the centred letters up by half that amount, about 5 of 64
    // pixels, and leaves room for the tag.
    if (!tag.isEmpty()) glyph_box.setBottom(box.bottom() - px * 0.16);
    p.drawText(glyph_box, Qt::AlignCenter, glyph);

    if (!tag.isEmpty()) {
        QFont tf;
        tf.setBold(true);
        tf.setPixelSize(qMax(5, qRound(px * 0.3)));
        p.setFont(tf);
        const QFontMetricsF fm(tf);
        // The pill is as wide as its text needs and sits in the lower right corner, so a longer
        // tag such as "R21" grows to the left.
        const qreal w = fm.horizontalAdvance(tag) + px * 0.1;
        const qreal h = fm.height() * 0.9;
        const QRectF pill(px - w, px - h, w, h);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(20, 20, 24, 220));
        p.drawRoundedRect(pill, h * 0.4, h * 0.4);
        p.setPen(QColor(0xff, 0xd8, 0x6b));
        p.drawText(pill, Qt::AlignCenter, tag);
    }
    p.end();
    // Set only after painting. Set earlier, the painter would take coordinates as logical units
    // and draw everything at twice the intended size.
    img.setDevicePixelRatio(SCALE);
    return img;
}

} // namespace

// A picture from a "data:image/...;base64," text; null for anything unreadable or too large.
QImage decode_data_uri(const QString& uri) {
    if (!uri.startsWith(u"data:"_s, Qt::CaseInsensitive)) return QImage();
    const qsizetype comma = uri.indexOf(u',');
    if (comma < 0) return QImage();
    // The 5 skips "data:". A header of "data:image/PNG;base64" becomes "image/png" and "base64",
    // so case does not matter and other parameters may stand between them.
    const QStringList header = uri.mid(5, comma - 5).toLower().split(u';');
    if (!header.value(0).startsWith(u"image/"_s) || !header.contains(u"base64"_s)) return QImage();

    const QStringView payload = QStringView(uri).mid(comma + 1);
    // Reject before decoding: this many Base64 characters cannot hold more than the limit.
    if (payload.size() > (MAX_IMAGE_BYTES + 2) / 3 * 4) return QImage();
    QByteArray ascii;
    ascii.reserve(payload.size());
    for (const QChar c : payload) {
        // Checked before the cast to char, which would cut a wide character down to its low byte:
        // U+0141 would pass as "A".
        if (c.unicode() > 0x7f) return QImage();
        ascii.append(static_cast<char>(c.unicode()));
    }
    // Without the abort option Qt skips characters that are not Base64 and decodes the rest; here
    // one such character refuses the picture.
    auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    // The size is checked again because the estimate above rounds up to whole groups: 699052
    // characters pass it and can hold 524289 bytes, one over the limit.
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > MAX_IMAGE_BYTES) return QImage();

    // The buffer reads from the decoded bytes without owning them, so they have to outlive the
    // reader.
    QBuffer buf(&decoded.decoded);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf);
    // Asks for the size before the pixels are decoded, so that a huge canvas is refused before
    // memory is taken for it. Some formats give no size here, which is why the finished image is
    // measured again.
    const QSize claimed = reader.size();
    if (claimed.isValid() && (claimed.width() > MAX_IMAGE_SIDE || claimed.height() > MAX_IMAGE_SIDE))
        return QImage();
    QImage img = reader.read();
    if (img.isNull() || img.width() > MAX_IMAGE_SIDE || img.height() > MAX_IMAGE_SIDE) return QImage();
    return img;
}

const QStringList& CATEGORIES() {
    static const QStringList list = {u"Silah"_s,         u"Zırh"_s,     u"Takı"_s,
                                     u"Scroll"_s,        u"Materyal"_s, u"Gem / Kutu"_s,
                                     u"Pot / Tüketim"_s, u"PUS"_s,      u"Diğer"_s};
    return list;
}

// Gives 32 levels, "+0" to "+10" and then "Reb +1" to "Reb +21", in the two spellings that
// level_tag() shortens.
const QStringList& UPGRADE_LEVELS() {
    static const QStringList list = [] {
        QStringList l;
        for (int i = 0; i <= 10; ++i)
            l << u"+%1"_s.arg(i);
        for (int i = 1; i <= 21; ++i)
            l << u"Reb +%1"_s.arg(i);
        return l;
    }();
    return list;
}

const QStringList& SCROLL_OPTIONS() {
    static const QStringList list = {
        u"Blessed Upgrade Scroll"_s,   u"Upgrade Scroll"_s,         u"Middle Class Upgrade Scroll"_s,
        u"Low Class Upgrade Scroll"_s, u"Rebirth Upgrade Scroll"_s, u"Blessed Enchant Scroll"_s,
    };
    return list;
}

const QVariantList& builtin_items() {
    return catalog().items;
}

// Built-in rows come first, then the custom ones in their given order. A custom item with a
// built-in name does not replace it; both are listed. The appends work on a copy, so the shared
// catalog stays as loaded.
QVariantList get_merged_items(const QVariantList& custom_items) {
    QVariantList out = builtin_items();
    out.reserve(out.size() + custom_items.size());
    for (const QVariant& v : custom_items) {
        if (!core::is_record(v)) continue;
        out.append(custom_to_catalog(v.toMap()));
    }
    return out;
}

// Exact spelling goes before ignoring case, and custom items before built-in ones within each
// step. A built-in "Abc" is therefore found for "Abc" even if a custom "abc" exists, while "ABC"
// finds the custom one. A blank or unknown name gives an empty map.
QVariantMap lookup_catalog_item(const QString& name, const QVariantList& custom_items) {
    const QString wanted = name.trimmed();
    if (wanted.isEmpty()) return QVariantMap();
    const Catalog& cat = catalog();

    for (const QVariant& v : custom_items)
        if (core::is_record(v) && core::text(v, u"name"_s).trimmed() == wanted)
            return custom_to_catalog(v.toMap());
    if (auto it = cat.exact.constFind(wanted); it != cat.exact.constEnd()) return cat.items[*it].toMap();

    const QString low = core::lower(wanted);
    for (const QVariant& v : custom_items)
        if (core::is_record(v) && core::lower(core::text(v, u"name"_s).trimmed()) == low)
            return custom_to_catalog(v.toMap());
    if (auto it = cat.lowered.constFind(low); it != cat.lowered.constEnd()) return cat.items[*it].toMap();
    return QVariantMap();
}

namespace {
QHash<QString, QIcon>& icon_cache() {
    static QHash<QString, QIcon> cache;
    return cache;
}
// Pixmaps must go before the application object does.
void drop_icon_cache() {
    icon_cache().clear();
}
} // namespace

QIcon get_item_icon(const QString& name, const QString& category, const QString& level,
                    const QString& custom_image, int size) {
    // Pixmaps need a GUI application; without one, as in a console program, the icon is empty and
    // nothing is cached.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return QIcon();
    // Clamped before the key is built, so that sizes 4 and 8 share one entry.
    size = qBound(8, size, 256);

    static bool routine_added = false;
    if (!routine_added) {
        qAddPostRoutine(drop_icon_cache);
        routine_added = true;
    }

    // The hash stands for the picture in the key, 64 characters in place of a text that can run to
    // hundreds of thousands.
    const QString image_key =
        custom_image.isEmpty()
            ? QString()
            : QString::fromLatin1(
                  QCryptographicHash::hash(custom_image.toUtf8(), QCryptographicHash::Sha256).toHex());
    // The separator keeps fields apart: without it "ab" with "c" and "a" with "bc" would share a
    // key.
    const QString key = name + QChar(0x1f) + category + QChar(0x1f) + level + QChar(0x1f) + image_key +
                        QChar(0x1f) + QString::number(size);
    QHash<QString, QIcon>& cache = icon_cache();
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;

    QImage picture;
    if (!custom_image.isEmpty()) {
        const QImage src = decode_data_uri(custom_image);
        if (!src.isNull()) {
            const int px = qRound(size * SCALE);
            // Keeps the proportions and centres the result on a transparent square: for size 32 a
            // picture of 100 by 50 becomes 64 by 32 and is drawn 16 pixels from the top.
            const QImage scaled = src.scaled(px, px, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            picture = QImage(px, px, QImage::Format_ARGB32_Premultiplied);
            picture.fill(Qt::transparent);
            QPainter p(&picture);
            p.drawImage((px - scaled.width()) / 2, (px - scaled.height()) / 2, scaled);
            p.end();
            picture.setDevicePixelRatio(SCALE);
        }
    }
    // Reached without a custom picture and also with an unreadable one. The badge is then cached
    // under that picture's key, so the failed decoding is not repeated at each call while the
    // entry lasts.
    if (picture.isNull()) picture = paint_badge(name, category, level, size);

    const QIcon icon(QPixmap::fromImage(picture));
    // Icons already handed out stay valid, since QIcon shares its data by reference count; cleared
    // ones are drawn again when next asked for.
    if (cache.size() >= MAX_CACHED_ICONS) cache.clear();
    cache.insert(key, icon);
    return icon;
}

} // namespace icons
