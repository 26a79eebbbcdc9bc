#include "fs/textfiles.h"

#include "base/qtcompat.h"
#include "fs/atomicwrite.h"
#include "fs/regularfile.h"

#include <QFile>

namespace {

Result<QString> textOf(const Result<QByteArray> &bytes)
{
    if (!bytes)
        return Failure{bytes.error()};
    return Fs::decodeText(*bytes);
}

} // namespace

namespace Fs {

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

Result<QString> readTextFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{file.errorString()};
    return textOf(readOpenedFile(file, path));
}

Result<QString> readRegularTextFile(const QString &path, qint64 maxBytes)
{
    return textOf(readRegularFile(path, maxBytes));
}

Result<void> writeTextFile(const QString &path, const QString &text)
{
    return writeFileAtomically(path, text.toUtf8(), QIODevice::Text);
}

bool isValidUtf8(const QByteArray &bytes)
{
    // Valid UTF-8 survives the round trip; each invalid sequence comes back as U+FFFD, which
    // encodes differently. The decoder drops one leading byte-order mark.
    const QString text = QString::fromUtf8(bytes.constData(), bytes.size());
    const bool hasMark = bytes.startsWith("\xEF\xBB\xBF");
    return text.toUtf8() == (hasMark ? bytes.mid(3) : bytes);
}

} // namespace Fs
