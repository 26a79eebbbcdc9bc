/*
 * Finds out which versions of the components and of a project are installed, compares version
 * texts, and records a project's version. Component lookups ask the release configuration first
 * and fall back on an executable or, for the Python tools, on a manifest. A project's version
 * lives in two places, the project file and a marker beside it; writeProjectVersion and
 * currentProjectVersion must agree on which one counts when the project file is not valid UTF-8.
 * An empty string stands for an unknown version, and nothing is cached here, so a lookup reads its
 * files anew.
 */
#include "update/install/installedversions.h"

#include "env/installation.h"
#include "fs/regularfile.h"
#include "fs/textfiles.h"
#include "update/install/fileversion.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

namespace {

// The root object of a JSON text; `ok` false when the text is no JSON object.
QJsonObject jsonObjectOf(const QString &text, bool *ok)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    *ok = parseError.error == QJsonParseError::NoError && document.isObject();
    // An empty object when the text did not parse or its root is an array, so a lookup in it finds
    // nothing.
    return document.object();
}

// Whether the file's bytes (after a byte-order mark) are valid UTF-8, so that writing its text
// back changes nothing but what was edited; a failure when it cannot be read.
Result<bool> decodesAsUtf8(const QString &path)
{
    const Result<QByteArray> bytes = Fs::readRegularFile(path);
    if (!bytes)
        return Failure{bytes.error()};
    return Fs::isValidUtf8(*bytes);
}

// The text of a file from outside, empty when it cannot be read.
QString textOrEmpty(const QString &path)
{
    return Fs::readRegularTextFile(path).valueOr(QString());
}

// A part that is missing or no plain number counts as 0: 1.2 has a third part of 0, and the part
// 2-beta is 0, not 2.
qlonglong versionPart(const QStringList &parts, int index)
{
    if (index >= parts.size())
        return 0;
    bool ok = false;
    const qlonglong value = parts.at(index).toLongLong(&ok, 10);
    return ok ? value : 0;
}

// An all-zero version is reported as unknown, as if the file had none.
QString executableVersion(const QString &path)
{
    const QString version = fileVersionOf(path);
    return isZeroVersion(version) ? QString() : version;
}

// The release configuration's "<component>PackageVersion", else its "<component>MinVersion".
QString configuredVersion(const Installation &installation, const QString &component)
{
    const QString package = releaseConfigValue(installation, component + QStringLiteral("PackageVersion"));
    return package.isEmpty() ? releaseConfigValue(installation, component + QStringLiteral("MinVersion")) : package;
}

// The configured version, else the executable's own unless it is 0.0.0.0.
QString configuredOrExecutableVersion(const Installation &installation, const QString &component,
                                      const QString &executable)
{
    const QString configured = configuredVersion(installation, component);
    return configured.isEmpty() ? executableVersion(executable) : configured;
}

} // namespace

// Drops one leading v or V and the blanks around it, so " v1.4 " becomes 1.4.
QString normalizeVersion(const QString &text)
{
    QString version = text.trimmed();
    if (version.startsWith(QLatin1Char('v')) || version.startsWith(QLatin1Char('V')))
        version = version.mid(1).trimmed();
    return version;
}

// Compares part by part as numbers, with zeros for the parts the shorter text lacks: 1.10 is above
// 1.9, and 1.4 equals 1.4.0.0. Text that is not numeric is not refused but read as zeros, which
// isNumericVersion can rule out beforehand.
int compareVersions(const QString &a, const QString &b)
{
    const QStringList left = normalizeVersion(a).split(QLatin1Char('.'));
    const QStringList right = normalizeVersion(b).split(QLatin1Char('.'));
    const int count = qMax(left.size(), right.size());
    for (int index = 0; index < count; ++index) {
        const qlonglong l = versionPart(left, index);
        const qlonglong r = versionPart(right, index);
        if (l < r)
            return -1;
        if (l > r)
            return 1;
    }
    return 0;
}

bool isZeroVersion(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return true;
    const QStringList parts = trimmed.split(QLatin1Char('.'));
    for (int index = 0; index < parts.size(); ++index) {
        if (versionPart(parts, index) != 0)
            return false;
    }
    return true;
}

