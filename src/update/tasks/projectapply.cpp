/*
 * Replaces a project's folder with the package named by the manifest's project record. run() wraps
 * applyProjectUpdate() in progress reports; that method takes the update lock, checks the manifest
 * signature, obtains the zip, makes a hash-checked copy, extracts it to a staging folder,
 * validates it there and only then swaps the folders. The order is the protection: until the swap
 * the installed project is not touched, and a cancel is honoured between the steps. After the swap
 * begins, failures are handled by putting the backup back.
 */
#include "update/tasks/projectapply.h"

#include "env/projectpath.h"
#include "fs/regularfile.h"
#include "project/precheckreport.h"
#include "project/projectvalidator.h"
#include "update/net/downloadprogressscope.h"
#include "update/install/fileops.h"
#include "update/net/httpget.h"
#include "update/install/installedversions.h"
#include "update/trust/manifestsignature.h"
#include "update/install/projectswap.h"
#include "update/install/swapjournal.h"
#include "update/install/updatelock.h"
#include "update/trust/updatemanifest.h"
#include "update/tasks/updatestephook.h"
#include "update/trust/verifiedcopy.h"
#include "update/package/zipextract.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUrl>

namespace {

// Used as the message of a cancelled result. resolveProjectZip() also returns it as error text,
// and its caller puts a prefix before it, so a cancel has to be recognised by the outcome and not
// by the message.
const char kCancelled[] = "cancelled";
using Phase = UpdateTaskProgress::Phase;
using Detail = UpdateTaskProgress::Detail;
// The package of an offline folder is copied into the launcher's own folder, not downloaded.
const UpdateTaskProgress kCopyStep(Phase::Copy, Detail::CopyProject);

// One of the points at which the apply honours a cancel.
bool cancelledAt(const char *point, const CancelToken &cancel)
{
    // The hook runs before the token is read, so a cancel requested while it runs takes effect at
    // this same point.
    updateStep(point);
    return cancel.isCancelled();
}

ApplyResult failure(UpdateOutcome outcome, const QString &message)
{
    ApplyResult result;
    result.outcome = outcome;
    result.message = message;
    return result;
}

ApplyResult cancelledResult()
{
    return failure(UpdateOutcome::Cancelled, QLatin1String(kCancelled));
}

// Exact to the second only. The package copy, the staging folder and the backup each take their
// own stamp, so their names may differ within one run.
QString utcStamp()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

} // namespace

// Sends the opening and the closing progress report around the real work. The closing one comes
// after applyProjectUpdate() has returned, when its lock and its package copy are already
// released.
ApplyResult ProjectApply::run(const Installation &installation, const UpdateManifestState &state,
                              const QString &projectPath, const CancelToken &cancel,
                              const UpdateProgressSink &progress, const UpdateLogSink &log)
{
    // A package in an offline folder is copied, not downloaded: the panel says which.
    if (state.fromUsb)
        reportProgress(progress, kCopyStep);
    else
        reportProgress(progress, {Phase::Download, Detail::DownloadProject});
    // Has to be a named local that lives through the call below: downloadFile() is given no
    // progress sink there.
    const DownloadProgressScope downloads(progress);
    const ApplyResult result = applyProjectUpdate(installation, state, projectPath, cancel, log, progress);
    // Stands for the whole apply, not just for the signature and the hash: a failed extraction or
    // swap ends as VerifyFail too.
    reportProgress(progress, {Phase::Verify, result.success() ? Detail::VerifyOk : Detail::VerifyFail});
    return result;
}

