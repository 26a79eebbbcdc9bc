#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

class QFileDevice;

// Checked writes: every byte written or a failure, synced to the disk, and whole files replaced only
// once they are complete.
namespace Fs {

// Creates the folder that will hold `filePath` ("unable to create directory: <folder>").
Result<void> ensureParentDirectory(const QString &filePath);

// Writes every byte. A short write is followed by another, so that the one that fails (a full
// disk) leaves its cause in the file's error string instead of "Unknown error"; that string is the
// failure.
Result<void> writeAllBytes(QFileDevice &file, const char *data, qint64 size);

// Pushes what was written to `file` (open for writing, flushed) down to the disk: fsync, or
// FlushFileBuffers on Windows. Some file systems report a failed write only then, and a file renamed
// into place before it could be empty after a power loss. Fails with the system's reason.
Result<void> syncFileToDisk(QFileDevice &file);

// Writes `bytes` beside `path` and renames them over it once written and synced, creating the parent
// folder, so that a crash or a full disk never leaves the file half written. `extraMode` may add
// QIODevice::Text.
Result<void> writeFileAtomically(const QString &path, const QByteArray &bytes,
                                 QIODevice::OpenMode extraMode = QIODevice::NotOpen);

} // namespace Fs
