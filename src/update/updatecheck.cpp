#include "update/updatecheck.h"

#include "env/apppaths.h"
#include "env/launcherlog.h"
#include "env/settingsdatabase.h"
#include "env/textfiles.h"
#include "update/filehash.h"
#include "update/httpget.h"
#include "update/manifestevaluation.h"
#include "update/manifestsignature.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

namespace {

const int kManifestTimeoutMs = 3000;
const int kManifestMaxRedirects = 8;
const char kOfflineManifest[] = "VantrelrUpdate/manifest.json";
const char kOnlineManifestPath[] = "/Vantrelr/Update/manifest.json";

// The manifest URL on the configured server. The host comes from a setting or the environment,
// so it may only name a host and a port: nothing in it can reach the path or the query.
bool onlineManifestUrl(const QString &serverHost, QUrl *url, QString *error)
{
    if (serverHost.isEmpty()) {
        *error = QStringLiteral("no update server configured (set update/server_host or VANTREL_UPDATE_HOST)");
        return false;
    }
    static const QRegularExpression hostPort(QStringLiteral(
        "^(?:\\[([0-9A-Fa-f:.]+)\\]|([A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?))(?::([0-9]{1,5}))?$"));
    const QRegularExpressionMatch match = hostPort.match(serverHost);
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
    if (!result.isValid()) {
        *error = QStringLiteral("update server host is invalid: %1 (expected host or host:port)").arg(serverHost);
        return false;
    }
    *url = result;
    return true;
}

} // namespace

UpdateCheckResult UpdateCheck::run(const QString &projectPath, const QString &serverHost, const CancelToken &cancel)
{
    UpdateCheckResult result;
    UpdateManifestState state;
    result.hasUpdate = loadAndEvaluateManifest(&state, projectPath, serverHost, cancel, &result.message, &result.outcome);
    if (cancel.isCancelled())
        result.outcome = UpdateOutcome::Cancelled;
    // A manifest that was rejected or never read hands back nothing of itself.
    if (!state.manifestText.isEmpty())
        result.state = state;
    return result;
}

QString UpdateCheck::serverHostSetting()
{
    // A service technician points a single machine elsewhere without touching its settings.
    const QString fromEnvironment = qEnvironmentVariable("VANTREL_UPDATE_HOST").trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return SettingsDatabase::instance().value(QStringLiteral("update/server_host")).trimmed();
}

QString UpdateCheck::findOfflineManifest()
{
    // Folders named by the technician (a share, a copied package) come before the volumes.
    const QStringList roots = qEnvironmentVariable("VANTREL_UPDATE_ROOTS").split(QDir::listSeparator());
    for (const QString &root : roots) {
        if (root.trimmed().isEmpty())
            continue;
        const QString path = QDir::cleanPath(QDir(root.trimmed()).absoluteFilePath(QLatin1String(kOfflineManifest)));
        // Only a regular file: a pipe or a device would block the read.
        if (isRegularFileOrLog(path, QStringLiteral("offline manifest")))
            return path;
    }
    return AppPaths::findOfflineManifest();
}

bool UpdateCheck::loadAndEvaluateManifest(UpdateManifestState *target, const QString &projectPath,
                                          const QString &serverHost, const CancelToken &cancel, QString *message,
                                          UpdateOutcome *outcome)
{
    *target = UpdateManifestState();
    UpdateManifestState &state = *target;
    *outcome = UpdateOutcome::Ok;
    QString text;

    const QString offline = findOfflineManifest();
    if (!offline.isEmpty()) {
        QString readError;
        // Held to the fetched manifest's cap: a volume's file is no more trusted than a server's body.
        text = readRegularTextFile(offline, &readError, kMaxMemoryBodyBytes);
        if (!text.isEmpty()) {
            state.source = offline;
            state.sourceDir = QFileInfo(offline).absolutePath();
            state.fromUsb = true;
            QString hashError;
            const QString digest = sha256OfFile(offline, &hashError);
            if (!digest.isEmpty())
                LauncherLog::append(QStringLiteral("已读取 U 盘 manifest：%1（file_sha256=%2）").arg(offline, digest));
            else
                LauncherLog::append(QStringLiteral("已读取 U 盘 manifest：%1（文件 SHA256 计算失败：%2）").arg(offline, hashError));
        } else {
            LauncherLog::append(QStringLiteral("U 盘 manifest 无法读取，尝试在线更新：%1 (%2)").arg(offline, readError));
        }
    }

    if (text.isEmpty()) {
        QString error;
        QUrl url;
        bool fetched = false;
        if (cancel.isCancelled()) {
            error = QStringLiteral("cancelled");
        } else if (onlineManifestUrl(serverHost, &url, &error)) {
            const HttpGetResult reply = httpGet(url, kManifestTimeoutMs, kManifestMaxRedirects,
                                                cancel);
            if (reply.ok) {
                fetched = true;
                // By size, as the offline file is read: Qt 5's QByteArray overload stops at a NUL byte.
                text = QString::fromUtf8(reply.body.constData(), reply.body.size());
                state.source = url.toString();
                state.sourceDir = url.adjusted(QUrl::RemoveFilename).toString();
                state.fromUsb = false;
                LauncherLog::append(QStringLiteral("已读取在线 manifest：%1").arg(state.source));
            } else {
                error = reply.error;
            }
        }
        if (!fetched) {
            *outcome = cancel.isCancelled() ? UpdateOutcome::Cancelled : UpdateOutcome::Network;
            *message = tr("在线更新不可用（%1）。可使用 U 盘更新：VantrelrUpdate/manifest.json。").arg(error);
            LauncherLog::append(*message);
            return false;
        }
    }

    if (text.isEmpty()) {
        *outcome = UpdateOutcome::NotFound;
        *message = tr("未找到更新 manifest，将继续使用当前版本。");
        return false;
    }

    // The last point before the verification, which is the slow step for a large manifest.
    if (cancel.isCancelled()) {
        *outcome = UpdateOutcome::Cancelled;
        *message = tr("更新检查已取消。");
        return false;
    }

    const VerifyResult verified = verifyManifest(text, QString());
    if (!verified.ok) {
        *outcome = UpdateOutcome::Verify;
        *message = tr("更新被拒绝：%1（source=%2）。将继续使用当前版本。").arg(verified.message, state.source);
        LauncherLog::append(*message);
        return false;
    }
    LauncherLog::append(QStringLiteral("manifest signature verified with key %1 (DER SHA-256 %2)")
                            .arg(verified.keyName, verified.keySha256));

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *outcome = UpdateOutcome::Invalid;
        *message = tr("更新 manifest 解析失败，将继续使用当前版本。");
        return false;
    }

    state.manifestText = text;
    return ManifestEvaluation::evaluateManifest(&state, projectPath, document.object(), message);
}

