#pragma once

#include "update/tasks/canceltoken.h"
#include "update/trust/manifestfreshness.h"
#include "update/trust/updatemanifeststate.h"
#include "update/tasks/updatetypes.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The update check: finds the manifest (the offline package folders first, then the update
// server), accepts it only when its signature verifies and it is no older than the freshness
// allows, and evaluates what it offers for the given project. A rejected offline manifest does not
// end the check: the next source is tried. Runs on a worker thread; it reaches nothing of the
// controller, and the freshness arrives as a value.
class UpdateCheck
{
    Q_DECLARE_TR_FUNCTIONS(LauncherService)

public:
    // The whole check as one task: the result carries the accepted manifest state, if any, and the
    // publication time the controller raises the mark to.
    static UpdateCheckResult run(const QString &projectPath, const QString &serverHost,
                                 const ManifestFreshness &freshness, const CancelToken &cancel);

    // Every offline manifest, in the order tried: the folders of VANTREL_UPDATE_ROOTS, then the
    // root of each mounted volume.
    static QStringList findOfflineManifests();

    // The configured update server: VANTREL_UPDATE_HOST, else the update/server_host setting.
    static QString serverHostSetting();

private:
    // A manifest text that verified, is fresh and parses; otherwise why not.
    struct Acceptance
    {
        bool accepted = false;
        UpdateOutcome outcome = UpdateOutcome::Ok;
        QString reason; // the rejection, for "更新被拒绝：%1（source=%2）"
        QJsonObject manifest;
    };
    static Acceptance accept(const QString &text, const ManifestFreshness &freshness);
    static bool loadAndEvaluateManifest(UpdateManifestState *state, const QString &projectPath,
                                        const QString &serverHost, const ManifestFreshness &freshness,
                                        const CancelToken &cancel, UpdateCheckResult *result);
};
