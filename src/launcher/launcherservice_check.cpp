/*
 * An update check starts in loadAndEvaluateManifest, which clears m_manifestState, takes the
 * manifest text from an offline folder or else over HTTPS, and has it verified before it is
 * parsed. The parsed object goes to evaluateManifest, which stores the records in the same state
 * and asks evaluateProjectRecord, evaluateComponent and pluginWarnings what they mean here. The
 * result is true only when at least one item is offered; false covers failure, cancel and nothing
 * newer, and the message text tells them apart. Plug-in and Runtime minimum findings become
 * warnings and do not change that result. A cancel is read through m_cancelFlag between the slow
 * steps.
 */
#include "launcher/launcherservice.h"

#include "env/apppaths.h"
#include "env/textfiles.h"
#include "launcher/updatecomponents.h"
#include "update/filehash.h"
#include "update/fileversion.h"
#include "update/httpget.h"
#include "update/installedversions.h"
#include "update/manifestsignature.h"
#include "update/updatemanifest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

// The update check as it runs on the worker controller: find the manifest, accept it only when
// its signature verifies, and work out what it offers for this installation and this project.

namespace {

const int kManifestTimeoutMs = 3000;
const int kManifestMaxRedirects = 8;
// Joined to each root folder, so it has to stay relative.
const char kOfflineManifest[] = "VantrelrUpdate/manifest.json";
// The leading slash is required: a QUrl that has a host is invalid with a relative path.
const char kOnlineManifestPath[] = "/Vantrelr/Update/manifest.json";

// The manifest URL on the configured server. The host comes from a setting or the environment,
// so it may only name a host and a port: nothing in it can reach the path or the query.
bool onlineManifestUrl(const QString &serverHost, QUrl *url, QString *error)
{
    if (serverHost.isEmpty()) {
        *error = QStringLiteral("no update server configured (set update/server_host or VANTREL_UPDATE_HOST)");
        return false;
    }
    // Group 1 is an IPv6 address without its brackets, group 2 a name or IPv4 address, group 3 the
    // port. "[fe80::1]:8443" gives "fe80::1" and "8443". The anchors refuse "server/x",
    // "user@server" and "server?x", because no character outside the pattern may remain.
    static const QRegularExpression hostPort(QStringLiteral(
        "^(?:\\[([0-9A-Fa-f:.]+)\\]|([A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?))(?::([0-9]{1,5}))?$"));
    const QRegularExpressionMatch match = hostPort.match(serverHost);
    // -1 is QUrl's value for no port, which leaves the https default in force. A failed match also
    // captures nothing and lands on -1, so hasMatch() has to be tested as well. Five digits reach
    // 99999, hence the upper bound: "server:70000" matches the pattern but is refused here.
    const int port = match.captured(3).isEmpty() ? -1 : match.captured(3).toInt();
    if (!match.hasMatch() || port == 0 || port > 65535) {
        *error = QStringLiteral("update server host is invalid: %1 (expected host or host:port)").arg(serverHost);
        return false;
    }
    QUrl result;
    result.setScheme(QStringLiteral("https"));
    result.setHost(match.captured(1).isEmpty() ? match.captured(2) : match.captured(1));
    result.setPort(port);
    result.setPath(QLatin1String(kOnlineManifestPath));
    // The pattern checks characters, not structure: "[1:2]" passes it but is no IPv6 address, and
    // QUrl turns it down here. The caller's url is written only after this test.
    if (!result.isValid()) {
        *error = QStringLiteral("update server host is invalid: %1 (expected host or host:port)").arg(serverHost);
        return false;
    }
    *url = result;
    return true;
}

// Offline package locations are relative to the package folder unless written as absolute paths.
QString offlinePackagePath(const QString &sourceDir, const QString &location)
{
    // QDir does not take "D:/x" as absolute on a non-Windows system, so the drive form is tested
    // separately, with either slash. "D:x.zip", with no slash after the colon, counts as relative.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[/\\\\]"));
    if (QDir::isAbsolutePath(location) || drive.match(location).hasMatch())
        return location;
    if (sourceDir.endsWith(QLatin1Char('/')))
        return sourceDir + location;
    return sourceDir + QLatin1Char('/') + location;
}

// Expects forward slashes only; pluginWarnings converts backslashes before it calls this, so
// "C:\x" arrives as "C:/x".
bool isAbsolutePluginPath(const QString &path)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:/"));
    return QDir::isAbsolutePath(path) || drive.match(path).hasMatch();
}

} // namespace

