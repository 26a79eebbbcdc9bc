/*
 * Sets up the controller's project at start, switches it on request, and prechecks it before use.
 */
#include "launcher/launcherservice.h"

#include "env/apppaths.h"
#include "env/projectpath.h"
#include "env/settingsdatabase.h"
#include "project/precheckreport.h"

#include <QFileInfo>

void LauncherService::initialize()
{
    AppPaths::ensureLayout();
    SettingsDatabase::instance().open();
    m_projectPath = startProjectPath();
    setState(Idle);
    refreshStatus();
}

void LauncherService::setProjectPath(const QString &path)
{
    // When normalising yields nothing, the absolute form of the given path is used, so
    // m_projectPath still changes and later steps can report on it.
    QString chosen = normalizeProjectPath(path);
    if (chosen.isEmpty())
        chosen = QFileInfo(path).absoluteFilePath();
    if (chosen == m_projectPath)
        return;

    // The offer was worked out for the previous project, so it goes together with its prompt.
    // Choosing the same path again returns above and keeps both.
    m_offer.forget();
    m_promptMode = None;
    m_countdown.endPromptPause();
    emit updatePromptChanged(None);

    m_projectPath = chosen;
    setStatusText(tr("已选项目：%1").arg(m_projectPath));
}

bool LauncherService::runPrecheck(QString *error)
{
    const PrecheckReport result = buildPrecheckReport(m_projectPath, AppPaths::pluginsDir(),
                                                      m_skipCorePluginPrecheck, AppPaths::launcherLogPath());
    // Entries are logged whether the precheck passed or not.
    for (const QString &entry : result.logEntries)
        appendLog(entry);
    if (!result.passed && error)
        *error = result.report;
    return result.passed;
}

bool LauncherService::checkCorePlugin(QString *error)
{
    return checkCorePluginIn(AppPaths::pluginsDir(), error);
}
