#pragma once

#include <QString>

#include <functional>

// Where a background update step writes its log lines. Whoever starts the step decides where they
// end (the launcher log, a test's list); an empty sink drops them. Called on the step's own thread,
// in the order the lines happen.
using UpdateLogSink = std::function<void(const QString &line)>;

inline void logLine(const UpdateLogSink &sink, const QString &line)
{
    if (sink)
        sink(line);
}
