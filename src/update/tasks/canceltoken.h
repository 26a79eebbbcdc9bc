#pragma once

#include <atomic>
#include <memory>

// The cancel request of one background task. Copies share one flag: the controller keeps one
// copy and raises it, the workers and the downloads they run keep theirs and ask it. A token made
// without a task (tools, tests) is simply never cancelled unless someone holding it asks.
class CancelToken
{
public:
    CancelToken();

    void requestCancel() const;
    void reset() const;
    bool isCancelled() const;

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};
