/*
 * Reads a whole file into memory under a byte limit: the reported size is checked first where the
 * device has one, and the bytes actually read are counted afterwards.
 */
#include "fs/filereads.h"

#include "fs/regularfile.h"

#include <QFile>

namespace {

constexpr qint64 kChunkBytes = 64 * 1024;

QByteArray readAtMostPastLimit(QFile &file, qint64 maxBytes)
{
    if (!file.isSequential())
        return file.readAll();
    QByteArray bytes;
    // Goes on at exactly maxBytes, because only one more read tells a stream that just fits from
    // one that is too large.
    while (bytes.size() <= maxBytes) {
        const QByteArray chunk = file.read(kChunkBytes);
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    return bytes;
}

} // namespace

namespace Fs {

QString tooLargeText(const QString &path, qint64 maxBytes)
{
    return QStringLiteral("file too large: %1 (more than %2 bytes)").arg(path, QString::number(maxBytes));
}

Result<QByteArray> readOpenedFile(QFile &file, const QString &path, qint64 maxBytes)
{
    if (!file.isSequential() && file.size() > maxBytes) {
        file.close();
        return Failure{tooLargeText(path, maxBytes)};
    }
    QByteArray bytes = readAtMostPastLimit(file, maxBytes);
    file.close();
    // Catches what the size check cannot: a sequential device, or a file that grew after it was
    // measured.
    if (bytes.size() > maxBytes)
        return Failure{tooLargeText(path, maxBytes)};
    return bytes;
}

Result<QByteArray> readRegularFile(const QString &path, qint64 maxBytes)
{
    QFile file;
    const Result<void> opened = openRegularFile(file, path, QIODevice::ReadOnly);
    if (!opened)
        return Failure{opened.error()};
    return readOpenedFile(file, path, maxBytes);
}

} // namespace Fs
