#include "launcher/componentsetupworkerbridge.h"

#include "launcher/updatetasklink.h"

ComponentSetupWorkerBridge::ComponentSetupWorkerBridge(std::shared_ptr<UpdateTaskLink> link, const QString &taskId,
                                                       const UpdateManifestState &state,
                                                       const UpdateSelection &selection)
    : m_link(std::move(link))
    , m_taskId(taskId)
{
    m_manifestState = state;
    m_updateSelection = selection;
    m_cancelFlag = m_link ? &m_link->cancelRequested : nullptr;
}

void ComponentSetupWorkerBridge::reportProgress(const QString &phase, int percent, const QString &detail)
{
    if (m_link && !m_taskId.isEmpty())
        m_link->reportProgress(m_taskId, phase, percent, detail);
}
