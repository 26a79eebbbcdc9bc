#pragma once

#include "update/canceltoken.h"
#include "update/updatemanifeststate.h"
#include "update/updatetypes.h"

#include <QCoreApplication>
#include <QString>

// The update check: finds the manifest (the offline package folder first, then the update
// server), accepts it only when its signature verifies, and evaluates what it offers for the
// given project. Runs on a worker thread; it reaches nothing of the controller.
class UpdateCheck
{
    Q_DECLARE_TR_FUNCTIONS(LauncherService)

public:
    // The whole check as one task: the result carries the accepted manifest state, if any.
    static UpdateCheckResult run(const QString &projectPath, const QString &serverHost, const CancelToken &cancel);

    // Fills `state` from the manifest found and returns whether it offers an update; `outcome`
    // says why there is none when the check did not get as far as the evaluation.
    static bool loadAndEvaluateManifest(UpdateManifestState *state, const QString &projectPath,
                                        const QString &serverHost, const CancelToken &cancel, QString *message,
                                        UpdateOutcome *outcome);
    static QString findOfflineManifest();

    // The configured update server: VANTREL_UPDATE_HOST, else the update/server_host setting.
    static QString serverHostSetting();
};
