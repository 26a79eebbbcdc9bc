#include "fs/atomicwrite.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

namespace Fs {

Result<void> ensureParentDirectory(const QString &filePath)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    if (folder.isEmpty() || QDir().mkpath(folder))
        return {};
    return Failure{QStringLiteral("unable to create directory: %1").arg(folder)};
}

Result<void> writeAllBytes(QFileDevice &file, const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 count = file.write(data + done, size - done);
        if (count <= 0)
            return Failure{file.errorString()};
        done += count;
    }
    return {};
}

Result<void> syncFileToDisk(QFileDevice &file)
{
#ifdef Q_OS_WIN
    // Qt gives out a C runtime descriptor made over its own handle; the flush needs that handle.
    const int descriptor = file.handle();
    const auto handle = descriptor < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE)
        return Failure{qt_error_string(ERROR_INVALID_HANDLE)};
    // A file system without a flush of its own answers ERROR_INVALID_FUNCTION, as EINVAL below.
    if (!::FlushFileBuffers(handle)) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_INVALID_FUNCTION)
            return Failure{qt_error_string(int(code))};
    }
#elif defined(Q_OS_UNIX)
    if (::fsync(file.handle()) != 0 && errno != EINVAL && errno != EROFS)
        return Failure{QString::fromLocal8Bit(std::strerror(errno))};
#else
    Q_UNUSED(file)
#endif
    return {};
}

Result<void> writeFileAtomically(const QString &path, const QByteArray &bytes, QIODevice::OpenMode extraMode)
{
    const Result<void> folder = ensureParentDirectory(path);
    if (!folder)
        return folder;
    // Unbuffered, so that a write the disk refuses fails here: QSaveFile would otherwise meet it only
    // in the flush inside commit(), overlook it and rename an empty file over the target.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered | extraMode))
        return Failure{file.errorString()};
    Result<void> written = writeAllBytes(file, bytes.constData(), bytes.size());
    if (written && !file.flush())
        written = Failure{file.errorString()};
    if (written)
        written = syncFileToDisk(file);
    if (!written) {
        file.cancelWriting();
        return written;
    }
    if (!file.commit())
        return Failure{file.errorString()};
    return {};
}

} // namespace Fs
