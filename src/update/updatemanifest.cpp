/*
 * Reads text fields and versions from the manifest's JSON records, and resolves package locations
 * against the place the manifest was read from.
 */
#include "update/updatemanifest.h"

#include "env/pathrules.h"

#include <QJsonValue>
#include <QRegularExpression>
#include <QUrl>

QString manifestString(const QJsonObject &record, const QString &key)
{
    // A missing key and a value of another type both come back as an empty string.
    const QJsonValue value = record.value(key);
    return value.isString() ? value.toString() : QString();
}

QString targetVersionOf(const QJsonObject &componentRecord)
{
    // Unanchored, so surrounding text is ignored: "v1.2.3-beta" gives 1.2.3, while "1.2" does not
    // match.
    static const QRegularExpression pattern(QStringLiteral("(\\d+\\.\\d+\\.\\d+(?:\\.\\d+)?)"));
    QRegularExpressionMatch match = pattern.match(manifestString(componentRecord, QStringLiteral("version")).trimmed());
    if (match.hasMatch())
        return match.captured(1);
    match = pattern.match(manifestString(componentRecord, QStringLiteral("setupUrl")));
    if (match.hasMatch())
        return match.captured(1);
    return QString();
}

QString resolvePackageLocation(const UpdateManifestState &state, const QString &location)
{
    // Emptiness ignores white space, as for every manifest field; a blank location names nothing.
    if (location.trimmed().isEmpty())
        return QString();

    // A drive letter parses as a one-letter scheme; C:/pkg/x.exe is a path, not a URL.
    const QUrl asUrl(location, QUrl::TolerantMode);
    if (asUrl.isValid() && asUrl.scheme().size() >= 2)
        return location;

    if (!state.sourceDir.isEmpty()) {
        if (PathRules::isAbsolutePath(location))
            return location;
        // The update check stores an online folder with its trailing slash and an offline one
        // usually without, so both forms must join with exactly one.
        if (state.sourceDir.endsWith(QLatin1Char('/')))
            return state.sourceDir + location;
        return state.sourceDir + QLatin1Char('/') + location;
    }

    const QUrl source(state.source, QUrl::TolerantMode);
    // Without a folder, the location replaces the last path segment of the manifest's URL.
    if (source.isValid() && !source.scheme().isEmpty())
        return source.resolved(QUrl(location, QUrl::TolerantMode)).toString();
    return location;
}

QString packageFileName(const QString &location)
{
    // With no separator both searches give -1, so mid(0) returns the whole location; a trailing
    // separator gives an empty name.
    const int cut = qMax(location.lastIndexOf(QLatin1Char('/')), location.lastIndexOf(QLatin1Char('\\')));
    return location.mid(cut + 1);
}