// With no flag attached the answer is false, so the check simply runs to its end. The acquire load
// is there because the flag can be set from another thread.
bool LauncherService::isCancelRequested() const
{
    return m_cancelFlag && m_cancelFlag->loadAcquire() != 0;
}

// Returns the first manifest that exists, in the order the roots are listed. Only existence is
// tested; a file that turns out to be unreadable is handled by the caller, which then goes online
// and does not try the next root.
QString LauncherService::findOfflineManifest()
{
    // Folders named by the technician (a share, a copied package) come before the volumes.
    const QStringList roots = qEnvironmentVariable("VANTREL_UPDATE_ROOTS").split(QDir::listSeparator());
    for (const QString &root : roots) {
        // An unset variable still splits into one empty entry, and QDir would read that as the
        // current directory.
        if (root.trimmed().isEmpty())
            continue;
        const QString path = QDir::cleanPath(QDir(root.trimmed()).absoluteFilePath(QLatin1String(kOfflineManifest)));
        if (QFileInfo::exists(path))
            return path;
    }
    return AppPaths::findOfflineManifest();
}

// Returns true when the manifest offers something, with the text for the window in message. The
// offline copy wins whenever it yields text, so the server is asked only if there is no such file
// or nothing could be read from it.
bool LauncherService::loadAndEvaluateManifest(const QString &serverHost, QString *message)
{
    // Cleared first, so a check that fails part way cannot leave records of an earlier manifest
    // behind. The source fields are filled before the verification, but the records only after it.
    m_manifestState = UpdateManifestState();
    UpdateManifestState &state = m_manifestState;
    QString text;

    const QString offline = findOfflineManifest();
    if (!offline.isEmpty()) {
        QString readError;
        text = readTextFile(offline, &readError);
        if (!text.isEmpty()) {
            state.source = offline;
            state.sourceDir = QFileInfo(offline).absolutePath();
            state.fromUsb = true;
            QString hashError;
            // The digest is for the log alone. A hash that cannot be computed does not reject the
            // file; acceptance is decided by verifyManifest below.
            const QString digest = sha256OfFile(offline, &hashError);
            if (!digest.isEmpty())
                appendLog(QStringLiteral("已读取 U 盘 manifest：%1（file_sha256=%2）").arg(offline, digest));
            else
                appendLog(QStringLiteral("已读取 U 盘 manifest：%1（文件 SHA256 计算失败：%2）").arg(offline, hashError));
        } else {
            appendLog(QStringLiteral("U 盘 manifest 无法读取，尝试在线更新：%1 (%2)").arg(offline, readError));
        }
    }

    if (text.isEmpty()) {
        QString error;
        QUrl url;
        // Kept apart from an empty text: a reply that succeeds with an empty body counts as
        // fetched and ends in the "no manifest" message below, not in the "online update
        // unavailable" one.
        bool fetched = false;
        // A cancel seen here prevents the request and is reported through the same message as a
        // network error, with "cancelled" as the reason.
        if (isCancelRequested()) {
            error = QStringLiteral("cancelled");
        } else if (onlineManifestUrl(serverHost, &url, &error)) {
            const HttpGetResult reply = httpGet(url, kManifestTimeoutMs, kManifestMaxRedirects,
                                                UpdateTaskLink::rawFlag(m_cancelFlag));
            if (reply.ok) {
                fetched = true;
                text = QString::fromUtf8(reply.body);
                state.source = url.toString();
                state.sourceDir = url.adjusted(QUrl::RemoveFilename).toString();
                state.fromUsb = false;
                appendLog(QStringLiteral("已读取在线 manifest：%1").arg(state.source));
            } else {
                error = reply.error;
            }
        }
        if (!fetched) {
            *message = tr("在线更新不可用（%1）。可使用 U 盘更新：VantrelrUpdate/manifest.json。").arg(error);
            appendLog(*message);
            return false;
        }
    }

    if (text.isEmpty()) {
        *message = tr("未找到更新 manifest，将继续使用当前版本。");
        return false;
    }

    // The last point before the verification, which is the slow step for a large manifest.
    if (isCancelRequested()) {
        *message = tr("更新检查已取消。");
        return false;
    }

    // Runs on the raw text, before any field is read. The same string is parsed below, so the
    // records come from exactly what was verified.
    const VerifyResult verified = verifyManifest(text, QString());
    if (!verified.ok) {
        *message = tr("更新被拒绝：%1（source=%2）。将继续使用当前版本。").arg(verified.message, state.source);
        appendLog(*message);
        return false;
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // A top-level array is valid JSON but holds no named records, so it is refused like a syntax
    // error.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *message = tr("更新 manifest 解析失败，将继续使用当前版本。");
        return false;
    }

    state.manifestText = text;
    return evaluateManifest(document.object(), message);
}

