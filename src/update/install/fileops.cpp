#include "update/install/fileops.h"

#include "env/failwith.h"
#include "fs/pathrules.h"
#include "fs/treecopy.h"
#include "update/tasks/updatestephook.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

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

void announceEntry()
{
    updateStep("copy-entry");
}

TreeCopyOptions copyOptions(bool exact)
{
    TreeCopyOptions options;
    options.hidden = exact;
    options.onEntry = &announceEntry;
    return options;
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
    return copyTree(source, destination, copyOptions(false), error);
}

bool copyTreeExactly(const QString &source, const QString &destination, QString *error)
{
    return copyTree(source, destination, copyOptions(true), error);
}

bool removeDirectoryIfExists(const QString &path, QString *error)
{
    if (!existsAt(path))
        return true;
    const QFileInfo info(path);
    // A file or a link in the way is removed as such; a link is never followed.
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!removed)
        return failWith(error, QStringLiteral("unable to remove directory: %1").arg(path));
    return true;
}

QString findFirstFile(const QString &root, const QString &suffix)
{
    QDirIterator it(root, {QStringLiteral("*") + suffix}, QDir::Files, QDirIterator::Subdirectories);
    if (it.hasNext())
        return it.next();
    return QString();
}
