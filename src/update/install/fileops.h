#pragma once

#include "base/result.h"
#include "fs/treecopy.h"
#include "update/tasks/updatelogsink.h"

#include <QString>

// The update tasks' layer over the tree operations of fs/: each copied entry is a step the tests
// can stop at, and what is left out goes to the caller's log. A failed step leaves what it had done
// so far in place.

// Copies a tree (hidden entries left out), replacing existing files; links stay links.
Result<void> copyDirectoryRecursive(const QString &source, const QString &destination, const UpdateLogSink &log);

// Copies a tree as it is, hidden entries included; for backups.
Result<void> copyTreeExactly(const QString &source, const QString &destination, const UpdateLogSink &log);

// True for a regular file, asked of a handle on it. Anything else in its place (a pipe, a device, a
// folder) is refused aloud, in one line on `log` "<what> skipped: not a regular file: <path>"; a path
// that is not there is not logged.
bool isRegularFileOrLog(const QString &path, const QString &what, const UpdateLogSink &log);

// Replacing and restoring whole project folders: projectswap.h.
