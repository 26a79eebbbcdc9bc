/*
 * Keeps one process-wide observer pointer, atomic because steps may be announced from worker
 * threads.
 */
#include "update/tasks/updatestephook.h"

#include <atomic>

namespace {

std::atomic<UpdateStepHook> &stepHook()
{
    static std::atomic<UpdateStepHook> hook{nullptr};
    return hook;
}

} // namespace

void setUpdateStepHook(UpdateStepHook hook)
{
    stepHook().store(hook);
}

void updateStep(const char *step)
{
    // A single load, so a concurrent reset cannot null the pointer between test and call.
    if (const UpdateStepHook hook = stepHook().load())
        hook(step);
}
