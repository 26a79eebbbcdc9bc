/*
 * Calls the component setup with the copies stored at construction, so the caller may go on
 * changing its own selection or manifest state while run() works. The link must not be null.
 */
#include "launcher/componentsetupworkerbridge.h"

#include "launcher/updatetasklink.h"
#include "update/tasks/componentsetup.h"

#include <utility>

ComponentSetupWorkerBridge::ComponentSetupWorkerBridge(std::shared_ptr<UpdateTaskLink> link, const QString &taskId,
                                                       const Installation &installation,
                                                       const UpdateManifestState &state,
                                                       const UpdateSelection &selection)
    : m_link(std::move(link))
    , m_taskId(taskId)
    , m_installation(installation)
    , m_state(state)
    , m_selection(selection)
{
}

ComponentSetupResult ComponentSetupWorkerBridge::run() const
{
    // The shared pointer member keeps the link alive for this whole call.
    return ComponentSetup::run(m_installation, m_state, m_selection, m_link->cancel,
                               UpdateTaskLink::progressSink(m_link, m_taskId), UpdateTaskLink::logSink());
}
