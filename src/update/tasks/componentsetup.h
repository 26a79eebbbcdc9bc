#pragma once

#include "env/installation.h"
#include "update/tasks/canceltoken.h"
#include "update/tasks/updatelogsink.h"
#include "update/tasks/updateprogresssink.h"
#include "update/tasks/updatetypes.h"
#include "update/trust/updatemanifeststate.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QString>

// The component installers: for each selected component, obtain the installer (offline package
// or update cache, downloaded once more when its hash is wrong), verify it against the signed
// manifest and start it detached. Runs on a worker thread; it reaches nothing of the controller:
// the installation's cache and the log sink arrive as values.
// Its texts belong to the controller's translation context.
class ComponentSetup
{
    Q_DECLARE_TR_FUNCTIONS(LauncherService)

public:
    // The task as the controller starts it; cancelled at its start, it does nothing at all. While
    // another launcher holds the update lock, it starts no installer and `details` says why.
    static ComponentSetupResult run(const Installation &installation, const UpdateManifestState &state,
                                    const UpdateSelection &selection, const CancelToken &cancel,
                                    const UpdateProgressSink &progress, const UpdateLogSink &log);

    // One line per installer started; `details` gets one line per component that failed.
    static QString runComponentSetups(const Installation &installation, const UpdateManifestState &state,
                                      const UpdateSelection &selection, const CancelToken &cancel,
                                      const UpdateLogSink &log, QString *details);
    static UpdateOutcome setupComponent(const Installation &installation, const UpdateManifestState &state,
                                        const QJsonObject &record, const QString &displayName,
                                        const CancelToken &cancel, const UpdateLogSink &log, QString *message,
                                        QString *detail);
};
