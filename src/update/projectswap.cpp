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

bool existsAt(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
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

// The path as the file system resolves it, also for a path that does not exist yet: the part that
// exists is resolved and the rest appended.
QString resolvedPath(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    while (!QFileInfo::exists(existing)) {
        const int cut = existing.lastIndexOf(QLatin1Char('/'));
        if (cut <= 0)
            return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        rest.prepend(existing.mid(cut));
        existing.truncate(cut);
    }
    return QFileInfo(existing).canonicalFilePath() + rest;
}

// True when `inner` is `outer` or lies below it.
bool liesWithin(const QString &inner, const QString &outer)
{
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    const QString a = resolvedPath(inner);
    const QString b = resolvedPath(outer);
    return a.compare(b, cs) == 0 || a.startsWith(b.endsWith(QLatin1Char('/')) ? b : b + QLatin1Char('/'), cs);
}

// A project file picked from a folder that also holds the launcher's data would otherwise have that
// folder moved into its own subfolder, copied into itself or deleted with the backup in it.
bool checkSeparate(const QString &staging, const QString &target, const QString &backup, QString *error)
{
    if (liesWithin(staging, target))
        return fail(error, QStringLiteral("staging directory lies inside the target: %1").arg(staging));
    if (liesWithin(backup, target))
        return fail(error, QStringLiteral("backup directory lies inside the target: %1").arg(backup));
    if (liesWithin(target, staging))
        return fail(error, QStringLiteral("target lies inside the staging directory: %1").arg(target));
    if (liesWithin(target, backup))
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
