/*
 * Runs the shared precheck with the controller's project and paths, and logs what it found.
 */
#include "launcher/launcherservice.h"

#include "env/apppaths.h"
#include "project/precheckreport.h"
#include "project/validationissue.h"

// The precheck itself lives beside the validator so that vantrel-tool runs exactly the same steps.
bool LauncherService::runPrecheck(QString *error)
{
    const PrecheckReport result = buildPrecheckReport(m_projectPath, AppPaths::pluginsDir(),
                                                      m_skipCorePluginPrecheck, AppPaths::launcherLogPath());
    for (const QString &entry : result.logEntries)
        appendLog(entry);
    // The report is written only on failure, and error may be null.
    if (!result.passed && error)
        *error = result.report;
    return result.passed;
}

bool LauncherService::checkCorePlugin(QString *error)
{
    return checkCorePluginIn(AppPaths::pluginsDir(), error);
}

QString LauncherService::formatIssues(const QList<ValidationIssue> &issues)
{
    // The leading :: selects the free function; without it this member would call itself without
    // end.
    return ::formatIssues(issues);
}
