#include "update/fileops.h"

#include "env/pathrules.h"
#include "env/textfiles.h"
#include "update/updatestephook.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

QString defaultBackupDir(const QString &target)
{
    return target + QStringLiteral(".apply_backup");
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

// A backup that is the target, holds it or lies in it would be deleted along with it.
bool overlaps(const QString &a, const QString &b)
{
    return pathLiesWithin(a, b) || pathLiesWithin(b, a);
}

bool failOverlap(QString *error, const QString &backup, const QString &target)
{
    return fail(error, QStringLiteral("backup directory %1 overlaps target %2").arg(backup, target));
}

// The link's own text, so that a relative link still points inside the copied tree.
QString linkText(const QFileInfo &link)
{
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(link.filePath());
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(path.constData(), buffer.data(), static_cast<size_t>(buffer.size()));
    if (length > 0 && length < buffer.size())
        return QFile::decodeName(buffer.left(static_cast<int>(length)));
#endif
    return link.symLinkTarget();
}

// One walk for both copies. The exact one (for backups) takes hidden and system entries too and
// makes links again as links; the plain one leaves hidden entries out and copies what links name.
bool copyTree(const QString &source, const QString &destination, bool exact, QString *error)
{
    if (!QFileInfo(source).isDir())
        return fail(error, QStringLiteral("source directory not found: %1").arg(source));
    if (!QDir().mkpath(destination))
        return fail(error, QStringLiteral("unable to create directory: %1").arg(destination));

    QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot;
    if (exact)
        filters |= QDir::Hidden | QDir::System;
    const QDir sourceDir(source);
    QDirIterator it(source, filters, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        updateStep("copy-entry");
        const QFileInfo entry = it.fileInfo();
        const QString target = destination + QLatin1Char('/') + sourceDir.relativeFilePath(entry.filePath());
        const bool asLink = exact && entry.isSymLink();
        if (entry.isDir() && !asLink) {
            if (!QDir().mkpath(target))
                return fail(error, QStringLiteral("unable to create directory: %1").arg(target));
            continue;
        }
        if (!ensureParentDirectory(target, error))
            return false;
        if (existsAt(target) && !QFile::remove(target))
            return fail(error, QStringLiteral("unable to replace file: %1").arg(target));
        const bool copied = asLink ? QFile::link(linkText(entry), target) : QFile::copy(entry.filePath(), target);
        if (!copied)
            return fail(error, QStringLiteral("unable to copy file: %1").arg(entry.absoluteFilePath()));
    }
    return true;
}

} // namespace

bool pathLiesWithin(const QString &inner, const QString &outer)
{
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    return PathRules::isSameOrInside(resolvedPath(inner), resolvedPath(outer), cs);
}

bool copyDirectoryRecursive(const QString &source, const QString &destination, QString *error)
{
    return copyTree(source, destination, false, error);
}

bool copyTreeExactly(const QString &source, const QString &destination, QString *error)
{
    return copyTree(source, destination, true, error);
}

bool removeDirectoryIfExists(const QString &path, QString *error)
{
    if (!existsAt(path))
        return true;
    const QFileInfo info(path);
    // A file or a link in the way is removed as such; a link is never followed.
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!removed)
        return fail(error, QStringLiteral("unable to remove directory: %1").arg(path));
    return true;
}

QString findFirstFile(const QString &root, const QString &suffix)
{
    QDirIterator it(root, {QStringLiteral("*") + suffix}, QDir::Files, QDirIterator::Subdirectories);
    if (it.hasNext())
        return it.next();
    return QString();
}

bool restoreDirectoryFromBackup(const QString &backupDir, const QString &target, QString *error)
{
    if (!QFileInfo(backupDir).isDir())
        return fail(error, QStringLiteral("backup directory not found: %1").arg(backupDir));
    if (overlaps(backupDir, target))
        return failOverlap(error, backupDir, target);
    if (existsAt(target) && !removeDirectoryIfExists(target, error))
        return false;
    if (QDir().rename(backupDir, target))
        return true;
    // A backup goes back whole; the plain copy would leave its hidden entries behind.
    if (!copyTreeExactly(backupDir, target, error))
        return false;
    removeDirectoryIfExists(backupDir);
    return true;
}

bool replaceDirectoryWithBackup(const QString &staging, const QString &target, const QStringList &preserved,
                                const QString &backupDir, QString *error)
{
    if (!existsAt(staging))
        return fail(error, QStringLiteral("staging directory not found: %1").arg(staging));

    const bool defaultBackup = backupDir.trimmed().isEmpty();
    const QString backup = defaultBackup ? defaultBackupDir(target) : backupDir;
    if (overlaps(backup, target))
        return failOverlap(error, backup, target);

    // Only a backup made here may be put back; an old folder of that name holds some other tree.
    bool madeBackup = false;
    if (existsAt(target)) {
        if (existsAt(backup) && !removeDirectoryIfExists(backup))
            return fail(error, QStringLiteral("unable to remove directory: %1").arg(backup));
        // The backup is what a rollback puts back, so it takes hidden entries such as the
        // installed-version marker too.
        if (!copyTreeExactly(target, backup, error))
            return false;
        madeBackup = true;

        for (const QString &relative : preserved) {
            const QString kept = target + QLatin1Char('/') + relative;
            if (!existsAt(kept))
                continue;
            QString copyError;
            if (!copyDirectoryRecursive(kept, staging + QLatin1Char('/') + relative, &copyError)) {
                restoreDirectoryFromBackup(backup, target);
                return fail(error, copyError);
            }
        }

        QString removeError;
        if (!removeDirectoryIfExists(target, &removeError)) {
            restoreDirectoryFromBackup(backup, target);
            return fail(error, removeError);
        }
    }

    if (!QDir().rename(staging, target)) {
        QString copyError;
        if (!copyDirectoryRecursive(staging, target, &copyError)) {
            if (madeBackup)
                restoreDirectoryFromBackup(backup, target);
            return fail(error, copyError);
        }
        removeDirectoryIfExists(staging);
    }

    if (defaultBackup)
        removeDirectoryIfExists(backup);
    return true;
}

bool existsAt(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}
