#include "launcher/updatetaskstarter.h"

#include "launcher/componentsetupworkerbridge.h"
#include "launcher/updatecheckworkerbridge.h"
#include "launcher/updatetaskrunner.h"
#include "update/tasks/projectapply.h"

namespace {

class PoolTaskStarter : public UpdateTaskStarter
{
public:
    QFuture<UpdateCheckResult> startCheck(const UpdateTaskOrder &order) override
    {
        const UpdateCheckWorkerBridge bridge(order.projectPath, order.serverHost, order.freshness, order.link);
        return runUpdateTask([bridge]() { return bridge.run(); });
    }

    QFuture<ApplyResult> startApply(const UpdateTaskOrder &order) override
    {
        const UpdateProgressSink progress = order.progressSink();
        const CancelToken cancel = order.link->cancel;
        const UpdateManifestState state = order.manifest;
        const QString projectPath = order.projectPath;
        return runUpdateTask([state, projectPath, cancel, progress]() {
            return ProjectApply::run(state, projectPath, cancel, progress);
        });
    }

    QFuture<ComponentSetupResult> startSetup(const UpdateTaskOrder &order) override
    {
        const ComponentSetupWorkerBridge bridge(order.link, order.taskId, order.manifest, order.selection);
        return runUpdateTask([bridge]() { return bridge.run(); });
    }
};

} // namespace

UpdateTaskStarter &UpdateTaskStarter::pool()
{
    static PoolTaskStarter starter;
    return starter;
}
