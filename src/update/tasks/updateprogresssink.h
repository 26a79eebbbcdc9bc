#pragma once

#include "update/tasks/updatetaskprogress.h"

#include <functional>

// Where a background update step reports its progress. The sink may be empty; whoever made it
// decides which thread the report ends up on.
using UpdateProgressSink = std::function<void(const UpdateTaskProgress &progress)>;

inline void reportProgress(const UpdateProgressSink &sink, const UpdateTaskProgress &progress)
{
    if (sink)
        sink(progress);
}
