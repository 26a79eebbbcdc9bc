#include "launcher/launcherservice.h"

#include "env/apppaths.h"
#include "launcher/updatetasklink.h"
#include "launcher/updatetaskrunner.h"
#include "project/precheckreport.h"
#include "project/projectvalidator.h"
#include "update/filehash.h"
#include "update/fileops.h"
#include "update/httpget.h"
#include "update/installedversions.h"
#include "update/manifestsignature.h"
#include "update/projectswap.h"
#include "update/updatemanifest.h"
#include "update/updatestephook.h"
#include "update/zipextract.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>
#include <QtConcurrent>

namespace {

const char kCancelled[] = "cancelled";

bool flagSet(const int *flag)
{
    return flag && reinterpret_cast<const QAtomicInt *>(flag)->loadAcquire() != 0;
}

// One of the points at which the apply honours a cancel.
bool cancelledAt(const char *point, const int *flag)
{
    updateStep(point);
    return flagSet(flag);
}

ApplyResult failure(const QString &message, const QString &kind = QString())
{
    ApplyResult result;
    result.message = message;
    result.failureKind = kind;
    return result;
}

ApplyResult cancelledResult()
{
    return failure(QLatin1String(kCancelled), QLatin1String(kCancelled));
}

QString utcStamp()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

} // namespace

void LauncherService::startProjectApply()
{
    const UpdateManifestState state = m_manifestState;
    const QString projectPath = m_projectPath;
    const QString taskId = m_currentTaskId;
    const std::shared_ptr<UpdateTaskLink> link = m_taskLink;
    m_applyWatcher.setFuture(runUpdateTask([state, projectPath, taskId, link]() {
        link->reportProgress(taskId, QStringLiteral("download"), -1, QStringLiteral("detail:download-project"));
        const ApplyResult result = applyProjectUpdate(state, projectPath, link->cancelFlag());
        link->reportProgress(taskId, QStringLiteral("verify"), -1,
                             result.success ? QStringLiteral("detail:verify-ok") : QStringLiteral("detail:verify-fail"));
        return result;
    }));
    notifyUpdateTaskActive();
}

QString LauncherService::findProjectFile(const QString &folder)
{
    const QFileInfo own(QDir(folder).filePath(QFileInfo(folder).fileName() + QStringLiteral(".yslib")));
    if (own.isFile())
        return own.absoluteFilePath();
    const QString first = findFirstFile(folder, QStringLiteral(".yslib"));
    return first.isEmpty() ? QString() : QFileInfo(first).absoluteFilePath();
}

bool LauncherService::resolveProjectZip(const UpdateManifestState &state, QString *zipPath, QString *error,
                                        const int *cancelFlag)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (cancelledAt("apply-resolve", cancelFlag))
        return fail(QLatin1String(kCancelled));
    const QString zipUrl = manifestString(state.projectRecord, QStringLiteral("zipUrl"));
    if (zipUrl.trimmed().isEmpty())
        return fail(QStringLiteral("zipUrl is empty"));

    if (!state.fromUsb) {
        // Always fetched afresh: a file left by an earlier run may be the one that failed.
        const QUrl url(resolvePackageLocation(state, zipUrl), QUrl::TolerantMode);
        const QString file = AppPaths::updateCacheDir() + QLatin1Char('/') + packageFileName(zipUrl);
        QString downloadError;
        if (!downloadToFile(url, file, &downloadError, cancelFlag))
            return fail(downloadError);
        if (zipPath)
            *zipPath = file;
        return true;
    }

    const QString file = resolvePackageLocation(state, zipUrl);
    if (!QFileInfo::exists(file))
        return fail(QStringLiteral("update zip not found: %1").arg(file));
    if (zipPath)
        *zipPath = file;
    return true;
}

