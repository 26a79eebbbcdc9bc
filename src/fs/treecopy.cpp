#include "fs/treecopy.h"

#include "fs/atomicwrite.h"
#include "fs/regularfile.h"
#include "fs/windowsnames.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// The first name below `folder` (file system bytes) that does not come back the same through the
// system's encoding, or empty. Qt's folder listing leaves such names out without a word.
QByteArray firstUndecodableName(const QByteArray &folder)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return QByteArray();
    QByteArray found;
    while (found.isEmpty()) {
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = folder + '/' + name;
        if (QFile::encodeName(QFile::decodeName(name)) != name) {
            found = path;
            break;
        }
        struct stat info {};
        if (::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            found = firstUndecodableName(path);
    }
    ::closedir(dir);
    return found;
}
#endif

constexpr qint64 kCopyChunkBytes = 256 * 1024;

} // namespace

namespace Fs {

Result<void> copyRegularFile(const QString &source, const QString &target)
{
    QFile input;
    const Result<void> opened = openRegularFile(input, source, QIODevice::ReadOnly | QIODevice::Unbuffered);
    if (!opened)
        return opened;
    QSaveFile output(target);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return Failure{output.errorString()};
    std::vector<char> buffer(kCopyChunkBytes);
    for (;;) {
        const qint64 count = input.read(buffer.data(), kCopyChunkBytes);
        if (count < 0) {
            output.cancelWriting();
            return Failure{input.errorString()};
        }
        if (count == 0)
            break;
        const Result<void> written = writeAllBytes(output, buffer.data(), count);
        if (!written) {
            output.cancelWriting();
            return written;
        }
    }
    const QFileDevice::Permissions permissions = input.permissions();
    if (!output.commit())
        return Failure{output.errorString()};
    QFile::setPermissions(target, permissions);
    return {};
}

QString linkTextOf(const QString &linkPath)
{
    const QFileInfo link(linkPath);
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(link.filePath());
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(path.constData(), buffer.data(), static_cast<size_t>(buffer.size()));
    if (length > 0 && length < buffer.size())
        return QFile::decodeName(buffer.left(static_cast<int>(length)));
#endif
    return link.symLinkTarget();
}

bool existsAt(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

Result<void> copyTree(const QString &source, const QString &destination, const TreeCopyOptions &options)
{
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.isDir() || sourceInfo.isSymLink())
        return Failure{QStringLiteral("source directory not found: %1").arg(source)};
#ifdef Q_OS_UNIX
    // Such a name could not be written again under its own name; the copy is refused before it starts.
    const QByteArray undecodable = firstUndecodableName(QFile::encodeName(sourceInfo.absoluteFilePath()));
    if (!undecodable.isEmpty())
        return Failure{QStringLiteral("unable to copy file: %1 (its name is not valid in the system's encoding)")
                                   .arg(QFile::decodeName(undecodable))};
#endif
    if (!QDir().mkpath(destination))
        return Failure{QStringLiteral("unable to create directory: %1").arg(destination)};

    // Qt's system flag lists links that point nowhere and the special files logged below (on
    // Windows, shortcuts); files with Windows' System attribute are left out further down.
    QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;
    if (options.hidden)
        filters |= QDir::Hidden;
    const QDir sourceDir(source);
    // Links are not followed: a link to a folder is one entry, made again as a link.
    QDirIterator it(source, filters, QDirIterator::Subdirectories);
#ifdef Q_OS_WIN
    WindowsNameCheck windowsNames;
    // Folders with the System attribute that a plain copy leaves out, with all they hold.
    QStringList systemFolders;
#endif
    while (it.hasNext()) {
        it.next();
        if (options.onEntry)
            options.onEntry();
        const QFileInfo entry = it.fileInfo();
        const QString relative = sourceDir.relativeFilePath(entry.filePath());
        const QString target = destination + QLatin1Char('/') + relative;
        const bool isLink = entry.isSymLink();
#ifdef Q_OS_WIN
        if (!options.hidden) {
            const auto inSystemFolder = [&relative](const QString &folder) {
                return relative.startsWith(folder + QLatin1Char('/'));
            };
            if (std::any_of(systemFolders.cbegin(), systemFolders.cend(), inSystemFolder))
                continue;
            const DWORD attributes = GetFileAttributesW(
                reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(entry.absoluteFilePath()).utf16()));
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_SYSTEM)) {
                if (!isLink && entry.isDir())
                    systemFolders << relative;
                continue;
            }
        }
        // A source outside NTFS (a share, a Linux drive) may hold names that Windows would merge or refuse.
        if (!windowsNames.accepts(relative, !isLink && entry.isDir()))
            return Failure{QStringLiteral("unable to copy file: %1").arg(entry.absoluteFilePath())};
#endif
        if (!isLink && entry.isDir()) {
            if (!QDir().mkpath(target))
                return Failure{QStringLiteral("unable to create directory: %1").arg(target)};
            continue;
        }
        if (!isLink && !entry.isFile()) {
            if (options.log)
                options.log(QStringLiteral("copy skipped %1: not a regular file, folder or link")
                                .arg(entry.absoluteFilePath()));
            continue;
        }
        if (existsAt(target)) {
            if (!options.replaceExisting)
                continue;
            if (!QFile::remove(target))
                return Failure{QStringLiteral("unable to replace file: %1").arg(target)};
        }
        const Result<void> folder = ensureParentDirectory(target);
        if (!folder)
            return folder;
#ifdef Q_OS_UNIX
        if (!isLink) {
            if (copyRegularFile(entry.filePath(), target))
                continue;
            if (entryKindAt(entry.filePath()) == EntryKind::Regular)
                return Failure{QStringLiteral("unable to copy file: %1").arg(entry.absoluteFilePath())};
            // Swapped in after the listing: left out as the listing would have left it out.
            if (options.log)
                options.log(QStringLiteral("copy skipped %1: not a regular file, folder or link")
                                .arg(entry.absoluteFilePath()));
            continue;
        }
#endif
        // Windows keeps pipes out of folders, and its own copy keeps the file's attributes.
        const bool copied = isLink ? QFile::link(linkTextOf(entry.filePath()), target) : QFile::copy(entry.filePath(), target);
        if (!copied)
            return Failure{QStringLiteral("unable to copy file: %1").arg(entry.absoluteFilePath())};
    }
    return {};
}

Result<void> removeDirectoryIfExists(const QString &path)
{
    if (!existsAt(path))
        return {};
    const QFileInfo info(path);
    // A file or a link in the way is removed as such; a link is never followed.
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!removed)
        return Failure{QStringLiteral("unable to remove directory: %1").arg(path)};
    return {};
}

QString findFirstFile(const QString &root, const QString &suffix)
{
    QDirIterator it(root, {QStringLiteral("*") + suffix}, QDir::Files, QDirIterator::Subdirectories);
    if (it.hasNext())
        return it.next();
    return QString();
}

} // namespace Fs