// A leading v is accepted, as in v1.4, because the text is normalized first; 1..4 and 1.4-rc are
// not.
bool isNumericVersion(const QString &text)
{
    // ASCII digits only: the comparison reads no other.
    static const QRegularExpression dotted(QStringLiteral("^[0-9]+(?:\\.[0-9]+)*$"));
    return dotted.match(normalizeVersion(text)).hasMatch();
}

// A missing file, broken JSON, an absent key and a value that is not a string, such as the number
// 1.4, all give an empty string, which sends the callers above on to their next source.
QString releaseConfigValue(const Installation &installation, const QString &key)
{
    const QString text = textOrEmpty(installation.applicationConfigDir() + QStringLiteral("/release_version.json"));
    if (text.isEmpty())
        return QString();
    bool ok = false;
    const QJsonObject config = jsonObjectOf(text, &ok);
    if (!ok)
        return QString();
    const QJsonValue value = config.value(key);
    return value.isString() ? value.toString() : QString();
}

QString installedRuntimeVersion(const Installation &installation)
{
    return configuredOrExecutableVersion(installation, QStringLiteral("runtime"),
                                         installation.appDir() + QStringLiteral("/VantrelRuntime.exe"));
}

QString launcherVersion(const Installation &installation)
{
    // The fallback reads the file of the running process, not a path under the installation.
    return configuredOrExecutableVersion(installation, QStringLiteral("launcher"),
                                         QCoreApplication::applicationFilePath());
}

QString installedEditorVersion(const Installation &installation)
{
    return configuredOrExecutableVersion(installation, QStringLiteral("editor"),
                                         installation.appDir() + QStringLiteral("/VantrelEditor.exe"));
}

QString installedPythonToolsVersion(const Installation &installation)
{
    // The manifest is asked only when the configuration names neither a package version nor a
    // minimum version.
    const QString configured = configuredVersion(installation, QStringLiteral("pythonTools"));
    if (!configured.isEmpty())
        return configured;

    const QString manifestPath =
        installation.componentRoot() + QStringLiteral("/python/.vantrel_python_manifest.json");
    if (!QFileInfo::exists(manifestPath))
        return QString();
    bool ok = false;
    const QJsonObject manifest = jsonObjectOf(textOrEmpty(manifestPath), &ok);
    if (!ok)
        return QString();
    const QJsonValue value = manifest.value(QStringLiteral("bundledPythonVersion"));
    return value.isString() ? value.toString() : QString();
}

