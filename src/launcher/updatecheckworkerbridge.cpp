#include "launcher/updatecheckworkerbridge.h"

#include <utility>

UpdateCheckWorkerBridge::UpdateCheckWorkerBridge(const QString &projectPath,
                                                 std::shared_ptr<UpdateTaskLink> controllerLink)
    : m_controllerLink(std::move(controllerLink))
{
    m_projectPath = projectPath;
    m_cancelFlag = &m_controllerLink->cancelRequested;
}

UpdateCheckResult UpdateCheckWorkerBridge::run(const QString &serverHost)
{
    UpdateCheckResult result;
    result.hasUpdate = loadAndEvaluateManifest(serverHost, &result.message);
    result.cancelled = isCancelRequested();
    // A manifest that was rejected or never read hands back nothing of itself.
    if (!m_manifestState.manifestText.isEmpty())
        result.state = m_manifestState;
    return result;
}