LauncherService::ApplyResult LauncherService::applyProjectUpdate(const UpdateManifestState &state,
                                                                 const QString &projectPath, const int *cancelFlag)
{
    QElapsedTimer clock;
    clock.start();

    if (cancelledAt("apply-start", cancelFlag))
        return cancelledResult();
    if (state.manifestText.isEmpty())
        return failure(QStringLiteral("No cached manifest for apply."), QStringLiteral("verify"));
    const VerifyResult signature = verifyManifest(state.manifestText, QString());
    if (!signature.ok)
        return failure(QStringLiteral("Apply pre-check signature failed: %1").arg(signature.message),
                       QStringLiteral("verify"));

    QString zipPath;
    QString zipError;
    if (!resolveProjectZip(state, &zipPath, &zipError, cancelFlag)) {
        const bool cancelled = zipError.contains(QLatin1String(kCancelled), Qt::CaseInsensitive);
        return failure(QStringLiteral("Unable to resolve update zip: %1").arg(zipError),
                       cancelled ? QLatin1String(kCancelled) : QStringLiteral("network"));
    }

    const QString expectedSha = manifestString(state.projectRecord, QStringLiteral("zipSha256")).trimmed();
    if (expectedSha.isEmpty())
        return failure(QStringLiteral("zipSha256 is required in manifest."), QStringLiteral("verify"));
    const VerifyResult hash = verifyFileSha256(zipPath, expectedSha);
    if (!hash.ok)
        return failure(QStringLiteral("Update zip hash failed: %1").arg(hash.message), QStringLiteral("hash"));

    const QString staging = AppPaths::updateTempFilePath(QStringLiteral("apply_%1").arg(utcStamp()));
    removeDirectoryIfExists(staging);
    const auto dropStaging = [&staging]() { removeDirectoryIfExists(staging); };

    if (cancelledAt("apply-before-extract", cancelFlag))
        return cancelledResult();

    QString extractError;
    if (!extractZip(zipPath, staging, &extractError)) {
        dropStaging();
        return failure(QStringLiteral("Extract failed: %1").arg(extractError));
    }
    if (cancelledAt("apply-after-extract", cancelFlag)) {
        dropStaging();
        return cancelledResult();
    }

    const QString stagedProject = findProjectFile(staging);
    if (stagedProject.isEmpty()) {
        dropStaging();
        return failure(QStringLiteral("No yslib found in extracted package."));
    }

    ValidationIssues errors;
    for (const ValidationIssue &issue : validateProjectFile(stagedProject)) {
        if (issue.severity == IssueSeverity::Error)
            errors << issue;
    }
    if (!errors.isEmpty()) {
        dropStaging();
        return failure(QStringLiteral("Apply validator failed:\n%1").arg(::formatIssues(errors)));
    }
    if (cancelledAt("apply-after-validate", cancelFlag)) {
        dropStaging();
        return cancelledResult();
    }

    QString projectFile = normalizeProjectPath(projectPath);
    if (projectFile.isEmpty())
        projectFile = projectPath;
    // A blank path would make the working folder the one replaced.
    if (projectFile.trimmed().isEmpty()) {
        dropStaging();
        return failure(QStringLiteral("No project to update."));
    }
    const QString targetFolder = QFileInfo(projectFile).absolutePath();
    const QString backupFolder = AppPaths::updateBackupDir() + QLatin1Char('/') + QFileInfo(targetFolder).fileName()
        + QLatin1Char('_') + utcStamp();

    // The last point at which a cancel is honoured; from here on the swap runs to its end.
    if (cancelledAt("apply-before-swap", cancelFlag)) {
        dropStaging();
        return cancelledResult();
    }

    QString swapError;
    if (!swapProjectFolder(staging, targetFolder, {QStringLiteral("logs")}, backupFolder, &swapError)) {
        // The swap puts the old tree back itself; this is for a target left missing. A target that
        // is still there is never traded for a backup folder that might be some other tree.
        if (!QFileInfo::exists(targetFolder))
            restoreDirectoryFromBackup(backupFolder, targetFolder);
        dropStaging();
        return failure(QStringLiteral("Replace failed, rolled back: %1").arg(swapError));
    }

    const QString newProjectFile = findProjectFile(targetFolder);
    if (newProjectFile.isEmpty()) {
        restoreDirectoryFromBackup(backupFolder, targetFolder);
        return failure(QStringLiteral("No yslib after replace, rolled back."));
    }

    const QString version = manifestString(state.projectRecord, QStringLiteral("version"));
    writeProjectVersion(newProjectFile, version);

    ApplyResult result;
    result.success = true;
    result.updatedProjectPath = newProjectFile;
    // One arg() call: a version or folder name holding "%2" must not take the next value.
    result.message = QStringLiteral("Project updated to %1 in %2 ms. Backup: %3")
                         .arg(version, QString::number(clock.elapsed()), backupFolder);
    return result;
}

void LauncherService::onApplyUpdateFinished()
{
    const ApplyResult result = m_applyWatcher.result();

    // A project that was swapped in stays applied even when a cancel came after the last check
    // point; the component setup that follows sees that cancel and stops.
    const bool cancelled = !result.success
        && (m_cancelRequested.loadAcquire() != 0 || result.failureKind == QLatin1String(kCancelled)
            || result.message.compare(QLatin1String(kCancelled), Qt::CaseInsensitive) == 0);
    if (cancelled) {
        const QString text = tr("更新任务已取消。");
        setState(RepairMode);
        setStatusText(text);
        appendLog(text);
        emit applyUpdateFinished(false, text);
        notifyUpdateTaskActive();
        return;
    }

    if (result.success) {
        if (!result.updatedProjectPath.isEmpty())
            m_projectPath = result.updatedProjectPath;
        m_projectUpdated = true;
        logTaskPhase(QStringLiteral("apply"), 0, result.message);
        startComponentSetup();
        return;
    }

    const QString text = result.failureKind.isEmpty()
        ? result.message
        : QStringLiteral("[%1] %2").arg(result.failureKind, result.message);
    setState(RepairMode);
    setStatusText(text);
    appendLog(text);
    emit applyUpdateFinished(false, text);
    notifyUpdateTaskActive();
}
