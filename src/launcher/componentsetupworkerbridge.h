#pragma once

#include "launcher/launcherservice.h"

#include <QString>

#include <memory>

class UpdateTaskLink;

// The temporary controller a component setup runs on, created on the worker thread. It holds
// copies of the manifest state and the selection; the task link of the real controller gives it
// the cancel flag and the way back for progress.
class ComponentSetupWorkerBridge : public LauncherService
{
    Q_OBJECT

public:
    ComponentSetupWorkerBridge(std::shared_ptr<UpdateTaskLink> link, const QString &taskId,
                               const UpdateManifestState &state, const UpdateSelection &selection);

    // Queued to the real controller; dropped once it is gone.
    void reportProgress(const QString &phase, int percent, const QString &detail);

private:
    std::shared_ptr<UpdateTaskLink> m_link;
    QString m_taskId;
};
