/*
 * Writes and reads whole files, reporting failure as false plus an optional text in error. Writing
 * goes to a temporary file that replaces the target on commit, and reading is bounded by
 * max_bytes.
 */
#include "core/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace core {

bool write_file_atomic(const QString& path, const QByteArray& data, QString* error) {
    const QFileInfo fi(path);
    if (!QDir().mkpath(fi.absolutePath())) {
        if (error) *error = QStringLiteral("Klasör oluşturulamadı: ") + fi.absolutePath();
        return false;
    }
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error) *error = f.errorString();
        return false;
    }
    if (f.write(data) != data.size()) {
        if (error) *error = f.errorString();
        f.cancelWriting();
        return false;
    }
    // Until this succeeds the old file is untouched; a QSaveFile destroyed without a commit
    // discards its temporary file.
    if (!f.commit()) {
        if (error) *error = f.errorString();
        return false;
    }
    return true;
}

bool read_file(const QString& path, QByteArray* out, qint64 max_bytes, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = f.errorString();
        return false;
    }
    if (f.size() > max_bytes) {
        if (error) *error = QStringLiteral("Dosya çok büyük");
        return false;
    }
    *out = f.read(max_bytes + 1);
    // The read asked for one byte past the limit, so a file that grew after the size check, or
    // reports no true size, is still caught.
    if (out->size() > max_bytes) {
        if (error) *error = QStringLiteral("Dosya çok büyük");
        return false;
    }
    return true;
}

} // namespace core