// Sorts the manifest into m_manifestState and builds the message. The caller must have verified
// the manifest already, since no signature is looked at from here on.
bool LauncherService::evaluateManifest(const QJsonObject &manifest, QString *message)
{
    UpdateManifestState &state = m_manifestState;
    // The record member of each table entry is a pointer to a field of UpdateManifestState, so one
    // loop fills them all. A key the manifest lacks gives an empty object, which evaluateComponent
    // later refuses for want of a setupUrl.
    for (const UpdateComponent &component : updateComponents())
        state.*component.record = manifest.value(QLatin1String(component.key)).toObject();
    state.plugins = manifest.value(QStringLiteral("plugins")).toArray();
    const QJsonArray projects = manifest.value(QStringLiteral("projects")).toArray();

    QStringList warnings;
    const QString runtimeMin = manifestString(state.runtime, QStringLiteral("minVersion")).trimmed();
    const QString runtimeInstalled = installedRuntimeVersion();
    // An installed version that cannot be read gives an empty string and no warning, because there
    // is nothing to compare.
    if (!runtimeMin.isEmpty() && !runtimeInstalled.isEmpty() && compareVersions(runtimeInstalled, runtimeMin) < 0)
        warnings << tr("Runtime 版本 %1 低于 manifest 要求 %2（仅警告，不拦截）。").arg(runtimeInstalled, runtimeMin);
    warnings << pluginWarnings(state.plugins);

    // The name of the folder that holds the project file: "/data/Demo-Line-2/line.json" gives
    // "Demo-Line-2". It also stands in for the project name when the file does not supply one.
    const QString folderName = m_projectPath.isEmpty() ? QString() : QFileInfo(m_projectPath).absoluteDir().dirName();
    QString projectName = projectNameOf(m_projectPath);
    if (projectName.isEmpty())
        projectName = folderName;

    state.projectRecord = QJsonObject();
    bool projectAvailable = false;
    QString projectSummary;
    bool matched = false;
    for (const QJsonValue &value : projects) {
        const QJsonObject record = value.toObject();
        if (!projectRecordMatches(manifestString(record, QStringLiteral("name")), projectName, folderName))
            continue;
        matched = true;
        // Stored before the evaluation because evaluateProjectRecord reads it from the state. It
        // is emptied again on a refusal, so a record that remains is one that is offered.
        state.projectRecord = record;
        projectAvailable = evaluateProjectRecord(&projectSummary);
        if (!projectAvailable)
            state.projectRecord = QJsonObject();
        // The first matching record decides. A second record of the same name is not tried, even
        // when the first was refused.
        break;
    }
    if (!matched)
        projectSummary = tr("未找到与当前项目匹配的项目记录（%1）。").arg(projectName);

    QStringList details;
    QStringList offered;
    if (projectAvailable) {
        const QString version = manifestString(state.projectRecord, QStringLiteral("version")).trimmed();
        offered << tr("Project -> %1").arg(version.isEmpty() ? tr("新版本") : version);
    }
    for (const UpdateComponent &component : updateComponents()) {
        QString detail;
        const QJsonObject &record = state.*component.record;
        if (evaluateComponent(QLatin1String(component.key), componentDisplayName(component), record, state.fromUsb,
                              state.sourceDir, &detail))
            offered << componentOfferLine(component, targetVersionOf(record));
        // One entry is added per component, empty or not; the reasons are shown only when nothing
        // at all is offered, and blank ones are dropped there.
        details << (detail.isEmpty() ? QString() : componentDetailLine(component, detail));
    }

    QStringList lines;
    // With nothing to offer, the message explains why: the project's reason, then each
    // component's, then the warnings.
    if (offered.isEmpty()) {
        lines << tr("未检测到高于当前版本的可用更新。");
        if (!projectSummary.isEmpty())
            lines << tr("项目：%1").arg(projectSummary);
        for (const QString &line : qAsConst(details)) {
            if (!line.isEmpty())
                lines << line;
        }
        lines << warnings;
        *message = lines.join(QLatin1Char('\n'));
        return false;
    }

    lines << tr("已验证的更新可用（来源：%1）。").arg(state.source);
    const QString projectVersion = currentProjectVersion(m_projectPath);
    if (!projectVersion.isEmpty())
        lines << tr("当前项目版本：%1（%2）").arg(projectVersion, m_projectPath);
    lines << tr("可更新项：%1").arg(offered.join(QStringLiteral(", ")));
    lines << warnings;
    lines << (state.fromUsb ? tr("检测到离线更新包，可在主界面选择「立即更新」或继续启动。")
                            : tr("发现在线更新，可在主界面选择「立即更新」「稍后提醒」或「跳过此版本」。"));
    *message = lines.join(QLatin1Char('\n'));
    appendLog(*message);
    return true;
}