// Prefers the file named like its folder: in D:/Lines/LineA that is LineA.yslib, and any other
// .yslib is taken only when it is missing. Pass `folder` without a trailing slash, since
// fileName() would then be empty. Returns an absolute path, or an empty string when there is none.
QString ProjectApply::findProjectFile(const QString &folder)
{
    const QFileInfo own(QDir(folder).filePath(QFileInfo(folder).fileName() + QStringLiteral(".yslib")));
    if (Fs::entryKindAt(own.filePath()) == Fs::EntryKind::Regular)
        return own.absoluteFilePath();
    const QString first = Fs::findFirstFile(folder, QStringLiteral(".yslib"));
    return first.isEmpty() ? QString() : QFileInfo(first).absoluteFilePath();
}

// Does not clean up after a failure; what is already in `staging` is for the caller to remove.
bool ProjectApply::extractPackage(const QString &zipPath, const QString &staging, QString *message)
{
    const Result<void> extracted = extractZip(zipPath, staging);
    if (extracted)
        return true;
    *message = QStringLiteral("Extract failed: %1").arg(extracted.error());
    return false;
}

// Only the issues that errorIssues() keeps stop the update; others are not passed on.
// `projectFile` is set before the validation, so a filled path alone does not mean success.
bool ProjectApply::validateStagedProject(const QString &staging, QString *projectFile, QString *message)
{
    *projectFile = findProjectFile(staging);
    if (projectFile->isEmpty()) {
        *message = QStringLiteral("No yslib found in extracted package.");
        return false;
    }
    const ValidationIssues errors = errorIssues(validateProjectFile(*projectFile));
    if (errors.isEmpty())
        return true;
    *message = QStringLiteral("Apply validator failed:\n%1").arg(formatIssues(errors));
    return false;
}

// Finds or fetches the package and sets `zipPath` only when the outcome is Ok. An offline file is
// merely checked for existence here; its hash is tested when applyProjectUpdate() copies it.
UpdateOutcome ProjectApply::resolveProjectZip(const Installation &installation, const UpdateManifestState &state,
                                              const CancelToken &cancel, QString *zipPath, QString *error)
{
    const auto fail = [error](UpdateOutcome outcome, const QString &text) {
        if (error)
            *error = text;
        return outcome;
    };
    if (cancelledAt("apply-resolve", cancel))
        return fail(UpdateOutcome::Cancelled, QLatin1String(kCancelled));
    const QString zipUrl = manifestString(state.projectRecord, QStringLiteral("zipUrl"));
    if (zipUrl.trimmed().isEmpty())
        return fail(UpdateOutcome::Network, QStringLiteral("zipUrl is empty"));

    if (!state.fromUsb) {
        // Always fetched afresh: a file left by an earlier run may be the one that failed.
        const QUrl url(resolvePackageLocation(state, zipUrl), QUrl::TolerantMode);
        const QString file = installation.updateCacheDir() + QLatin1Char('/') + packageFileName(zipUrl);
        const QString expectedSha = manifestString(state.projectRecord, QStringLiteral("zipSha256"));
        const DownloadResult fetched = downloadFile(url, file, DownloadOptions::current(), cancel, expectedSha);
        // Tested before the general failure, so a wrong hash keeps its own outcome and is not
        // reported as a network error or a cancel.
        if (fetched.failure == DownloadResult::Failure::Hash)
            return fail(UpdateOutcome::Hash, fetched.error);
        // A download stopped by the user also comes back as not ok; the token tells it from a real
        // network failure.
        if (!fetched.ok)
            return fail(cancel.isCancelled() ? UpdateOutcome::Cancelled : UpdateOutcome::Network, fetched.error);
        if (zipPath)
            *zipPath = file;
        return UpdateOutcome::Ok;
    }

    const QString file = resolvePackageLocation(state, zipUrl);
    // Network stands for a package that could not be obtained, so a file missing from an offline
    // folder is reported with it as well.
    if (Fs::entryKindAt(file) != Fs::EntryKind::Regular)
        return fail(UpdateOutcome::Network, QStringLiteral("update zip not found: %1").arg(file));
    if (zipPath)
        *zipPath = file;
    return UpdateOutcome::Ok;
}

