#include "update/tasks/componentsetup.h"

#include "fs/regularfile.h"
#include "update/net/downloadprogressscope.h"
#include "update/net/httpget.h"
#include "update/install/updatelock.h"
#include "update/trust/updatemanifest.h"
#include "update/tasks/updatestephook.h"
#include "update/trust/verifiedcopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace {

// Installers are handed over as programs; a file that came through the download has no execute
// bit yet. Only called once its hash matched the signed manifest.
void makeExecutable(const QString &path)
{
    const QFileInfo info(path);
    if (info.isExecutable())
        return;
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

struct NamedFile
{
    QString location;
    QString sha256;
};

// The files the signed manifest names with their hashes for the installers: the four setup files.
// Project zips are the apply's own input and never an installer's.
QList<NamedFile> namedInstallerFiles(const UpdateManifestState &state)
{
    QList<NamedFile> files;
    for (const QJsonObject *record : {&state.pythonTools, &state.runtime, &state.editor, &state.launcher})
        files.append({manifestString(*record, QStringLiteral("setupUrl")), manifestString(*record, QStringLiteral("setupSha256"))});
    return files;
}

// An installer may need what the package holds beside it. Only files the manifest names (and so
// hashes) are copied next to its private copy, each verified the same way; an offline package is
// the one place such files are found. What fails its check is left out and logged.
void copyNamedNeighbours(const UpdateManifestState &state, const QString &installerSource, const QString &folder,
                         const UpdateLogSink &log)
{
    if (!state.fromUsb)
        return;
    const QString sourceFolder = QFileInfo(installerSource).absolutePath();
    const QString installerPath = QFileInfo(installerSource).absoluteFilePath();
    QStringList copied;
    for (const NamedFile &named : namedInstallerFiles(state)) {
        if (named.location.trimmed().isEmpty())
            continue;
        const QFileInfo source(resolvePackageLocation(state, named.location));
        if (source.absolutePath() != sourceFolder || source.absoluteFilePath() == installerPath
            || copied.contains(source.fileName()))
            continue;
        const VerifyResult check =
            copyVerified(source.absoluteFilePath(), folder + QLatin1Char('/') + source.fileName(), named.sha256);
        if (check.ok) {
            copied << source.fileName();
        } else {
            logLine(log, QStringLiteral("not copied beside the installer %1: %2").arg(installerPath, check.message));
        }
    }
}

} // namespace

ComponentSetupResult ComponentSetup::run(const Installation &installation, const UpdateManifestState &state,
                                         const UpdateSelection &selection, const CancelToken &cancel,
                                         const UpdateProgressSink &progress, const UpdateLogSink &log)
{
    ComponentSetupResult result;
    updateStep("setup-start");
    if (cancel.isCancelled()) {
        result.outcome = UpdateOutcome::Cancelled;
        return result;
    }
    reportProgress(progress, {UpdateTaskProgress::Phase::Setup, UpdateTaskProgress::Detail::SetupPrepare});
    // The installers pass through the data folder's cache and verified copies, and two launchers
    // sharing it must not start them side by side.
    UpdateLock lock(UpdateLock::defaultPath(installation.dataDir()), log);
    if (selection.anyComponent() && !lock.tryLock()) {
        result.details = lock.refusal();
        logLine(log, result.details);
        return result;
    }
    const DownloadProgressScope downloads(progress);
    result.summary = runComponentSetups(installation, state, selection, cancel, log, &result.details);
    if (cancel.isCancelled())
        result.outcome = UpdateOutcome::Cancelled;
    return result;
}

QString ComponentSetup::runComponentSetups(const Installation &installation, const UpdateManifestState &state,
                                           const UpdateSelection &selection, const CancelToken &cancel,
                                           const UpdateLogSink &log, QString *details)
{
    struct Component
    {
        bool selected;
        const QJsonObject *record;
        QString displayName;
    };
    const Component components[] = {
        {selection.pythonTools, &state.pythonTools, tr("Python 工具")},
        {selection.runtime, &state.runtime, QStringLiteral("Runtime")},
        {selection.editor, &state.editor, QStringLiteral("Editor")},
        {selection.launcher, &state.launcher, QStringLiteral("Launcher")},
    };

    QStringList summary;
    QStringList failures;
    for (const Component &component : components) {
        if (!component.selected)
            continue;
        QString message;
        QString detail;
        setupComponent(installation, state, *component.record, component.displayName, cancel, log, &message,
                       &detail);
        if (!message.isEmpty())
            summary << message;
        if (!detail.isEmpty())
            failures << detail;
    }
    if (details)
        *details = failures.join(QLatin1Char('\n'));
    return summary.join(QLatin1Char('\n'));
}

