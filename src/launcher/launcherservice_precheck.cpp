#include "launcher/launcherservice.h"

#include "env/apppaths.h"
#include "project/validationissue.h"

#include <QDir>
#include <QFileInfo>

bool LauncherService::runPrecheck(QString *error)
{
    QString report;
    if (!QFileInfo::exists(m_projectPath)) {
        report = QStringLiteral("Project file not found: %1\nLog: %2").arg(m_projectPath, AppPaths::launcherLogPath());
        appendLog(report);
        if (error)
            *error = report;
        return false;
    }

    QStringList errors;
    if (!m_skipCorePluginPrecheck) {
        QString pluginError;
        if (!checkCorePlugin(&pluginError))
            errors << pluginError;
    }

    if (!errors.isEmpty()) {
        report = tr("项目预检失败：\n%1\n日志：%2").arg(errors.join(QLatin1Char('\n')), AppPaths::launcherLogPath());
        appendLog(report);
        if (error)
            *error = report;
        return false;
    }

    appendLog(QStringLiteral("Precheck passed for %1").arg(m_projectPath));
    return true;
}

bool LauncherService::checkCorePlugin(QString *error)
{
    const QString path = QDir(AppPaths::pluginsDir()).filePath(QStringLiteral("CoreRoutines.dll"));
    if (QFileInfo::exists(path))
        return true;
    if (error)
        *error = QStringLiteral("Core plugin missing: %1").arg(path);
    return false;
}

QString LauncherService::formatIssues(const QList<ValidationIssue> &issues)
{
    QStringList lines;
    for (const ValidationIssue &issue : issues) {
        const QString label = issue.severity == IssueSeverity::Error ? QStringLiteral("Error") : QStringLiteral("Warning");
        if (issue.field.isEmpty())
            lines << QStringLiteral("[%1] %2").arg(label, issue.message);
        else
            lines << QStringLiteral("[%1] %2: %3").arg(label, issue.field, issue.message);
    }
    return lines.join(QLatin1Char('\n'));
}
