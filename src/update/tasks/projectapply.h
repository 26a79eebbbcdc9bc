#pragma once

#include "env/installation.h"
#include "update/tasks/canceltoken.h"
#include "update/tasks/updatelogsink.h"
#include "update/tasks/updateprogresssink.h"
#include "update/tasks/updatetypes.h"
#include "update/trust/updatemanifeststate.h"

#include <QString>

// The project update: re-verifies the cached manifest, obtains and hashes the project zip,
// extracts and validates it, swaps it in with a backup and rolls back on failure. Runs on a
// worker thread; it reaches nothing of the controller: the installation (keys, cache, temporary and
// backup folders) and the log sink arrive as values. Cancels are honoured up to the swap.
class ProjectApply
{
public:
    // The task as the controller starts it: progress around applyProjectUpdate.
    static ApplyResult run(const Installation &installation, const UpdateManifestState &state,
                           const QString &projectPath, const CancelToken &cancel, const UpdateProgressSink &progress,
                           const UpdateLogSink &log);

    // `progress` hears the copy of an offline package with its percent and each step after it.
    static ApplyResult applyProjectUpdate(const Installation &installation, const UpdateManifestState &state,
                                          const QString &projectPath, const CancelToken &cancel,
                                          const UpdateLogSink &log,
                                          const UpdateProgressSink &progress = UpdateProgressSink());
    // Ok, Cancelled, or Network for every other way of not getting the zip.
    static UpdateOutcome resolveProjectZip(const Installation &installation, const UpdateManifestState &state,
                                           const CancelToken &cancel, QString *zipPath, QString *error);
    static QString findProjectFile(const QString &folder);
    // The steps between the verified package and the swap, which verify-update runs as well; each
    // fails with the apply's own message. Extracts `zipPath` into the folder `staging`.
    static bool extractPackage(const QString &zipPath, const QString &staging, QString *message);
    // Finds the project file in `staging` and validates it; its errors stop the apply.
    static bool validateStagedProject(const QString &staging, QString *projectFile, QString *message);
};