// Keys match without regard to case. An unknown key gives an empty string, the same answer as for
// a known component whose version cannot be found.
QString installedVersionFor(const Installation &installation, const QString &componentKey)
{
    auto is = [&componentKey](const char *name) {
        return componentKey.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    if (is("runtime"))
        return installedRuntimeVersion(installation);
    if (is("launcher"))
        return launcherVersion(installation);
    if (is("editor"))
        return installedEditorVersion(installation);
    if (is("pythonTools"))
        return installedPythonToolsVersion(installation);
    return QString();
}

QString projectFileVersion(const QString &projectFilePath)
{
    const QString text = textOrEmpty(projectFilePath);
    if (text.isEmpty())
        return QString();

    bool ok = false;
    const QJsonObject root = jsonObjectOf(text, &ok);
    // A version that is missing, blank or of another type does not end the search; the text search
    // below then has its turn.
    if (ok) {
        const QJsonValue version = root.value(QStringLiteral("project")).toObject().value(QStringLiteral("version"));
        QString found;
        if (version.isString())
            found = normalizeVersion(version.toString());
        else if (version.isDouble())
            found = normalizeVersion(QString::number(version.toDouble(), 'f', 8));
        if (!found.isEmpty())
            return found;
    }

    // Works on the raw text, so a file that is not proper JSON can still give its version. The
    // first quoted version in the text wins, wherever it stands.
    static const QRegularExpression anyVersion(QStringLiteral("\"version\"\\s*:\\s*\"([^\"]+)\""));
    const QRegularExpressionMatch match = anyVersion.match(text);
    return match.hasMatch() ? normalizeVersion(match.captured(1)) : QString();
}

// For a project file in valid UTF-8 its own version outranks the marker: with 1.5 in the file and
// 1.4 in the marker the answer is 1.5. The marker fills in when the file gives none. An unreadable
// file passes the UTF-8 test through valueOr(true), yields no version of its own and so ends at
// the marker as well.
QString currentProjectVersion(const QString &projectFilePath)
{
    const QString marker = installedVersionMarkerPath(projectFilePath);
    const QString fromMarker = marker.isEmpty() ? QString() : textOrEmpty(marker).trimmed();
    // An update never rewrites a project file that is not valid UTF-8, so there the marker is
    // the installed version.
    if (!fromMarker.isEmpty() && !decodesAsUtf8(projectFilePath).valueOr(true))
        return fromMarker;
    const QString fromFile = projectFileVersion(projectFilePath);
    return fromFile.isEmpty() ? fromMarker : fromFile;
}

QString installedVersionMarkerPath(const QString &projectFilePath)
{
    if (projectFilePath.trimmed().isEmpty())
        return QString();
    // For /work/demo/main.json this is /work/demo/.vantrel-installed-version, so two project files
    // in one folder share a marker.
    return QFileInfo(projectFilePath).absolutePath() + QStringLiteral("/.vantrel-installed-version");
}

// Success means that the marker was written; trouble with the project file only adds to note. A
// blank version or path ends the call before note is touched, otherwise note is set, to an empty
// text when there is nothing to tell.
bool writeProjectVersion(const QString &projectFilePath, const QString &version, QString *note)
{
    if (version.trimmed().isEmpty() || projectFilePath.trimmed().isEmpty())
        return false;

    const QString markerPath = installedVersionMarkerPath(projectFilePath);
    const QString markerText = version + QLatin1Char('\n');
    QStringList notes;

    // A file read through the GBK fallback would be written back as that guess, garbling every
    // text in it for good; such a file keeps its bytes and the marker alone records the version.
    if (!decodesAsUtf8(projectFilePath).valueOr(false)) {
        // Named only for the note: nothing of a file that is no regular one is read.
        if (Fs::entryKindAt(projectFilePath) == Fs::EntryKind::Regular)
            notes << QStringLiteral("project file %1 is not valid UTF-8; left unchanged, version kept in %2")
                         .arg(projectFilePath, markerPath);
    } else {
        bool ok = false;
        QJsonObject root = jsonObjectOf(textOrEmpty(projectFilePath), &ok);
        // Text that is no JSON object is not rewritten; the marker still records the version.
        if (ok) {
            // toObject gives a copy, so the changed project has to be inserted into root again.
            // Without a project object an empty one is started.
            QJsonObject project = root.value(QStringLiteral("project")).toObject();
            project.insert(QStringLiteral("version"), version);
            root.insert(QStringLiteral("project"), project);
            // The whole document is serialized again, so spacing and key order become Qt's own.
            const QString updated = QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Indented));
            const Result<void> written = Fs::writeTextFile(projectFilePath, updated);
            if (!written)
                notes << QStringLiteral("unable to write the version into %1: %2").arg(projectFilePath, written.error());
        }
    }

    // Written whatever happened above, since currentProjectVersion relies on the marker where the
    // project file was left unchanged.
    const Result<void> markerWritten = Fs::writeTextFile(markerPath, markerText);
    const bool written = markerWritten.ok();
    if (!written)
        notes << QStringLiteral("unable to write %1: %2").arg(markerPath, markerWritten.error());
    if (note)
        *note = notes.join(QStringLiteral("; "));
    return written;
}

QString versionSummary(const Installation &installation)
{
    // Translations are looked up by this context and source text, so changing either one loses
    // them.
    const QString unknown = QCoreApplication::translate("LauncherService", "未知");
    auto orUnknown = [&unknown](const QString &version) { return version.isEmpty() ? unknown : version; };
    // The three values go in through one arg call, which fills all places in a single pass, so a
    // percent sign inside a version is not taken for a place marker.
    return QCoreApplication::translate("LauncherService", "版本：Launcher %1 / Runtime %2 / Editor %3")
        .arg(orUnknown(launcherVersion(installation)), orUnknown(installedRuntimeVersion(installation)),
             orUnknown(installedEditorVersion(installation)));
}
