#pragma once

// Named points of the update tasks (cancel check points of the apply, steps of the folder swap,
// one point per entry of a copy), announced to an observer. Nothing observes them in the launcher;
// tests use the observer to stop or cancel a task at a known point.
using UpdateStepHook = void (*)(const char *step);

void setUpdateStepHook(UpdateStepHook hook);

// Calls the observer, if any, on the calling thread.
void updateStep(const char *step);
