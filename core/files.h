#pragma once
#include <QByteArray>
#include <QString>

namespace core {

// Writes the whole file or nothing (temporary file, then rename); creates the folder.
bool write_file_atomic(const QString& path, const QByteArray& data, QString* error = nullptr);

// Reads a whole file of at most max_bytes; false when missing, unreadable or larger.
bool read_file(const QString& path, QByteArray* out, qint64 max_bytes = 64LL * 1024 * 1024,
               QString* error = nullptr);

} // namespace core
