/*
 * Turns finished apply and setup results into text, keeping no state.
 */
#include "launcher/updatetaskreport.h"

#include <QStringList>

QString UpdateTaskReport::applyFailure(const ApplyResult &result)
{
    // Kind "network" with message "timed out" gives "[network] timed out"; without a kind the
    // message stands alone.
    const QString kind = result.failureKind();
    return kind.isEmpty() ? result.message : QStringLiteral("[%1] %2").arg(kind, result.message);
}

QString UpdateTaskReport::setupDone(const ComponentSetupResult &result, bool projectSelected)
{
    QStringList report;
    report << (projectSelected ? tr("项目更新已完成。") : tr("已跳过项目更新。"));
    if (!result.summary.isEmpty())
        report << result.summary;
    if (!result.details.isEmpty())
        report << result.details;
    return report.join(QLatin1Char('\n'));
}
