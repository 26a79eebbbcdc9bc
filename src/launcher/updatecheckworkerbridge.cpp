/*
 * Runs one check on the values given at construction, so a later change of project in the
 * controller does not reach it, while shared ownership keeps the link alive.
 */
#include "launcher/updatecheckworkerbridge.h"

#include "launcher/updatetasklink.h"
#include "update/updatecheck.h"

#include <utility>

UpdateCheckWorkerBridge::UpdateCheckWorkerBridge(const QString &projectPath, const QString &serverHost,
                                                 std::shared_ptr<UpdateTaskLink> controllerLink)
    : m_projectPath(projectPath)
    , m_serverHost(serverHost)
    , m_controllerLink(std::move(controllerLink))
{
}

UpdateCheckResult UpdateCheckWorkerBridge::run() const
{
    return UpdateCheck::run(m_projectPath, m_serverHost, m_controllerLink->cancel);
}
