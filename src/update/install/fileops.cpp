#include "update/install/fileops.h"

#include "env/launcherlog.h"
#include "fs/regularfile.h"
#include "update/tasks/updatestephook.h"

namespace {

Fs::TreeCopyOptions copyOptions(bool exact)
{
    Fs::TreeCopyOptions options;
    options.hidden = exact;
    options.onEntry = [] { updateStep("copy-entry"); };
    options.log = [](const QString &line) { LauncherLog::append(line); };
    return options;
}

} // namespace

Result<void> copyDirectoryRecursive(const QString &source, const QString &destination)
{
    return Fs::copyTree(source, destination, copyOptions(false));
}

Result<void> copyTreeExactly(const QString &source, const QString &destination)
{
    return Fs::copyTree(source, destination, copyOptions(true));
}

bool isRegularFileOrLog(const QString &path, const QString &what)
{
    const Fs::EntryKind kind = Fs::entryKindAt(path);
    if (kind == Fs::EntryKind::Other)
        LauncherLog::append(QStringLiteral("%1 skipped: %2: %3").arg(what, Fs::notRegularFileText(), path));
    return kind == Fs::EntryKind::Regular;
}
