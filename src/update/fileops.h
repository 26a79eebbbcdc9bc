#pragma once

#include <QString>
#include <QStringList>

// Folder-tree operations of the update tasks. Each reports failure as false plus an optional
// English error text; a failed step leaves what it had done so far in place unless said otherwise.

// Copies a tree (hidden entries left out), replacing existing files.
bool copyDirectoryRecursive(const QString &source, const QString &destination, QString *error = nullptr);

// Copies a tree as it is, hidden entries included and links made again as links; for backups.
bool copyTreeExactly(const QString &source, const QString &destination, QString *error = nullptr);

// True when nothing is at `path` afterwards.
bool removeDirectoryIfExists(const QString &path, QString *error = nullptr);

// True when anything is at `path`, a dangling link included.
bool existsAt(const QString &path);

// True when `inner` is `outer` or lies below it, links resolved (also in paths that do not exist yet).
bool pathLiesWithin(const QString &inner, const QString &outer);

// First file under `root` whose name ends with `suffix`; empty when there is none.
QString findFirstFile(const QString &root, const QString &suffix);

// Replaces `target` by `staging`, keeping the `preserved` sub-folders of the old tree. The old tree
// is copied whole (hidden entries too) to `backupDir` (default: target + ".apply_backup") and put
// back if the swap fails. A backup folder that is, holds or lies in `target` is refused.
bool replaceDirectoryWithBackup(const QString &staging, const QString &target, const QStringList &preserved,
                                const QString &backupDir, QString *error = nullptr);

// Puts a backup back in place of `target`; the backup stays when that fails. Refused when the
// two folders overlap, since clearing the target would delete the backup.
bool restoreDirectoryFromBackup(const QString &backupDir, const QString &target, QString *error = nullptr);
