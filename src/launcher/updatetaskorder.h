#pragma once

#include "env/installation.h"
#include "launcher/updatetasklink.h"
#include "update/tasks/updatetypes.h"
#include "update/trust/manifestfreshness.h"
#include "update/trust/updatemanifeststate.h"

#include <QString>

#include <memory>

// What one background update task is handed: its id, the link to the controller (cancel token and
// the way back for progress) and copies of what it works on. Each kind reads the members it needs:
// every kind the installation; the check the project, server host and freshness; the apply the
// manifest and the project; the setup the manifest and the selection.
struct UpdateTaskOrder
{
    QString taskId;
    std::shared_ptr<UpdateTaskLink> link;
    Installation installation;
    QString projectPath;
    QString serverHost;
    ManifestFreshness freshness;
    UpdateManifestState manifest;
    UpdateSelection selection;

    // Reports for this task through the link; an order without a link or task id is a fault of ours.
    UpdateProgressSink progressSink() const { return UpdateTaskLink::progressSink(link, taskId); }
    UpdateLogSink logSink() const { return UpdateTaskLink::logSink(); }
};
