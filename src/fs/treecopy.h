#pragma once

#include "base/result.h"

#include <QString>

#include <functional>

// Folder trees. Copying is the one walk that copies them: seeding the demo project, backups of
// installed projects, the folders an update carries over. A link is made again as a link with its
// own text, so a relative one still points inside the copied tree and a `logs` link stays a link.
// Pipes, sockets and devices are never opened (a pipe would block the copy for good); they are left
// out with a log line. A name that the system's encoding cannot decode (bytes that are not UTF-8 on
// POSIX) fails the copy, since it cannot be written again under its own name.
namespace Fs {

struct TreeCopyOptions
{
    bool hidden = false;          // hidden entries and, on Windows, entries with the System attribute too
    bool replaceExisting = true;  // false: files already at the destination are kept
    std::function<void()> onEntry;              // called before each entry (an update's step hook)
    std::function<void(const QString &)> log;   // where the lines about left-out entries go
};

Result<void> copyTree(const QString &source, const QString &destination, const TreeCopyOptions &options);

// Copies the bytes of `source` as opened, so that a pipe swapped in after a look at the name neither
// blocks nor is copied ("not a regular file"), into `target`, which appears only whole; the copy keeps
// the source's permissions, as QFile::copy would. Otherwise fails with the system's reason.
Result<void> copyRegularFile(const QString &source, const QString &target);

// Nothing is at `path` afterwards: a folder goes with all it holds, a file or a link in the way is
// removed as such (a link is never followed). "unable to remove directory: <path>".
Result<void> removeDirectoryIfExists(const QString &path);

// First file under `root` whose name ends with `suffix`; empty when there is none.
QString findFirstFile(const QString &root, const QString &suffix);

// The text a link holds (not what it resolves to), so a copy points where the original did.
QString linkTextOf(const QString &linkPath);

// True when anything is at `path`, a dangling link included.
bool existsAt(const QString &path);

} // namespace Fs
