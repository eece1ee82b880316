/*
 * Fills the server and character combo boxes and turns a picture file into text that a record can
 * hold. Both fill functions clear the box before adding items and then choose one, so they can run
 * again on a filled box. The picture function goes from path to size on disk to the bytes read,
 * and a failure at any step answers an empty text.
 */
#include "dealforms/helpers.h"
#include "core/keys.h"

#include "core/records.h"
#include "core/text.h"
#include "merchant/servers.h"
#include "uikit/messages.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QSignalBlocker>

using namespace Qt::StringLiterals;

namespace dealforms {
namespace keys = core::keys;

void _fill_servers(QComboBox* combo, const QVariantMap& settings, const QString& selected,
                   bool keep_unlisted) {
    const QSignalBlocker block(combo);
    combo->clear();
    QStringList names = merchant::get_all_server_names(settings);
    // The name is added to the local list only, so the settings stay as they are, and it is not
    // listed twice.
    if (keep_unlisted && !selected.isEmpty() && !names.contains(selected)) names.append(selected);
    for (const QString& name : names)
        combo->addItem(name);
    // Both tests are case-sensitive: with A and B listed and keep_unlisted off, a selected "b" is
    // not found and A becomes current.
    if (!selected.isEmpty() && names.contains(selected))
        combo->setCurrentIndex(combo->findText(selected, Qt::MatchExactly | Qt::MatchCaseSensitive));
    else if (!names.isEmpty())
        combo->setCurrentIndex(0);
}

void _fill_chars(QComboBox* combo, const QVariantMap& state, const QString& selected, bool include_empty) {
    const QSignalBlocker block(combo);
    combo->clear();
    if (include_empty) combo->addItem(u"-- Genel Stok (Çarsız) --"_s, QString(u""_s));
    bool listed = false;
    for (const QVariant& v : core::list(state, keys::merchant_chars)) {
        // A list from another PC may hold anything; only records are characters.
        if (!core::is_record(v)) continue;
        const QVariantMap c = v.toMap();
        const QString name = core::text(c, keys::name);
        const QString server = core::text(c, keys::server_name);
        combo->addItem(u"👤 "_s + name + u" ("_s + server + u")"_s, name);
        if (name == selected) listed = true;
    }
    if (!selected.isEmpty() && !listed) combo->addItem(u"👤 "_s + selected, selected);
    // The search goes by item data, the bare name, because the visible text also carries an icon
    // and the server.
    const int idx = combo->findData(selected, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (idx >= 0) combo->setCurrentIndex(idx);
}

namespace {

constexpr qint64 MAX_IMAGE_BYTES = 524288; // 512 KiB; exactly this much is still accepted

// The characters after the file name's last dot, lower-cased; leading dots do not start one.
QString extension_of(const QString& path) {
    // ".photo.PNG" gives "png", while ".png" has no dot left once its leading one is skipped and
    // gives an empty text.
    QString name = QFileInfo(path).fileName();
    qsizetype start = 0;
    while (start < name.size() && name.at(start) == u'.')
        ++start;
    name = name.mid(start);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0) return QString();
    return core::lower(name.mid(dot + 1));
}

void too_big(QWidget* parent) {
    uikit::warning(parent, u"Resim Çok Büyük"_s, u"Lütfen 512 KB'den küçük bir ikon resmi seçin."_s);
}

} // namespace

QString _pick_image_as_data_uri(QWidget* parent) {
    const QString path = uikit::get_open_file_name(parent, u"Özel İtem Resmi Seç"_s, QString(),
                                                   u"Resimler (*.png *.jpg *.jpeg *.webp *.ico)"_s);
    if (path.isEmpty()) return QString();
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return QString();

    // The type comes from the name alone: a.jpg gives image/jpeg, a.webp gives image/webp, and a
    // name without an extension counts as image/png.
    const QString ext = extension_of(path);
    QString mime;
    if (ext == u"jpg"_s || ext == u"jpeg"_s)
        mime = u"image/jpeg"_s;
    else
        mime = u"image/"_s + (ext.isEmpty() ? u"png"_s : ext);

    // The size is checked before anything is read, and again on what was read, because the file
    // may grow in between.
    if (info.size() > MAX_IMAGE_BYTES) {
        too_big(parent);
        return QString();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        uikit::warning(parent, u"Resim Okunamadı"_s,
                       u"Seçilen resim dosyası açılamadı:\n"_s + path + u"\n"_s + file.errorString());
        return QString();
    }
    // One byte past the limit is enough to tell that the file is too big, so a file that grew past
    // it is not loaded whole.
    const QByteArray bytes = file.read(MAX_IMAGE_BYTES + 1);
    // read() answers an empty array on failure as well as for an empty file; only error() tells
    // them apart.
    if (file.error() != QFileDevice::NoError) {
        uikit::warning(parent, u"Resim Okunamadı"_s,
                       u"Seçilen resim dosyası okunamadı:\n"_s + path + u"\n"_s + file.errorString());
        return QString();
    }
    if (bytes.size() > MAX_IMAGE_BYTES) {
        too_big(parent);
        return QString();
    }
    // Base64 makes four characters of every three bytes, so a picture of exactly 524288 bytes
    // becomes 699052 characters after the prefix.
    return u"data:"_s + mime + u";base64,"_s + QString::fromLatin1(bytes.toBase64());
}

} // namespace dealforms
