#pragma once

#include "env/installation.h"
#include "update/tasks/canceltoken.h"
#include "update/tasks/updatelogsink.h"
#include "update/tasks/updatetypes.h"
#include "update/trust/manifestfreshness.h"
#include "update/trust/updatemanifeststate.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The update check: finds the manifest (the offline package folders first, then the update
// server), accepts it only when its signature verifies and it is no older than the freshness
// allows, and evaluates what it offers for the given project. A rejected offline manifest does not
// end the check: the next source is tried. Runs on a worker thread; it reaches nothing of the
// controller: the installation, the freshness and the log sink arrive as values.
class UpdateCheck
{
    Q_DECLARE_TR_FUNCTIONS(LauncherService)

public:
    // The whole check as one task: the result carries the accepted manifest state, if any, and the
    // publication time the controller raises the mark to.
    static UpdateCheckResult run(const Installation &installation, const QString &projectPath,
                                 const QString &serverHost, const ManifestFreshness &freshness,
                                 const CancelToken &cancel, const UpdateLogSink &log);

    // Every offline manifest, in the order tried: the installation's update roots, then the root of
    // each mounted volume. Anything but a regular file where a manifest belongs is said on `log`.
    static QStringList findOfflineManifests(const Installation &installation, const UpdateLogSink &log);

    // The configured update server: the installation's host (VANTREL_UPDATE_HOST), else the
    // update/server_host setting. The database belongs to the GUI thread: call this there.
    static QString serverHostSetting(const Installation &installation);

private:
    // A manifest text that verified, is fresh and parses; otherwise why not.
    struct Acceptance
    {
        bool accepted = false;
        UpdateOutcome outcome = UpdateOutcome::Ok;
        QString reason; // the rejection, for "更新被拒绝：%1（source=%2）"
        QJsonObject manifest;
    };
    static Acceptance accept(const Installation &installation, const QString &text,
                             const ManifestFreshness &freshness, const UpdateLogSink &log);
    static bool loadAndEvaluateManifest(const Installation &installation, UpdateManifestState *state,
                                        const QString &projectPath, const QString &serverHost,
                                        const ManifestFreshness &freshness, const CancelToken &cancel,
                                        const UpdateLogSink &log, UpdateCheckResult *result);
};
