#include "update/tasks/updatecheck.h"

#include "env/settingsdatabase.h"
#include "fs/textfiles.h"
#include "update/install/fileops.h"
#include "update/trust/filehash.h"
#include "update/net/httpget.h"
#include "update/tasks/manifestevaluation.h"
#include "update/trust/manifestsignature.h"
#include "update/trust/updatemanifest.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStorageInfo>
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

UpdateCheckResult UpdateCheck::run(const Installation &installation, const QString &projectPath,
                                   const QString &serverHost, const ManifestFreshness &freshness,
                                   const CancelToken &cancel, const UpdateLogSink &log)
{
    UpdateCheckResult result;
    UpdateManifestState state;
    result.hasUpdate =
        loadAndEvaluateManifest(installation, &state, projectPath, serverHost, freshness, cancel, log, &result);
    if (cancel.isCancelled())
        result.outcome = UpdateOutcome::Cancelled;
    // A manifest that was rejected or never read hands back nothing of itself.
    if (!state.manifestText.isEmpty())
        result.state = state;
    return result;
}

QString UpdateCheck::serverHostSetting(const Installation &installation)
{
    // A service technician points a single machine elsewhere without touching its settings.
    const QString fromEnvironment = installation.updateHostOverride();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return SettingsDatabase::instance().value(QStringLiteral("update/server_host")).trimmed();
}

QStringList UpdateCheck::findOfflineManifests(const Installation &installation, const UpdateLogSink &log)
{
    QStringList folders;
    // Folders named by the technician (a share, a copied package) come before the volumes.
    const QStringList roots = installation.updateRoots();
    for (const QString &root : roots)
        folders << QDir(root).absolutePath();
    const auto volumes = QStorageInfo::mountedVolumes();
    for (const QStorageInfo &volume : volumes) {
        if (volume.isValid() && volume.isReady())
            folders << volume.rootPath();
    }

    QStringList manifests;
    for (const QString &folder : qAsConst(folders)) {
        const QString path = QDir::cleanPath(QDir(folder).absoluteFilePath(QLatin1String(kOfflineManifest)));
        // Only a regular file: a pipe or a device would block the read.
        if (!manifests.contains(path) && isRegularFileOrLog(path, QStringLiteral("offline manifest"), log))
            manifests << path;
    }
    return manifests;
}

UpdateCheck::Acceptance UpdateCheck::accept(const Installation &installation, const QString &text,
                                            const ManifestFreshness &freshness, const UpdateLogSink &log)
{
    Acceptance result;
    const VerifyResult verified = verifyManifest(text, installation.trustedKeyPaths());
    if (!verified.ok) {
        result.outcome = UpdateOutcome::Verify;
        result.reason = verified.message;
        return result;
    }
    logLine(log, QStringLiteral("manifest signature verified with key %1 (DER SHA-256 %2)")
                            .arg(verified.keyName, verified.keySha256));

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        result.outcome = UpdateOutcome::Invalid;
        result.reason = QStringLiteral("manifest is not a JSON object");
        return result;
    }

    // The date is in the signed text, so only the signer can move it.
    const QString stale = freshness.staleReason(manifestString(document.object(), QStringLiteral("publishedAt")),
                                                QDateTime::currentDateTimeUtc());
    if (!stale.isEmpty()) {
        logLine(log, stale);
        result.outcome = UpdateOutcome::Verify;
        result.reason = stale;
        return result;
    }
    result.accepted = true;
    result.manifest = document.object();
    return result;
}

