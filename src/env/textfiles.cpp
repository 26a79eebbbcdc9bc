#include "env/textfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>

namespace {

void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

} // namespace

QString readTextFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, file.errorString());
        return QString();
    }
    const QByteArray bytes = file.readAll();
    file.close();

    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);

    const QString utf8 = QString::fromUtf8(bytes);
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
    // project file or version marker half written.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        setError(error, file.errorString());
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        setError(error, file.errorString());
        return false;
    }
    return true;
}
