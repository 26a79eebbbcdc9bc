#pragma once

#include "env/installation.h"
#include "update/tasks/updatetypes.h"

#include <QString>

#include <memory>

class UpdateTaskLink;

// The component setup as a task on the pool thread: copies of the installation, the manifest state
// and the selection; the task link of the real controller gives it the cancel token and the way back
// for progress.
class ComponentSetupWorkerBridge
{
public:
    ComponentSetupWorkerBridge(std::shared_ptr<UpdateTaskLink> link, const QString &taskId,
                               const Installation &installation, const UpdateManifestState &state,
                               const UpdateSelection &selection);

    ComponentSetupResult run() const;

private:
    std::shared_ptr<UpdateTaskLink> m_link;
    QString m_taskId;
    Installation m_installation;
    UpdateManifestState m_state;
    UpdateSelection m_selection;
};
