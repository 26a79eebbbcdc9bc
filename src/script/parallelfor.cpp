#include "script/parallelfor.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>
#include <QWaitCondition>

#include <atomic>
#include <exception>
#include <memory>
#include <new>

namespace ast {

namespace {

// Shared with the helpers, which may start after the caller has returned: such a late helper only
// finds nothing left to take, so it never touches the work or the caller's data.
struct Run
{
    int count = 0;
    std::function<void(int)> work;
    std::atomic<int> next{0};
    QVector<QString> failures;
    QMutex mutex;
    QWaitCondition allDone;
    int done = 0;
};

QString describe(std::exception_ptr thrown)
{
    try {
        std::rethrow_exception(thrown);
    } catch (const std::bad_alloc &) {
        return QStringLiteral("out of memory");
    } catch (const std::exception &exception) {
        return QString::fromLocal8Bit(exception.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void takeWork(Run &run)
{
    for (;;) {
        const int index = run.next.fetch_add(1, std::memory_order_relaxed);
        if (index >= run.count)
            return;
        try {
            run.work(index);
        } catch (...) {
            // Each index has its own slot, written by the one thread that took it.
            try {
                run.failures[index] = describe(std::current_exception());
            } catch (...) {
                run.failures[index] = QStringLiteral("out of memory");
            }
        }
        QMutexLocker lock(&run.mutex);
        if (++run.done == run.count)
            run.allDone.wakeAll();
    }
}

} // namespace

QVector<QString> parallelFor(int count, const std::function<void(int)> &work, QThreadPool *pool,
                             const std::function<void()> &meanwhile)
{
    if (count <= 0) {
        if (meanwhile)
            meanwhile();
        return {};
    }
    auto run = std::make_shared<Run>();
    run->count = count;
    run->work = work;
    run->failures.resize(count);
    if (!pool)
        pool = QThreadPool::globalInstance();

    const int helpers = qMin(count, pool->maxThreadCount()) - 1;
    try {
        for (int i = 0; i < helpers; ++i)
            pool->start([run] { takeWork(*run); });
    } catch (...) {
        // Fewer helpers than asked for; the caller still takes whatever is left.
    }
    // The helpers may hold the caller's data until every index is done, so nothing leaves before that.
    std::exception_ptr thrown;
    if (meanwhile) {
        try {
            meanwhile();
        } catch (...) {
            thrown = std::current_exception();
        }
    }
    takeWork(*run);
    {
        QMutexLocker lock(&run->mutex);
        while (run->done < run->count)
            run->allDone.wait(&run->mutex);
    }
    if (thrown)
        std::rethrow_exception(thrown);
    return run->failures;
}

} // namespace ast
