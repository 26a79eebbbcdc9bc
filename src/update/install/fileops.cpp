/*
 * Runs tree copies through Fs::copyTree with options that report each entry to the step hook and
 * send log lines to the caller's sink, and checks that a path is a regular file.
 */
#include "update/install/fileops.h"

#include "fs/regularfile.h"
#include "update/tasks/updatestephook.h"

namespace {

Fs::TreeCopyOptions copyOptions(bool exact, const UpdateLogSink &log)
{
    Fs::TreeCopyOptions options;
    options.hidden = exact;
    options.onEntry = [] { updateStep("copy-entry"); };
    // The lambda keeps its own copy of the sink, so the options do not depend on the caller's
    // reference.
    options.log = [log](const QString &line) { logLine(log, line); };
    return options;
}

} // namespace

Result<void> copyDirectoryRecursive(const QString &source, const QString &destination, const UpdateLogSink &log)
{
    return Fs::copyTree(source, destination, copyOptions(false, log));
}

Result<void> copyTreeExactly(const QString &source, const QString &destination, const UpdateLogSink &log)
{
    return Fs::copyTree(source, destination, copyOptions(true, log));
}

bool isRegularFileOrLog(const QString &path, const QString &what, const UpdateLogSink &log)
{
    const Fs::EntryKind kind = Fs::entryKindAt(path);
    if (kind == Fs::EntryKind::Other)
        logLine(log, QStringLiteral("%1 skipped: %2: %3").arg(what, Fs::notRegularFileText(), path));
    return kind == Fs::EntryKind::Regular;
}
