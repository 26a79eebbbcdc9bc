#include "launcher/launcherservice.h"

#include "env/apppaths.h"
#include "env/projectpath.h"
#include "env/settingsdatabase.h"

#include <QFileInfo>

void LauncherService::initialize()
{
    AppPaths::ensureLayout();
    SettingsDatabase &settings = SettingsDatabase::instance();
    settings.open();

    const QString stored = settings.defaultProjectPath();
    if (!stored.isEmpty() && QFileInfo::exists(stored)) {
        m_projectPath = stored;
    } else {
        const QList<RecentProject> recent = settings.recentProjects(1);
        if (!recent.isEmpty())
            m_projectPath = recent.first().path;
    }

    if (m_projectPath.isEmpty()) {
        const QString demo = AppPaths::projectsDir() + QStringLiteral("/demo/demo.yslib");
        if (QFileInfo::exists(demo))
            m_projectPath = demo;
    }

    const QString normalized = normalizeProjectPath(m_projectPath);
    if (!normalized.isEmpty())
        m_projectPath = normalized;

    setState(Idle);
    refreshStatus();
}

void LauncherService::setProjectPath(const QString &path)
{
    QString chosen = normalizeProjectPath(path);
    if (chosen.isEmpty())
        chosen = QFileInfo(path).absoluteFilePath();
    if (chosen == m_projectPath)
        return;

    m_offer.forget();
    m_promptMode = None;
    if (m_countdownHold == CountdownHold::PausedForPrompt)
        m_countdownHold = CountdownHold::None;
    emit updatePromptChanged(None);

    m_projectPath = chosen;
    setStatusText(tr("已选项目：%1").arg(m_projectPath));
}

void LauncherService::setSkipCorePluginPrecheck(bool skip)
{
    m_skipCorePluginPrecheck = skip;
}

QString LauncherService::normalizeProjectPath(const QString &path)
{
    return ::normalizeProjectPath(path);
}
