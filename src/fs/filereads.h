#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QString>

class QFile;

namespace Fs {

// Every text this system reads is small; anything larger is refused instead of being pulled into memory.
constexpr qint64 kMaxTextFileBytes = 64 * 1024 * 1024;

// "file too large: <path> (more than <maxBytes> bytes)".
QString tooLargeText(const QString &path, qint64 maxBytes);

// All bytes of an opened file, refused above `maxBytes` ("file too large: ..."); a device without
// an end is read only up to one byte past the limit. Closes the file.
Result<QByteArray> readOpenedFile(QFile &file, const QString &path, qint64 maxBytes = kMaxTextFileBytes);

// All bytes of a path from outside: only a regular file is read ("not a regular file" otherwise),
// asked of what was opened, and refused above `maxBytes`.
Result<QByteArray> readRegularFile(const QString &path, qint64 maxBytes = kMaxTextFileBytes);

} // namespace Fs
