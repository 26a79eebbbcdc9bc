#include "fs/pathrules.h"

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

} // namespace PathRules