// Runs all steps in sequence and returns at the first failure, with the outcome naming the step.
// The lock is taken before anything is read or written, and a refused lock is reported as Replace.
ApplyResult ProjectApply::applyProjectUpdate(const Installation &installation, const UpdateManifestState &state,
                                             const QString &projectPath, const CancelToken &cancel,
                                             const UpdateLogSink &log, const UpdateProgressSink &progress)
{
    QElapsedTimer clock;
    clock.start();

    if (cancelledAt("apply-start", cancel))
        return cancelledResult();
    // Held to the end: the staging folder, the journal and the package copy are ours alone.
    UpdateLock lock(UpdateLock::defaultPath(installation.dataDir()), log);
    if (!lock.tryLock())
        return failure(UpdateOutcome::Replace, lock.refusal());
    if (state.manifestText.isEmpty())
        return failure(UpdateOutcome::Verify, QStringLiteral("No cached manifest for apply."));
    // The kept manifest text is verified again right before use. A bad signature ends the apply
    // here, before anything is downloaded or extracted.
    const VerifyResult signature = verifyManifest(state.manifestText, installation.trustedKeyPaths());
    if (!signature.ok)
        return failure(UpdateOutcome::Verify,
                       QStringLiteral("Apply pre-check signature failed: %1").arg(signature.message));

    QString zipPath;
    QString zipError;
    const UpdateOutcome resolved = resolveProjectZip(installation, state, cancel, &zipPath, &zipError);
    // The outcome is passed on unchanged, so a cancel during the download stays Cancelled although
    // its message begins like an error.
    if (resolved != UpdateOutcome::Ok)
        return failure(resolved, (resolved == UpdateOutcome::Hash ? QStringLiteral("Update zip hash failed: %1")
                                                                  : QStringLiteral("Unable to resolve update zip: %1"))
                                     .arg(zipError));

    const QString expectedSha = manifestString(state.projectRecord, QStringLiteral("zipSha256")).trimmed();
    if (expectedSha.isEmpty())
        return failure(UpdateOutcome::Verify, QStringLiteral("zipSha256 is required in manifest."));
    // From here on only the verified copy is read; the package folder may change under us.
    const QString verifiedZip =
        verifiedCopyPath(installation.dataDir(), QStringLiteral("project_%1.zip").arg(utcStamp()));
    // Set up before the copy is made, so a partial copy is removed as well, on whichever return
    // follows. Being declared after the lock, the guard runs before the lock is released.
    const auto dropVerifiedZip = qScopeGuard([&verifiedZip]() { QFile::remove(verifiedZip); });
    // A download was hashed as it came in; copying it from the cache is quick. From a stick the
    // copy is the long step.
    const VerifyResult hash = state.fromUsb
        ? copyVerified(zipPath, verifiedZip, expectedSha, progress, kCopyStep)
        : copyVerified(zipPath, verifiedZip, expectedSha);
    if (!hash.ok)
        return failure(UpdateOutcome::Hash, QStringLiteral("Update zip hash failed: %1").arg(hash.message));

    const QString staging = installation.updateTempFilePath(QStringLiteral("apply_%1").arg(utcStamp()));
    (void)Fs::removeDirectoryIfExists(staging);
    // Unlike the guard above, this is a plain lambda: each early return between the extraction and
    // the end of a failed swap has to call it itself. A new step added in between needs the same
    // call.
    const auto dropStaging = [&staging]() { (void)Fs::removeDirectoryIfExists(staging); };

    // No dropStaging() here: the folder was cleared just above and nothing has been extracted yet.
    if (cancelledAt("apply-before-extract", cancel))
        return cancelledResult();

    QString stageError;
    reportProgress(progress, {Phase::Apply, Detail::ExtractProject});
    if (!extractPackage(verifiedZip, staging, &stageError)) {
        dropStaging();
        return failure(UpdateOutcome::Extract, stageError);
    }
    if (cancelledAt("apply-after-extract", cancel)) {
        dropStaging();
        return cancelledResult();
    }

    QString stagedProject;
    reportProgress(progress, {Phase::Apply, Detail::ValidateProject});
    if (!validateStagedProject(staging, &stagedProject, &stageError)) {
        dropStaging();
        return failure(UpdateOutcome::Validate, stageError);
    }
    if (cancelledAt("apply-after-validate", cancel)) {
        dropStaging();
        return cancelledResult();
    }

    // The path as given is the fallback when normalizing it yields nothing.
    QString projectFile = normalizeProjectPath(projectPath);
    if (projectFile.isEmpty())
        projectFile = projectPath;
    // A blank path would make the working folder the one replaced.
    if (projectFile.trimmed().isEmpty()) {
        dropStaging();
        return failure(UpdateOutcome::Replace, QStringLiteral("No project to update."));
    }
    // The whole folder around the project file is replaced, not just the file. For
    // D:/Lines/LineA/LineA.yslib the target is D:/Lines/LineA, and the backup is named LineA_ plus
    // the stamp.
    const QString targetFolder = QFileInfo(projectFile).absolutePath();
    const QString backupFolder = installation.updateBackupDir() + QLatin1Char('/') + QFileInfo(targetFolder).fileName()
        + QLatin1Char('_') + utcStamp();

    // The last point at which a cancel is honoured; from here on the swap runs to its end.
    if (cancelledAt("apply-before-swap", cancel)) {
        dropStaging();
        return cancelledResult();
    }

    bool rolledBack = false;
    SwapJournal journal(defaultSwapJournalPath(installation.dataDir()), log);
    const Result<void> swapped =
        swapProjectFolder(staging, targetFolder, {QStringLiteral("logs")}, backupFolder, log, &journal, &rolledBack);
    if (!swapped) {
        const QString &swapError = swapped.error();
        dropStaging();
        // Separates two very different failures: either the previous project is back in place, or
        // it exists only in the backup, and then the message has to tell the user where that is.
        if (rolledBack)
            return failure(UpdateOutcome::Replace, QStringLiteral("Replace failed, rolled back: %1").arg(swapError));
        return failure(UpdateOutcome::Replace,
                       QStringLiteral("Replace failed and the previous project could not be put back: %1. "
                                      "The complete previous project is in %2")
                           .arg(swapError, backupFolder));
    }

    // Searched anew, because the path found during validation points into the staging folder. The
    // target folder's own name now decides which .yslib is preferred.
    const QString newProjectFile = findProjectFile(targetFolder);
    if (newProjectFile.isEmpty()) {
        // The swap has already reported success, so it will not roll back any more; the backup has
        // to be restored explicitly.
        const Result<void> restored = restoreDirectoryFromBackup(backupFolder, targetFolder, log);
        if (restored)
            return failure(UpdateOutcome::Replace, QStringLiteral("No yslib after replace, rolled back."));
        return failure(UpdateOutcome::Replace,
                       QStringLiteral("No yslib after replace, and the previous project could not be put back: %1. "
                                      "The complete previous project is in %2")
                           .arg(restored.error(), backupFolder));
    }

    const QString version = manifestString(state.projectRecord, QStringLiteral("version"));
    QString versionNote;
    // A note from this call is only logged. The new project is already in place, so it does not
    // turn the update into a failure.
    writeProjectVersion(newProjectFile, version, &versionNote);
    if (!versionNote.isEmpty())
        logLine(log, versionNote);

    // The outcome is not set here, so a default-constructed ApplyResult has to mean success.
    ApplyResult result;
    result.updatedProjectPath = newProjectFile;
    // One arg() call: a version or folder name holding "%2" must not take the next value.
    result.message = QStringLiteral("Project updated to %1 in %2 ms. Backup: %3")
                         .arg(version, QString::number(clock.elapsed()), backupFolder);
    return result;
}

