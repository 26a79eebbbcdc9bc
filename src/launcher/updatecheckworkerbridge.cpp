/*
 * Holds the inputs of one update check by value, so that run() does not depend on the caller's
 * objects still being there or unchanged.
 */
#include "launcher/updatecheckworkerbridge.h"

#include "launcher/updatetasklink.h"
#include "update/tasks/updatecheck.h"

#include <utility>

UpdateCheckWorkerBridge::UpdateCheckWorkerBridge(const Installation &installation, const QString &projectPath,
                                                 const QString &serverHost, const ManifestFreshness &freshness,
                                                 std::shared_ptr<UpdateTaskLink> controllerLink)
    : m_installation(installation)
    , m_projectPath(projectPath)
    , m_serverHost(serverHost)
    , m_freshness(freshness)
    , m_controllerLink(std::move(controllerLink))
{
}

UpdateCheckResult UpdateCheckWorkerBridge::run() const
{
    // The link must not be null. Sharing its ownership keeps the cancel token alive until the
    // check returns.
    return UpdateCheck::run(m_installation, m_projectPath, m_serverHost, m_freshness, m_controllerLink->cancel,
                            UpdateTaskLink::logSink());
}
