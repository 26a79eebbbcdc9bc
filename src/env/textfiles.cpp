#include "env/textfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>

#include <unistd.h>
#endif

namespace {

void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

QString tooLargeMessage(const QString &path)
{
    return QStringLiteral("file too large: %1 (more than %2 bytes)").arg(path, QString::number(kMaxTextFileBytes));
}

// A device without an end (a character device, a pipe) is read only up to one byte past the limit.
QByteArray readAtMostPastLimit(QFile &file)
{
    if (!file.isSequential())
        return file.readAll();
    QByteArray bytes;
    while (bytes.size() <= kMaxTextFileBytes) {
        const QByteArray chunk = file.read(64 * 1024);
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    return bytes;
}

// Some file systems report a failed write only when the data reaches the disk.
bool syncToDisk(QFileDevice &file, QString *why)
{
#ifdef Q_OS_UNIX
    if (::fsync(file.handle()) != 0 && errno != EINVAL && errno != EROFS) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
#else
    Q_UNUSED(file)
    Q_UNUSED(why)
#endif
    return true;
}

} // namespace

QString readTextFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, file.errorString());
        return QString();
    }
    if (!file.isSequential() && file.size() > kMaxTextFileBytes) {
        setError(error, tooLargeMessage(path));
        return QString();
    }
    const QByteArray bytes = readAtMostPastLimit(file);
    file.close();
    if (bytes.size() > kMaxTextFileBytes) {
        setError(error, tooLargeMessage(path));
        return QString();
    }

    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);

    // Decoded by size: the QByteArray overload would stop at the first NUL byte and drop the rest.
    const QString utf8 = QString::fromUtf8(bytes.constData(), bytes.size());
    if (utf8.contains(QChar(0xFFFD))) {
        // Older project files were saved by tools that wrote the Windows ANSI code page.
        if (QTextCodec *gbk = QTextCodec::codecForName("GBK"))
            return gbk->toUnicode(bytes);
    }
    return utf8;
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
    if (!writeAllBytes(&file, bytes.constData(), bytes.size()) || !file.flush() || !syncToDisk(file, &why)) {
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
