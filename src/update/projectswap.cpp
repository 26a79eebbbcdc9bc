#include "update/projectswap.h"

#include "update/fileops.h"
#include "update/updatestephook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// `destination` only ever appears complete: the copy is made under a sibling name and renamed.
bool copyIntoPlace(const QString &source, const QString &destination, QString *error)
{
    const QString partial = destination + QStringLiteral(".partial");
    if (!removeDirectoryIfExists(partial, error))
        return false;
    if (!copyTreeExactly(source, partial, error)) {
        removeDirectoryIfExists(partial);
        return false;
    }
    if (!QDir().rename(partial, destination)) {
        removeDirectoryIfExists(partial);
        return fail(error, QStringLiteral("unable to create directory: %1").arg(destination));
    }
    return true;
}

// A project file picked from a folder that also holds the launcher's data would otherwise have that
// folder moved into its own subfolder, copied into itself or deleted with the backup in it.
bool checkSeparate(const QString &staging, const QString &target, const QString &backup, QString *error)
{
    if (pathLiesWithin(staging, target))
        return fail(error, QStringLiteral("staging directory lies inside the target: %1").arg(staging));
    if (pathLiesWithin(backup, target))
        return fail(error, QStringLiteral("backup directory lies inside the target: %1").arg(backup));
    if (pathLiesWithin(target, staging))
        return fail(error, QStringLiteral("target lies inside the staging directory: %1").arg(target));
    if (pathLiesWithin(target, backup))
        return fail(error, QStringLiteral("target lies inside the backup directory: %1").arg(target));
    return true;
}

} // namespace

bool swapProjectFolder(const QString &staging, const QString &target, const QStringList &preserved,
                       const QString &backupDir, QString *error)
{
    if (!existsAt(staging))
        return fail(error, QStringLiteral("staging directory not found: %1").arg(staging));

    const bool defaultBackup = backupDir.trimmed().isEmpty();
    const QString backup = defaultBackup ? target + QStringLiteral(".apply_backup") : backupDir;
    if (!checkSeparate(staging, target, backup, error))
        return false;
    const bool hadTarget = existsAt(target);

    if (hadTarget) {
        // Carried over while the installed tree is still whole; a failure here has touched nothing.
        updateStep("preserve");
        for (const QString &relative : preserved) {
            const QString kept = target + QLatin1Char('/') + relative;
            if (!existsAt(kept))
                continue;
            QString copyError;
            if (!copyDirectoryRecursive(kept, staging + QLatin1Char('/') + relative, &copyError))
                return fail(error, copyError);
        }

        if (existsAt(backup) && !removeDirectoryIfExists(backup))
            return fail(error, QStringLiteral("unable to remove directory: %1").arg(backup));
        QDir().mkpath(QFileInfo(backup).absolutePath());

        // A rename moves the old tree aside in one step; across volumes it takes a copy, and the
        // old tree is deleted only once that copy is complete under its final name.
        updateStep("move-aside");
        if (!QDir().rename(target, backup)) {
            updateStep("backup-copy");
            if (!copyIntoPlace(target, backup, error))
                return false;
            updateStep("backup-ready");
            updateStep("remove-old");
            QString removeError;
            if (!removeDirectoryIfExists(target, &removeError)) {
                restoreDirectoryFromBackup(backup, target);
                return fail(error, removeError);
            }
        } else {
            updateStep("backup-ready");
        }
    }

    updateStep("move-in");
    if (!QDir().rename(staging, target)) {
        updateStep("copy-in");
        QString copyError;
        if (!copyIntoPlace(staging, target, &copyError)) {
            if (hadTarget)
                restoreDirectoryFromBackup(backup, target);
            return fail(error, copyError);
        }
        removeDirectoryIfExists(staging);
    }

    if (defaultBackup)
        removeDirectoryIfExists(backup);
    updateStep("done");
    return true;
}
