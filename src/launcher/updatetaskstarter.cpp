/*
 * Unpacks an order on the caller's thread, captures the parts by value in a lambda and queues that
 * on the thread pool. Each start returns its future without waiting for the task.
 */
#include "launcher/updatetaskstarter.h"

#include "launcher/componentsetupworkerbridge.h"
#include "launcher/updatecheckworkerbridge.h"
#include "launcher/updatetaskrunner.h"
#include "update/tasks/projectapply.h"

namespace {

// Has no data members, so one instance can serve all callers.
class PoolTaskStarter : public UpdateTaskStarter
{
public:
    QFuture<UpdateCheckResult> startCheck(const UpdateTaskOrder &order) override
    {
        const UpdateCheckWorkerBridge bridge(order.installation, order.projectPath, order.serverHost, order.freshness, order.link);
        return runUpdateTask([bridge]() { return bridge.run(); });
    }

    QFuture<ApplyResult> startApply(const UpdateTaskOrder &order) override
    {
        // The sink holds the link by shared pointer, which keeps it alive for as long as the
        // queued task exists.
        const UpdateProgressSink progress = order.progressSink();
        const UpdateLogSink log = order.logSink();
        // Dereferenced without a test, so the order must carry a link.
        const CancelToken cancel = order.link->cancel;
        const Installation installation = order.installation;
        const UpdateManifestState state = order.manifest;
        const QString projectPath = order.projectPath;
        return runUpdateTask([installation, state, projectPath, cancel, progress, log]() {
            return ProjectApply::run(installation, state, projectPath, cancel, progress, log);
        });
    }

    QFuture<ComponentSetupResult> startSetup(const UpdateTaskOrder &order) override
    {
        const ComponentSetupWorkerBridge bridge(order.link, order.taskId, order.installation, order.manifest,
                                                order.selection);
        return runUpdateTask([bridge]() { return bridge.run(); });
    }
};

} // namespace

UpdateTaskStarter &UpdateTaskStarter::pool()
{
    // Built on the first call and kept until the program exits, so it outlives a journal that
    // refers to it.
    static PoolTaskStarter starter;
    return starter;
}