// Judges the record that evaluateManifest has just put into the state, and leaves the reason or
// the offer text in detail.
bool LauncherService::evaluateProjectRecord(QString *detail) const
{
    const UpdateManifestState &state = m_manifestState;
    const QJsonObject &record = state.projectRecord;
    if (record.isEmpty()) {
        *detail = tr("manifest 未提供可更新的项目记录。");
        return false;
    }

    const QString target = normalizeVersion(manifestString(record, QStringLiteral("version")));
    const QString current = normalizeVersion(currentProjectVersion(m_projectPath));
    // The comparison needs both versions. If either is unknown the record is not refused for it,
    // and the package checks below decide.
    if (!target.isEmpty() && !current.isEmpty()) {
        const int order = compareVersions(current, target);
        appendLog(QStringLiteral("Project version check: local=%1 remote=%2 compare=%3 path=%4")
                      .arg(current, target, QString::number(order), m_projectPath));
        // Equal versions are refused too: local 1.4.0 against 1.4.0 compares as 0, while 1.3.9
        // against 1.4.0 is negative and goes on.
        if (order >= 0) {
            *detail = tr("当前项目版本 %1 已不低于更新版本 %2。").arg(current, target);
            return false;
        }
    } else if (!target.isEmpty()) {
        appendLog(QStringLiteral("Project version check: local version unreadable, path=%1").arg(m_projectPath));
    }

    const QString zipUrl = manifestString(record, QStringLiteral("zipUrl")).trimmed();
    if (zipUrl.isEmpty()) {
        *detail = tr("项目记录缺少 zipUrl。");
        return false;
    }
    if (manifestString(record, QStringLiteral("zipSha256")).trimmed().isEmpty()) {
        *detail = tr("项目记录缺少 zipSha256。");
        return false;
    }
    // An offline package can be looked for at once, so a missing file is reported before the offer
    // is made. An online package is not probed here.
    if (state.fromUsb) {
        const QString zipPath = offlinePackagePath(state.sourceDir, zipUrl);
        if (!QFileInfo::exists(zipPath)) {
            *detail = tr("项目更新包缺失：%1").arg(zipPath);
            return false;
        }
    }

    *detail = tr("可更新到 %1。").arg(target.isEmpty() ? tr("新版本") : target);
    return true;
}

// The checks run in order and the first that fails supplies the detail. Unlike a project record, a
// component without a recognisable target version is refused; an unknown installed version is
// accepted and shown as such.
bool LauncherService::evaluateComponent(const QString &key, const QString &displayName, const QJsonObject &record,
                                        bool fromUsb, const QString &sourceDir, QString *detail)
{
    const QString setupUrl = manifestString(record, QStringLiteral("setupUrl")).trimmed();
    if (setupUrl.isEmpty()) {
        *detail = tr("%1 未提供 setupUrl。").arg(displayName);
        return false;
    }
    if (fromUsb) {
        const QString installer = offlinePackagePath(sourceDir, setupUrl);
        if (!QFileInfo::exists(installer)) {
            *detail = tr("%1 安装包缺失：%2").arg(displayName, installer);
            return false;
        }
    }

    const QString current = installedVersionFor(key);
    const QString target = targetVersionOf(record);
    if (target.isEmpty()) {
        *detail = tr("%1 缺少可识别的目标版本（manifest 未提供 version 且 setupUrl 无版本号）。").arg(displayName);
        return false;
    }
    if (!current.isEmpty() && compareVersions(current, target) >= 0) {
        *detail = tr("目标版本 %1 不高于当前版本 %2。").arg(target, current);
        return false;
    }
    // Here minVersion is the oldest installed version the package can update. Installed 1.2 with
    // minVersion 1.5 is refused even though the target 2.0 is newer; with no known installed
    // version the test is skipped.
    const QString minVersion = manifestString(record, QStringLiteral("minVersion")).trimmed();
    if (!minVersion.isEmpty() && !current.isEmpty() && compareVersions(current, minVersion) < 0) {
        *detail = tr("当前版本 %1 低于该更新包最小可更新版本 %2。").arg(current, minVersion);
        return false;
    }

    *detail = tr("可从 %1 更新到 %2。").arg(current.isEmpty() ? tr("未知版本") : current, target);
    return true;
}

