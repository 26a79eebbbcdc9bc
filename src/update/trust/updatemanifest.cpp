#include "update/trust/updatemanifest.h"

#include "update/install/installedversions.h"

#include "fs/pathrules.h"

#include <QJsonValue>
#include <QRegularExpression>
#include <QUrl>

QString manifestString(const QJsonObject &record, const QString &key)
{
    const QJsonValue value = record.value(key);
    return value.isString() ? value.toString() : QString();
}

namespace {

const QRegularExpression &versionPattern()
{
    static const QRegularExpression pattern(QStringLiteral("(\\d+\\.\\d+\\.\\d+(?:\\.\\d+)?)"));
    return pattern;
}

// The last path segment of a location: of the URL's path for a URL, else of the text as written,
// which is how the package's local name is taken.
QString lastPathSegment(const QString &location)
{
    const QUrl asUrl(location, QUrl::TolerantMode);
    if (asUrl.isValid() && asUrl.scheme().size() >= 2)
        return packageFileName(asUrl.path(QUrl::FullyDecoded));
    return packageFileName(location);
}

} // namespace

QString signedSetupVersionOf(const QJsonObject &componentRecord)
{
    const QString setupUrl = manifestString(componentRecord, QStringLiteral("setupUrl")).trimmed();
    return versionPattern().match(lastPathSegment(setupUrl)).captured(1);
}

QString unsignedVersionConflict(const QJsonObject &componentRecord)
{
    const QRegularExpressionMatch stated = versionPattern().match(
        manifestString(componentRecord, QStringLiteral("version")).trimmed());
    if (!stated.hasMatch())
        return QString();
    const QString version = stated.captured(1);
    const QString setupUrl = manifestString(componentRecord, QStringLiteral("setupUrl"));
    const QString inFileName = signedSetupVersionOf(componentRecord);
    if (!inFileName.isEmpty() && compareVersions(version, inFileName) != 0)
        return QStringLiteral("version %1 differs from %2 in the signed setupUrl %3").arg(version, inFileName, setupUrl);
    const QString minVersion = manifestString(componentRecord, QStringLiteral("minVersion")).trimmed();
    if (!minVersion.isEmpty() && compareVersions(version, minVersion) < 0)
        return QStringLiteral("version %1 is below the signed minVersion %2").arg(version, minVersion);
    return QString();
}

QString targetVersionOf(const QJsonObject &componentRecord)
{
    const QRegularExpression &pattern = versionPattern();
    QRegularExpressionMatch match = pattern.match(manifestString(componentRecord, QStringLiteral("version")).trimmed());
    if (match.hasMatch())
        return match.captured(1);
    // The host of an intranet server named by its address is no version.
    return signedSetupVersionOf(componentRecord);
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
        if (state.sourceDir.endsWith(QLatin1Char('/')))
            return state.sourceDir + location;
        return state.sourceDir + QLatin1Char('/') + location;
    }

    const QUrl source(state.source, QUrl::TolerantMode);
    if (source.isValid() && !source.scheme().isEmpty())
        return source.resolved(QUrl(location, QUrl::TolerantMode)).toString();
    return location;
}

QString packageFileName(const QString &location)
{
    const int cut = qMax(location.lastIndexOf(QLatin1Char('/')), location.lastIndexOf(QLatin1Char('\\')));
    return location.mid(cut + 1);
}