UpdateOutcome ComponentSetup::setupComponent(const Installation &installation, const UpdateManifestState &state,
                                             const QJsonObject &record, const QString &displayName,
                                             const CancelToken &cancel, const UpdateLogSink &log, QString *message,
                                             QString *detail)
{
    const auto failWith = [detail, &log](UpdateOutcome outcome, const QString &text) {
        logLine(log, text);
        if (detail)
            *detail = text;
        return outcome;
    };

    updateStep("setup-component");
    if (cancel.isCancelled()) {
        if (detail)
            *detail = QStringLiteral("cancelled");
        return UpdateOutcome::Cancelled;
    }
    const QString setupUrl = manifestString(record, QStringLiteral("setupUrl"));
    if (setupUrl.trimmed().isEmpty())
        return UpdateOutcome::NotFound;

    const QString expectedSha = manifestString(record, QStringLiteral("setupSha256"));

    QString file;
    QUrl downloadUrl;
    if (state.fromUsb) {
        file = resolvePackageLocation(state, setupUrl);
    } else {
        file = installation.updateCacheDir() + QLatin1Char('/') + packageFileName(setupUrl);
        downloadUrl = QUrl(resolvePackageLocation(state, setupUrl), QUrl::TolerantMode);
        if (!QFileInfo::exists(file)) {
            const DownloadResult fetched = downloadFile(downloadUrl, file, DownloadOptions::current(), cancel, expectedSha);
            // Bytes that do not match the signed hash are no installer, however they arrived.
            if (fetched.failure == DownloadResult::Failure::Hash)
                return failWith(UpdateOutcome::Hash, tr("%1 安装包校验失败（%2），将继续使用当前版本。").arg(displayName, fetched.error));
            if (!fetched.ok)
                return failWith(UpdateOutcome::Network, tr("%1 安装包下载失败（%2），将继续使用当前版本。").arg(displayName, fetched.error));
        }
    }

    if (Fs::entryKindAt(file) != Fs::EntryKind::Regular)
        return failWith(UpdateOutcome::NotFound, tr("%1 安装包不存在：%2，将继续使用当前版本。").arg(displayName, file));

    // The installer that starts is the copy whose bytes were hashed, made afresh before each start
    // in a folder of its own (removed at the next start of the launcher).
    const Result<QString> madeFolder = newSetupCopyFolder(installation.dataDir());
    if (!madeFolder)
        return failWith(UpdateOutcome::Start, tr("%1 安装包启动失败：%2，请稍后手动执行。").arg(displayName, madeFolder.error()));
    const QString folder = *madeFolder;
    const QString installer = folder + QLatin1Char('/') + QFileInfo(file).fileName();
    VerifyResult check = copyVerified(file, installer, expectedSha);
    if (!check.ok) {
        // A stale or damaged cache file gets one fresh download; an offline package cannot be fetched again.
        if (!state.fromUsb && downloadUrl.isValid() && !expectedSha.trimmed().isEmpty()) {
            const Result<void> fetched = downloadToFile(downloadUrl, file, cancel, expectedSha);
            if (!fetched) {
                return failWith(UpdateOutcome::Network,
                                tr("%1 安装包校验失败且重下失败（校验：%2；重下：%3），将继续使用当前版本。")
                                    .arg(displayName, check.message, fetched.error()));
            }
            check = copyVerified(file, installer, expectedSha);
            if (check.ok)
                logLine(log, tr("%1 安装包缓存命中但校验不一致，已自动重下并通过校验：%2").arg(displayName, file));
        }
        if (!check.ok)
            return failWith(UpdateOutcome::Hash, tr("%1 安装包校验失败（%2），将继续使用当前版本。").arg(displayName, check.message));
    }

    copyNamedNeighbours(state, file, folder, log);
    makeExecutable(installer);
    if (!QProcess::startDetached(installer, QStringList(), QDir::currentPath()))
        return failWith(UpdateOutcome::Start, tr("%1 安装包启动失败：%2，请稍后手动执行。").arg(displayName, file));
    const QString started = tr("%1 安装包已自动启动：%2（组件版本将在安装程序完成后写入本地配置）").arg(displayName, file);
    logLine(log, started);
    logLine(log, QStringLiteral("installer started: %1 (the verified copy of %2)").arg(installer, file));
    if (message)
        *message = started;
    return UpdateOutcome::Ok;
}

