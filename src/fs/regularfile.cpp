#include "fs/regularfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

namespace {

#ifdef Q_OS_UNIX
Fs::EntryKind kindOfMode(mode_t mode)
{
    return S_ISREG(mode) ? Fs::EntryKind::Regular : Fs::EntryKind::Other;
}
#endif

#ifdef Q_OS_WIN
// A disk file that is no folder; pipes, consoles and devices report another type.
bool handleIsRegularFile(HANDLE handle)
{
    if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    if (!::GetFileInformationByHandle(handle, &information))
        return false;
    return !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}
#endif

} // namespace

namespace Fs {

QString notRegularFileText()
{
    return QStringLiteral("not a regular file");
}

QString folderOpenError()
{
    return QCoreApplication::translate("QIODevice", "file to open is a directory");
}

Result<void> openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode, const QString &notRegularError)
{
    const QString refusal = notRegularError.isEmpty() ? notRegularFileText() : notRegularError;
#ifdef Q_OS_UNIX
    // Opened without waiting, then asked what it is: a pipe would block the open itself, and a check of
    // the name before the open could be answered by another file than the one opened.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Failure{qt_error_string(errno)};
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return Failure{refusal};
    }
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Failure{file.errorString()};
    }
#else
    // A pipe or device opens here without waiting; what was opened must still be a file with an end.
    file.setFileName(path);
    if (!file.open(mode)) {
        // A folder does not open at all there; it is still no regular file rather than an unreadable one.
        if (entryKindAt(path) == EntryKind::Other)
            return Failure{refusal};
        return Failure{file.errorString()};
    }
    const int descriptor = file.handle();
    const auto handle = descriptor < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    if (file.isSequential() || !handleIsRegularFile(handle)) {
        file.close();
        return Failure{refusal};
    }
#endif
    return {};
}

bool isOpenRegularFile(const QFileDevice &file)
{
    const int descriptor = file.handle();
    if (descriptor < 0)
        return false;
#ifdef Q_OS_UNIX
    struct stat status;
    return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
#else
    return !file.isSequential() && handleIsRegularFile(reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)));
#endif
}

EntryKind entryKindAt(const QString &path, bool followLinks)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    // A handle on the name alone where there is one (nothing is opened for reading, so no device is
    // woken); else a read-only open that never waits.
#ifdef O_PATH
    const int flags = O_PATH | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
#else
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
#endif
    const int fd = ::open(name.constData(), flags);
    if (fd >= 0) {
        struct stat status;
        const bool known = ::fstat(fd, &status) == 0;
        ::close(fd);
        return known ? kindOfMode(status.st_mode) : EntryKind::Other;
    }
    struct stat status;
    if (::lstat(name.constData(), &status) != 0)
        return EntryKind::Absent;
    // A link that was not followed, or one that points nowhere, stands where a file would.
    if (S_ISLNK(status.st_mode))
        return EntryKind::Other;
    // No handle to be had (no right to it): what the name shows is all there is to know, and the
    // open that follows fails with its own reason.
    return kindOfMode(status.st_mode);
#else
    const std::wstring native = QFileInfo(path).absoluteFilePath().replace(QLatin1Char('/'), QLatin1Char('\\')).toStdWString();
    // No access asked: the handle only answers what the entry is, and a folder opens with backup semantics.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!followLinks)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    const HANDLE handle = ::CreateFileW(native.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        const QFileInfo info(path);
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME)
            return info.isSymLink() ? EntryKind::Other : EntryKind::Absent;
        // No handle to be had (no right to it): what the name shows is all there is to know, and the
        // open that follows fails with its own reason.
        if (!info.exists())
            return EntryKind::Absent;
        return info.isFile() && (followLinks || !info.isSymLink()) ? EntryKind::Regular : EntryKind::Other;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = ::GetFileInformationByHandle(handle, &information);
    const bool isDisk = ::GetFileType(handle) == FILE_TYPE_DISK;
    ::CloseHandle(handle);
    if (!known || !isDisk || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return EntryKind::Other;
    if (!followLinks && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return EntryKind::Other;
    return EntryKind::Regular;
#endif
}

} // namespace Fs
