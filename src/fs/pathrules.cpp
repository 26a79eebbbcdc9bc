#include "fs/pathrules.h"

#include <QDir>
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

} // namespace

namespace PathRules {

bool isAbsolutePath(const QString &path)
{
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')))
        return true;
    // A drive letter counts only with its separator: C:x is relative to that drive's folder.
    return path.size() >= 3 && path.at(0).unicode() < 0x80 && path.at(0).isLetter() && path.at(1) == QLatin1Char(':')
        && (path.at(2) == QLatin1Char('/') || path.at(2) == QLatin1Char('\\'));
}

QString withForwardSlashes(QString path)
{
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

bool isInside(const QString &path, const QString &folder, Qt::CaseSensitivity cs)
{
    if (folder.isEmpty())
        return false;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.size() > prefix.size() && path.startsWith(prefix, cs);
}

bool isSameOrInside(const QString &path, const QString &folder, Qt::CaseSensitivity cs)
{
    return path.compare(folder, cs) == 0 || isInside(path, folder, cs);
}

bool resolvesWithin(const QString &inner, const QString &outer)
{
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    return isSameOrInside(resolvedPath(inner), resolvedPath(outer), cs);
}

} // namespace PathRules
