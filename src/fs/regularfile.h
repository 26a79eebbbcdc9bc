#pragma once

#include "base/result.h"

#include <QIODevice>
#include <QString>

class QFile;
class QFileDevice;

// The one door for files from outside: a path is opened and then the opened handle is asked what it
// is, so that a pipe, a device or a folder swapped in after any look at the name is never read.
namespace Fs {

// What stands at a path, as a handle on it tells.
enum class EntryKind { Absent, Regular, Other };

// The words used when something other than a regular file is in the way.
QString notRegularFileText();

// The words QFile refuses a folder with ("file to open is a directory"), for readers of paths from
// outside whose messages have always named a folder so.
QString folderOpenError();

// Opens `path` into `file` only when it is a regular file (links followed), without waiting for a
// pipe's writer. Fails with `notRegularError` (notRegularFileText() when empty) when something else is
// there, else with the system's reason.
Result<void> openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode,
                             const QString &notRegularError = QString());

// True when the handle of an opened file is a regular file's, for files opened for writing, which
// the open cannot ask before.
bool isOpenRegularFile(const QFileDevice &file);

// What is at `path`, asked of a handle opened on it without reading. With `followLinks` false a link
// counts as Other, a dangling one included; with it true a dangling link is Other as well, since
// something is in the way of a file there.
EntryKind entryKindAt(const QString &path, bool followLinks = true);

} // namespace Fs
