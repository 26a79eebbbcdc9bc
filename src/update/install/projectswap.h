#pragma once

#include "base/result.h"
#include "update/tasks/updatelogsink.h"

#include <QString>
#include <QStringList>

class SwapJournal;

// Puts an extracted project tree in place of the installed one. The steps are ordered so that at
// every moment (the process may be killed at any of them) either `target` holds a complete tree,
// old or new, or `backupDir` holds the complete old tree: the old tree is moved aside whole by a
// rename where the volume allows it, and a copy that has to stand in for a rename is made under a
// temporary name and renamed into place only when it is complete. Hidden entries travel too, so a
// backup is the old tree as it was. Each step is announced through updateStep (updatestephook.h)
// and, with a journal, recorded there first, so that a start after a kill can finish the job.

// Replaces `target` by `staging`, carrying the `preserved` sub-folders of the old tree over (a
// link stays a link) and leaving the old tree in `backupDir` (default: target + ".apply_backup",
// removed after success). On failure `rolledBack` tells whether `target` holds the old tree
// again; when it does not, the old tree is whole in the backup. Nothing is touched when one of
// the three folders lies inside another. What is left behind, and who holds a file, goes to `log`.
Result<void> swapProjectFolder(const QString &staging, const QString &target, const QStringList &preserved,
                               const QString &backupDir, const UpdateLogSink &log, SwapJournal *journal = nullptr,
                               bool *rolledBack = nullptr);

// The same swap under the name the apply's callers know.
Result<void> replaceDirectoryWithBackup(const QString &staging, const QString &target, const QStringList &preserved,
                                        const QString &backupDir, const UpdateLogSink &log);

// Puts a backup back in place of `target`, whatever state `target` is in: what is left of it is
// moved aside (and deleted when it can be), then the backup is renamed back or copied exactly and
// compared with the original. Succeeds only when `target` then holds the backup's tree; otherwise
// the backup stays where it was. Refused when the two folders overlap.
Result<void> restoreDirectoryFromBackup(const QString &backupDir, const QString &target, const UpdateLogSink &log);
