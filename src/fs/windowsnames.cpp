#include "fs/windowsnames.h"

#include <QStringList>
#include <QStringView>

namespace {

constexpr char16_t kSuperscriptOne = 0x00B9;
constexpr char16_t kSuperscriptTwo = 0x00B2;
constexpr char16_t kSuperscriptThree = 0x00B3;

bool isReservedDeviceName(QStringView segment)
{
    // Windows looks at the part before the first dot, without trailing spaces: "nul .txt" is NUL.
    qsizetype end = segment.indexOf(QLatin1Char('.'));
    if (end < 0)
        end = segment.size();
    while (end > 0 && segment.at(end - 1) == QLatin1Char(' '))
        --end;
    // The longest device name has seven letters, and upper case is never shorter: most names stop here.
    if (end == 0 || end > 7)
        return false;
    const QString base = segment.left(end).toString().toUpper();
    static const QStringList plain{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                   QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (plain.contains(base))
        return true;
    if (base.size() != 4 || !(base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))))
        return false;
    // Windows also reserves the superscript digits one to three (COM¹, LPT³).
    const char16_t digit = base.at(3).unicode();
    return (digit >= u'1' && digit <= u'9') || digit == kSuperscriptOne || digit == kSuperscriptTwo
        || digit == kSuperscriptThree;
}

bool isEmptyOrDot(QStringView segment)
{
    return segment.isEmpty() || (segment.size() == 1 && segment.at(0) == QLatin1Char('.'));
}

bool isSafe(QStringView segment)
{
    if (isEmptyOrDot(segment) || (segment.size() == 2 && segment.at(0) == QLatin1Char('.')
                                  && segment.at(1) == QLatin1Char('.')))
        return true; // the path rules of the caller deal with these
    const QChar last = segment.at(segment.size() - 1);
    if (last == QLatin1Char('.') || last == QLatin1Char(' '))
        return false;
    for (const QChar c : segment) {
        switch (c.unicode()) {
        case ':': case '<': case '>': case '"': case '|': case '?': case '*': case '\\':
            return false;
        default:
            if (c.unicode() < 0x20)
                return false;
        }
    }
    return !isReservedDeviceName(segment);
}

} // namespace

bool WindowsNameCheck::isSafeSegment(const QString &segment)
{
    return isSafe(QStringView(segment));
}

bool WindowsNameCheck::accepts(const QString &relativePath, bool isFolder)
{
    // The segments are looked at in place; the path is rebuilt only when empty or "." ones drop out.
    bool rebuild = false;
    for (qsizetype start = 0;;) {
        qsizetype end = relativePath.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = relativePath.size();
        const QStringView segment = QStringView(relativePath).mid(start, end - start);
        if (!isSafe(segment))
            return false;
        rebuild = rebuild || isEmptyOrDot(segment);
        if (end == relativePath.size())
            break;
        start = end + 1;
    }
    QString path = relativePath;
    if (rebuild) {
        QStringList kept;
        for (const QString &segment : relativePath.split(QLatin1Char('/'))) {
            if (!isEmptyOrDot(segment))
                kept << segment;
        }
        path = kept.join(QLatin1Char('/'));
    }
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
