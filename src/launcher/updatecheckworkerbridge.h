#pragma once

#include "env/installation.h"
#include "update/trust/manifestfreshness.h"
#include "update/tasks/updatetypes.h"

#include <QString>

#include <memory>

class UpdateTaskLink;

// The update check as a task on the pool thread: its own copies of the installation, the project
// path, the server host and the manifest freshness, and the cancel token of the controller that
// started it.
class UpdateCheckWorkerBridge
{
public:
    UpdateCheckWorkerBridge(const Installation &installation, const QString &projectPath, const QString &serverHost,
                            const ManifestFreshness &freshness, std::shared_ptr<UpdateTaskLink> controllerLink);

    UpdateCheckResult run() const;

private:
    Installation m_installation;
    QString m_projectPath;
    QString m_serverHost;
    ManifestFreshness m_freshness;
    std::shared_ptr<UpdateTaskLink> m_controllerLink;
};
