#include "env/windowsnames.h"

#include <QStringList>

namespace {

bool isReservedDeviceName(const QString &segment)
{
    // Windows looks at the part before the first dot, without trailing spaces: "nul .txt" is NUL.
    QString base = segment.left(segment.indexOf(QLatin1Char('.'))).toUpper();
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    static const QStringList plain{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                   QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (plain.contains(base))
        return true;
    if (base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))))
        return base.at(3) >= QLatin1Char('1') && base.at(3) <= QLatin1Char('9');
    return false;
}

} // namespace

bool WindowsNameCheck::isSafeSegment(const QString &segment)
{
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
        return true; // the path rules of the caller deal with these
    if (segment.endsWith(QLatin1Char('.')) || segment.endsWith(QLatin1Char(' ')))
        return false;
    for (const QChar c : segment) {
        if (c.unicode() < 0x20 || QStringLiteral(":<>\"|?*\\").contains(c))
            return false;
    }
    return !isReservedDeviceName(segment);
}

bool WindowsNameCheck::accepts(const QString &relativePath, bool isFolder)
{
    QStringList kept;
    const QStringList segments = relativePath.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (!isSafeSegment(segment))
            return false;
        if (!segment.isEmpty() && segment != QLatin1String("."))
            kept << segment;
    }
    const QString path = kept.join(QLatin1Char('/'));
    if (path.isEmpty())
        return true;
    const QString folded = path.toCaseFolded();
    const auto earlier = m_seen.constFind(folded);
    if (earlier == m_seen.constEnd()) {
        m_seen.insert(folded, qMakePair(path, isFolder));
        return true;
    }
    // Two folders that differ by case are one folder; anything else loses one of the two.
    return earlier->first == path || (earlier->second && isFolder);
}