bool UpdateCheck::loadAndEvaluateManifest(const Installation &installation, UpdateManifestState *target,
                                          const QString &projectPath, const QString &serverHost,
                                          const ManifestFreshness &freshness, const CancelToken &cancel,
                                          const UpdateLogSink &log, UpdateCheckResult *result)
{
    *target = UpdateManifestState();
    UpdateManifestState &state = *target;
    QString *message = &result->message;
    result->outcome = UpdateOutcome::Ok;
    QString text;
    Acceptance accepted;
    // The first offline refusal, kept for the operator when no other source serves either.
    QString offlineRefusal;

    // Anyone who can write a mounted volume can put a manifest there: one that is refused is
    // passed over, never the end of the check.
    const QStringList offline = findOfflineManifests(installation, log);
    for (const QString &path : offline) {
        // Held to the fetched manifest's cap: a volume's file is no more trusted than a server's body.
        const Result<QString> read = Fs::readRegularTextFile(path, kMaxMemoryBodyBytes);
        const QString candidate = read.valueOr(QString());
        const QString readError = read.error();
        if (candidate.isEmpty()) {
            logLine(log, QStringLiteral("U 盘 manifest 无法读取，尝试在线更新：%1 (%2)").arg(path, readError));
            continue;
        }
        const Result<QString> digest = sha256OfFile(path);
        if (digest)
            logLine(log, QStringLiteral("已读取 U 盘 manifest：%1（file_sha256=%2）").arg(path, *digest));
        else
            logLine(log, QStringLiteral("已读取 U 盘 manifest：%1（文件 SHA256 计算失败：%2）").arg(path, digest.error()));
        // The last point before the verification, which is the slow step for a large manifest.
        if (cancel.isCancelled()) {
            result->outcome = UpdateOutcome::Cancelled;
            *message = tr("更新检查已取消。");
            return false;
        }
        accepted = accept(installation, candidate, freshness, log);
        if (accepted.accepted) {
            text = candidate;
            state.source = path;
            state.sourceDir = QFileInfo(path).absolutePath();
            state.fromUsb = true;
            break;
        }
        logLine(log, QStringLiteral("U 盘 manifest 被拒绝，尝试下一个来源：%1 (%2)").arg(path, accepted.reason));
        if (offlineRefusal.isEmpty())
            offlineRefusal = tr("更新被拒绝：%1（source=%2）。将继续使用当前版本。").arg(accepted.reason, path);
    }

    if (text.isEmpty()) {
        QString error;
        QUrl url;
        QString fetchedText;
        bool fetched = false;
        if (cancel.isCancelled()) {
            error = QStringLiteral("cancelled");
        } else if (onlineManifestUrl(serverHost, &url, &error)) {
            const HttpGetResult reply = httpGet(url, kManifestTimeoutMs, kManifestMaxRedirects, cancel);
            if (reply.ok) {
                fetched = true;
                // By size, as the offline file is read: Qt 5's QByteArray overload stops at a NUL byte.
                fetchedText = QString::fromUtf8(reply.body.constData(), reply.body.size());
                logLine(log, QStringLiteral("已读取在线 manifest：%1").arg(url.toString()));
            } else {
                error = reply.error;
            }
        }
        // An offline refusal comes first: it is the one an operator with a stick is looking for.
        const auto withOfflineRefusal = [&offlineRefusal](const QString &line) {
            return offlineRefusal.isEmpty() ? line : offlineRefusal + QLatin1Char('\n') + line;
        };
        if (!fetched) {
            result->outcome = cancel.isCancelled() ? UpdateOutcome::Cancelled : UpdateOutcome::Network;
            const QString unavailable = tr("在线更新不可用（%1）。可使用 U 盘更新：VantrelrUpdate/manifest.json。").arg(error);
            logLine(log, unavailable);
            *message = withOfflineRefusal(unavailable);
            return false;
        }
        if (fetchedText.isEmpty()) {
            result->outcome = UpdateOutcome::NotFound;
            *message = withOfflineRefusal(tr("未找到更新 manifest，将继续使用当前版本。"));
            return false;
        }
        if (cancel.isCancelled()) {
            result->outcome = UpdateOutcome::Cancelled;
            *message = tr("更新检查已取消。");
            return false;
        }
        accepted = accept(installation, fetchedText, freshness, log);
        if (!accepted.accepted) {
            result->outcome = accepted.outcome;
            if (accepted.outcome == UpdateOutcome::Invalid) {
                *message = withOfflineRefusal(tr("更新 manifest 解析失败，将继续使用当前版本。"));
            } else {
                const QString refused =
                    tr("更新被拒绝：%1（source=%2）。将继续使用当前版本。").arg(accepted.reason, url.toString());
                logLine(log, refused);
                *message = withOfflineRefusal(refused);
            }
            return false;
        }
        text = fetchedText;
        state.source = url.toString();
        state.sourceDir = url.adjusted(QUrl::RemoveFilename).toString();
        state.fromUsb = false;
    }

    state.manifestText = text;
    result->evaluatedPublishedAt = manifestString(accepted.manifest, QStringLiteral("publishedAt")).trimmed();
    return ManifestEvaluation(installation, log).evaluateManifest(&state, projectPath, accepted.manifest, message);
}
