#pragma once

#include <QString>

#include <functional>

// Where a background update step reports its progress: phase ("download", "verify", "setup"...),
// percent 0-100 or -1 when it cannot be measured, and a detail text or "detail:" key. The sink
// may be empty; whoever made it decides which thread the report ends up on.
using UpdateProgressSink = std::function<void(const QString &phase, int percent, const QString &detail)>;

inline void reportProgress(const UpdateProgressSink &sink, const QString &phase, int percent, const QString &detail)
{
    if (sink)
        sink(phase, percent, detail);
}
