/*
 * Turns a failed check into one line of text for Qt's critical output and the single registered
 * listener.
 */
#include "base/check.h"

#include <QString>

#include <atomic>

namespace {
std::atomic<Check::Listener> g_listener{nullptr};
}

void Check::setListener(Listener listener)
{
    g_listener.store(listener);
}

void Check::failed(const char *condition, const char *file, int line)
{
    const QString text = QStringLiteral("check failed: \"%1\" in %2:%3")
                             .arg(QLatin1String(condition), QLatin1String(file))
                             .arg(line);
    qCritical("%s", qPrintable(text));
    // One load, so the pointer tested is also the one called.
    if (const Listener listener = g_listener.load())
        listener(text);
}
