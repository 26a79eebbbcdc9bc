#pragma once

#include "base/result.h"
#include "fs/filereads.h"

#include <QByteArray>
#include <QString>

// UTF-8 text files: written without a byte-order mark, read as UTF-8 with a GBK fallback.
namespace Fs {

// A file of this system's own (its journal, its markers), read whole up to kMaxTextFileBytes; the
// failure is the system's reason or "file too large: ...". An empty file reads as an empty text.
Result<QString> readTextFile(const QString &path);

// The same for a path from outside: only a regular file is read ("not a regular file" otherwise), and
// the check is made on what was opened, so a pipe or device never blocks the reader. Refused above
// `maxBytes` ("file too large: ...").
Result<QString> readRegularTextFile(const QString &path, qint64 maxBytes = kMaxTextFileBytes);

// Writes `text` as UTF-8, line feeds in the platform's form, replacing the file only once it is whole
// and synced; the parent folder is created.
Result<void> writeTextFile(const QString &path, const QString &text);

// The text of file bytes: after a UTF-8 byte-order mark UTF-8 always, else UTF-8 unless that shows
// an invalid sequence and GBK can be decoded.
QString decodeText(const QByteArray &bytes);

// True when the bytes, after one leading byte-order mark, are UTF-8 to the end: no invalid and no
// cut-off sequence. The same on Qt 5 and Qt 6, without a codec.
bool isValidUtf8(const QByteArray &bytes);

} // namespace Fs
