#pragma once

#include "launcher/launcherservice.h"

#include <memory>

// The temporary controller an update check runs on, created on the pool thread. It works on its
// own copy of the project path and reads the cancel flag of the controller that started it.
class UpdateCheckWorkerBridge : public LauncherService
{
public:
    UpdateCheckWorkerBridge(const QString &projectPath, std::shared_ptr<UpdateTaskLink> controllerLink);

    UpdateCheckResult run(const QString &serverHost);

private:
    std::shared_ptr<UpdateTaskLink> m_controllerLink;
};
