#pragma once

#include <QtGlobal>

// Checks a state that only a fault of ours can break: when it does not hold, reports where (debug
// output, and the launcher's log once it listens) and runs `recover`, typically a return.
//     VANTREL_CHECK(m_task, return);
#define VANTREL_CHECK(condition, recover)                                                          \
    if (Q_LIKELY(condition)) {                                                                     \
    } else {                                                                                       \
        Check::failed(#condition, __FILE__, __LINE__);                                             \
        recover;                                                                                   \
    }                                                                                              \
    do {                                                                                           \
    } while (false)

class QString;

namespace Check {

using Listener = void (*)(const QString &line);

// Where a failed check is reported besides the debug output; the log registers itself.
void setListener(Listener listener);

void failed(const char *condition, const char *file, int line);

} // namespace Check
