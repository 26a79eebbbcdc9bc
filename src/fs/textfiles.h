#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

class QFile;
class QFileDevice;

// Every text this system reads is small; anything larger is refused instead of being pulled into memory.
constexpr qint64 kMaxTextFileBytes = 64 * 1024 * 1024;

// UTF-8 text files: written without a byte-order mark, read as UTF-8 with a GBK fallback.
QString readTextFile(const QString &path, QString *error = nullptr);
// The same for a path from outside: only a regular file is read ("not a regular file" otherwise), and
// the check is made on what was opened, so a pipe or device never blocks the reader. Refused above
// `maxBytes` ("file too large: ...").
QString readRegularTextFile(const QString &path, QString *error = nullptr, qint64 maxBytes = kMaxTextFileBytes);
enum class RegularOpen { Ok, NotRegular, Failed };
// Opens a path from outside for reading only when it is a regular file, asking the opened handle, so
// that a pipe swapped in after any earlier check neither blocks the open nor gets read. On Failed,
// `error` holds the system's reason.
RegularOpen openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode, QString *error = nullptr);
// The words QFile refuses a folder with ("file to open is a directory"), for readers of paths from
// outside whose messages have always named a folder so.
QString folderOpenError();
// True for a regular file. Anything else in its place (a pipe, a device, a folder) is refused aloud, in
// one log line "<what> skipped: not a regular file: <path>"; a path that is not there is not logged.
bool isRegularFileOrLog(const QString &path, const QString &what);
bool writeTextFile(const QString &path, const QString &text, QString *error = nullptr);
bool ensureParentDirectory(const QString &filePath, QString *error = nullptr);

// Writes every byte. A short write is followed by another, so that the one that fails (a full
// disk) leaves its cause in the file's error string instead of "Unknown error".
bool writeAllBytes(QFileDevice *file, const char *data, qint64 size);

// Pushes what was written to `file` (open for writing, flushed) down to the disk: fsync, or
// FlushFileBuffers on Windows. Some file systems report a failed write only then, and a file renamed
// into place before it could be empty after a power loss. On failure `error` holds the system's reason.
bool syncFileToDisk(QFileDevice &file, QString *error = nullptr);

// True when the bytes, after one leading byte-order mark, are UTF-8 to the end: no invalid and no
// cut-off sequence. The same on Qt 5 and Qt 6, without a codec.
bool isValidUtf8(const QByteArray &bytes);