// Returns one line for each plug-in that is missing or too old. Entries without a path are passed
// over.
QStringList LauncherService::pluginWarnings(const QJsonArray &plugins)
{
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString installDir = QDir::cleanPath(appDir + QStringLiteral("/.."));

    QStringList warnings;
    for (const QJsonValue &value : plugins) {
        const QJsonObject record = value.toObject();
        QString path = manifestString(record, QStringLiteral("path")).trimmed();
        if (path.isEmpty())
            continue;
        // Both steps bring the path to one form for the prefix tests below: ".\bin\a.dll" becomes
        // "./bin/a.dll" and then "bin/a.dll".
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        while (path.startsWith(QLatin1String("./")))
            path.remove(0, 2);

        QStringList candidates;
        if (isAbsolutePluginPath(path)) {
            candidates << QDir::cleanPath(path);
        } else {
            // Plug-ins shipped in bin/ are named from the installation folder, one level up.
            if (path.startsWith(QLatin1String("bin/"), Qt::CaseInsensitive))
                candidates << QDir::cleanPath(installDir + QLatin1Char('/') + path);
            // With the application in /opt/v/bin, "bin/a.dll" is tried as /opt/v/bin/a.dll and
            // then as /opt/v/bin/bin/a.dll; "a.dll" is tried only as /opt/v/bin/a.dll.
            candidates << QDir::cleanPath(appDir + QLatin1Char('/') + path);
        }

        QString found;
        for (const QString &candidate : qAsConst(candidates)) {
            if (QFileInfo::exists(candidate)) {
                found = candidate;
                break;
            }
        }

        const QString id = manifestString(record, QStringLiteral("id"));
        if (found.isEmpty()) {
            // Each branch above adds at least one candidate, so first() is valid; it names the
            // preferred place in the warning.
            warnings << tr("插件 %1 缺失：%2（仅警告，不拦截）。").arg(id, candidates.first());
            continue;
        }
        const QString minVersion = manifestString(record, QStringLiteral("minVersion")).trimmed();
        if (minVersion.isEmpty())
            continue;
        const QString fileVersion = fileVersionOf(found);
        // A file whose version cannot be read is accepted without a warning.
        if (!fileVersion.isEmpty() && compareVersions(fileVersion, minVersion) < 0)
            warnings << tr("插件 %1 版本 %2 低于 manifest 要求 %3（仅警告，不拦截）。").arg(id, fileVersion, minVersion);
    }
    return warnings;
}

// Compares without regard to case, first with the project name and then with the folder. Blanks
// are trimmed only for the empty test, so a record named "Line " does not match "Line".
bool LauncherService::projectRecordMatches(const QString &recordName, const QString &projectName,
                                           const QString &folderName)
{
    if (recordName.trimmed().isEmpty())
        return false;
    if (recordName.compare(projectName, Qt::CaseInsensitive) == 0)
        return true;
    if (folderName.isEmpty())
        return false;
    if (recordName.compare(folderName, Qt::CaseInsensitive) == 0)
        return true;
    // The seeded demo is often copied to Demo-Line-2 and the like; the demo record still applies.
    return recordName.compare(QLatin1String("demo"), Qt::CaseInsensitive) == 0
        && folderName.startsWith(QLatin1String("demo"), Qt::CaseInsensitive);
}

// An empty result means the name is unknown, whether for lack of a path, of a JSON object or of a
// string value; the caller then uses the folder name.
QString LauncherService::projectNameOf(const QString &projectFilePath)
{
    if (projectFilePath.isEmpty())
        return QString();
    const QString text = readTextFile(projectFilePath);
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return QString();
    // A missing "project" becomes an empty object and the lookup in it an undefined value, so the
    // string test below covers every gap.
    const QJsonValue name = document.object().value(QStringLiteral("project")).toObject().value(QStringLiteral("name"));
    return name.isString() ? name.toString() : QString();
}
