#include "update/net/downloadprogressscope.h"

namespace {

constexpr qint64 kReportEveryMs = 250;
constexpr qint64 kRateWindowMs = 2000;

thread_local DownloadProgressScope *t_current = nullptr;

QString mebibytes(qint64 bytes)
{
    return QString::number(bytes / (1024.0 * 1024.0), 'f', 1);
}

} // namespace

DownloadProgressScope::DownloadProgressScope(UpdateProgressSink sink)
    : m_sink(std::move(sink))
    , m_outer(t_current)
{
    m_clock.start();
    t_current = this;
}

DownloadProgressScope::~DownloadProgressScope()
{
    t_current = m_outer;
}

void DownloadProgressScope::started(qint64 done)
{
    DownloadProgressScope *scope = t_current;
    if (!scope)
        return;
    scope->m_clock.restart();
    scope->m_lastReportMs = -1;
    scope->m_windowStartMs = 0;
    scope->m_windowStartBytes = done;
    scope->m_rate = 0;
}

void DownloadProgressScope::report(qint64 done, qint64 total, bool final)
{
    DownloadProgressScope *scope = t_current;
    if (!scope || !scope->m_sink)
        return;
    const qint64 now = scope->m_clock.elapsed();
    if (!final && scope->m_lastReportMs >= 0 && now - scope->m_lastReportMs < kReportEveryMs)
        return;
    // The speed over the last couple of seconds, so that a stall shows as a falling figure.
    if (now > scope->m_windowStartMs) {
        scope->m_rate = (done - scope->m_windowStartBytes) * 1000.0 / double(now - scope->m_windowStartMs);
        if (now - scope->m_windowStartMs >= kRateWindowMs) {
            scope->m_windowStartMs = now;
            scope->m_windowStartBytes = done;
        }
    }
    scope->m_lastReportMs = now;
    const int percent = total > 0 ? int(qBound(qint64(0), done * 100 / total, qint64(100))) : -1;
    scope->m_sink({UpdateTaskProgress::Phase::Download, percent, detailText(done, total, qMax(0.0, scope->m_rate))});
}

QString DownloadProgressScope::detailText(qint64 done, qint64 total, double bytesPerSecond)
{
    const QString amount = total > 0 ? QStringLiteral("%1 / %2 MiB").arg(mebibytes(done), mebibytes(total))
                                     : QStringLiteral("%1 MiB").arg(mebibytes(done));
    return QStringLiteral("%1, %2 MiB/s").arg(amount, QString::number(bytesPerSecond / (1024.0 * 1024.0), 'f', 1));
}
