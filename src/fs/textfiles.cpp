#include "fs/textfiles.h"

#include "env/launcherlog.h"
#include "env/qtcompat.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

namespace {

void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

QString tooLargeMessage(const QString &path, qint64 maxBytes)
{
    return QStringLiteral("file too large: %1 (more than %2 bytes)").arg(path, QString::number(maxBytes));
}

// A device without an end (a character device, a pipe) is read only up to one byte past the limit.
QByteArray readAtMostPastLimit(QFile &file, qint64 maxBytes)
{
    if (!file.isSequential())
        return file.readAll();
    QByteArray bytes;
    while (bytes.size() <= maxBytes) {
        const QByteArray chunk = file.read(64 * 1024);
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    return bytes;
}

QString decodeText(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);

    // Decoded by size: the QByteArray overload would stop at the first NUL byte and drop the rest.
    const QString utf8 = QString::fromUtf8(bytes.constData(), bytes.size());
    if (utf8.contains(QChar(0xFFFD))) {
        // Older project files were saved by tools that wrote the Windows ANSI code page.
        QString gbk;
        if (QtCompat::decodeGbk(bytes, &gbk))
            return gbk;
    }
    return utf8;
}

QString readOpenedFile(QFile &file, const QString &path, QString *error, qint64 maxBytes = kMaxTextFileBytes)
{
    if (!file.isSequential() && file.size() > maxBytes) {
        setError(error, tooLargeMessage(path, maxBytes));
        return QString();
    }
    const QByteArray bytes = readAtMostPastLimit(file, maxBytes);
    file.close();
    if (bytes.size() > maxBytes) {
        setError(error, tooLargeMessage(path, maxBytes));
        return QString();
    }
    return decodeText(bytes);
}

QString notRegularMessage()
{
    return QStringLiteral("not a regular file");
}

} // namespace

QString readTextFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, file.errorString());
        return QString();
    }
    return readOpenedFile(file, path, error);
}

RegularOpen openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode, QString *error)
{
#ifdef Q_OS_UNIX
    // Opened without waiting, then asked what it is: a pipe would block the open itself, and a check of
    // the name before the open could be answered by another file than the one opened.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        setError(error, qt_error_string(errno));
        return RegularOpen::Failed;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return RegularOpen::NotRegular;
    }
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        setError(error, file.errorString());
        return RegularOpen::Failed;
    }
#else
    // A pipe or device opens here without waiting; what was opened must still be a file with an end.
    file.setFileName(path);
    if (!file.open(mode)) {
        // A folder does not open at all there; it is still no regular file rather than an unreadable one.
        const QFileInfo info(path);
        if (info.exists() && !info.isFile())
            return RegularOpen::NotRegular;
        setError(error, file.errorString());
        return RegularOpen::Failed;
    }
    if (file.isSequential() || !QFileInfo(path).isFile()) {
        file.close();
        return RegularOpen::NotRegular;
    }
#endif
    return RegularOpen::Ok;
}

QString readRegularTextFile(const QString &path, QString *error, qint64 maxBytes)
{
    QFile file;
    switch (openRegularFile(file, path, QIODevice::ReadOnly, error)) {
    case RegularOpen::Ok:
        return readOpenedFile(file, path, error, maxBytes);
    case RegularOpen::NotRegular:
        setError(error, notRegularMessage());
        break;
    case RegularOpen::Failed:
        break;
    }
    return QString();
}

QString folderOpenError()
{
    return QCoreApplication::translate("QIODevice", "file to open is a directory");
}

bool isRegularFileOrLog(const QString &path, const QString &what)
{
    const QFileInfo info(path);
    if (info.isFile())
        return true;
    if (info.exists() || info.isSymLink())
        LauncherLog::append(QStringLiteral("%1 skipped: %2: %3").arg(what, notRegularMessage(), path));
    return false;
}

bool ensureParentDirectory(const QString &filePath, QString *error)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    if (folder.isEmpty())
        return true;
    if (QDir().mkpath(folder))
        return true;
    setError(error, QStringLiteral("unable to create directory: %1").arg(folder));
    return false;
}

bool writeTextFile(const QString &path, const QString &text, QString *error)
{
    if (!ensureParentDirectory(path, error))
        return false;
    // Written beside the target and renamed over it, so a crash or a full disk never leaves a
    // project file or version marker half written. Unbuffered, so that a write the disk refuses
    // fails here: QSaveFile would otherwise meet it only in the flush inside commit(), overlook it
    // and rename an empty file over the target.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered)) {
        setError(error, file.errorString());
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    QString why;
    if (!writeAllBytes(&file, bytes.constData(), bytes.size()) || !file.flush() || !syncFileToDisk(file, &why)) {
        setError(error, why.isEmpty() ? file.errorString() : why);
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        setError(error, file.errorString());
        return false;
    }
    return true;
}

bool syncFileToDisk(QFileDevice &file, QString *error)
{
#ifdef Q_OS_WIN
    // Qt gives out a C runtime descriptor made over its own handle; the flush needs that handle.
    const int descriptor = file.handle();
    const auto handle = descriptor < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE) {
        setError(error, qt_error_string(ERROR_INVALID_HANDLE));
        return false;
    }
    // A file system without a flush of its own answers ERROR_INVALID_FUNCTION, as EINVAL below.
    if (!::FlushFileBuffers(handle)) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_INVALID_FUNCTION) {
            setError(error, qt_error_string(int(code)));
            return false;
        }
    }
#elif defined(Q_OS_UNIX)
    if (::fsync(file.handle()) != 0 && errno != EINVAL && errno != EROFS) {
        setError(error, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
#else
    Q_UNUSED(file)
    Q_UNUSED(error)
#endif
    return true;
}

bool writeAllBytes(QFileDevice *file, const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 count = file->write(data + done, size - done);
        if (count <= 0)
            return false;
        done += count;
    }
    return true;
}

bool isValidUtf8(const QByteArray &bytes)
{
    // Valid UTF-8 survives the round trip; each invalid sequence comes back as U+FFFD, which
    // encodes differently. The decoder drops one leading byte-order mark.
    const QString text = QString::fromUtf8(bytes.constData(), bytes.size());
    const bool hasMark = bytes.startsWith("\xEF\xBB\xBF");
    return text.toUtf8() == (hasMark ? bytes.mid(3) : bytes);
}
