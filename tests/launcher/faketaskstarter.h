#pragma once

#include "launcher/updatetaskstarter.h"

#include <QFutureInterface>
#include <QList>

// The controller's background tasks answered in place: each start is recorded with what it was
// handed and stays running until the test ends it with the result it chooses.
class FakeTaskStarter : public UpdateTaskStarter
{
public:
    ~FakeTaskStarter() override { finishPending(); }

    QFuture<UpdateCheckResult> startCheck(const UpdateTaskOrder &order) override
    {
        checks << order;
        if (poolChecks)
            return UpdateTaskStarter::pool().startCheck(order);
        return begin(m_check);
    }
    QFuture<ApplyResult> startApply(const UpdateTaskOrder &order) override
    {
        applies << order;
        return begin(m_apply);
    }
    QFuture<ComponentSetupResult> startSetup(const UpdateTaskOrder &order) override
    {
        setups << order;
        return begin(m_setup);
    }

    bool checkRunning() const { return m_check.isRunning(); }
    bool applyRunning() const { return m_apply.isRunning(); }
    bool setupRunning() const { return m_setup.isRunning(); }

    // The running task of that kind ends with `result`; the controller hears of it from its event loop.
    void finishCheck(const UpdateCheckResult &result = UpdateCheckResult()) { end(m_check, result); }
    void finishApply(const ApplyResult &result) { end(m_apply, result); }
    void finishSetup(const ComponentSetupResult &result = ComponentSetupResult()) { end(m_setup, result); }
    // Every task still running ends without a result, as one cancelled at shutdown.
    void finishPending()
    {
        for (QFutureInterfaceBase *task : {static_cast<QFutureInterfaceBase *>(&m_check),
                                           static_cast<QFutureInterfaceBase *>(&m_apply),
                                           static_cast<QFutureInterfaceBase *>(&m_setup)}) {
            if (task->isRunning())
                task->reportFinished();
        }
    }

    // The checks run for real on the pool; the apply and the setup stay the test's.
    bool poolChecks = false;
    QList<UpdateTaskOrder> checks;
    QList<UpdateTaskOrder> applies;
    QList<UpdateTaskOrder> setups;

private:
    template <typename T>
    static QFuture<T> begin(QFutureInterface<T> &task)
    {
        task = QFutureInterface<T>();
        task.reportStarted();
        return task.future();
    }

    template <typename T>
    static void end(QFutureInterface<T> &task, const T &result)
    {
        if (!task.isRunning())
            return;
        task.reportResult(result);
        task.reportFinished();
    }

    QFutureInterface<UpdateCheckResult> m_check;
    QFutureInterface<ApplyResult> m_apply;
    QFutureInterface<ComponentSetupResult> m_setup;
};
