/*
 * Decides whether a project may be launched and turns validator findings into readable lines.
 * buildPrecheckReport stops at once when the project path does not exist; otherwise it validates
 * the file, sorts the formatted findings into errors and warnings, and adds the core plugin check
 * to the errors. A single error fails the precheck, while warnings are logged and let it pass.
 */
#include "project/precheckreport.h"

#include "fs/regularfile.h"

#include "project/findingtext.h"
#include "project/projectvalidator.h"

#include <QCoreApplication>
#include <QFileInfo>

QString formatIssues(const ValidationIssues &issues)
{
    QStringList lines;
    lines.reserve(issues.size());
    for (const ValidationIssue &issue : issues) {
        const QString label = issue.severity == IssueSeverity::Error ? QStringLiteral("Error")
                                                                     : QStringLiteral("Warning");
        // In the interface's language where the launcher has a translator; unchanged in the tool.
        const QString message = FindingText::translated(issue.message);
        // The two- and three-argument forms of arg() substitute in one pass, so a message that
        // itself contains "%1", say from a file name, is inserted unchanged.
        if (issue.field.isEmpty())
            lines.append(QStringLiteral("[%1] %2").arg(label, message));
        else
            lines.append(QStringLiteral("[%1] %2: %3").arg(label, issue.field, message));
    }
    return lines.join(QLatin1Char('\n'));
}

ValidationIssues errorIssues(const ValidationIssues &issues)
{
    ValidationIssues errors;
    for (const ValidationIssue &issue : issues) {
        if (issue.severity == IssueSeverity::Error)
            errors << issue;
    }
    return errors;
}

bool checkCorePluginIn(const QString &pluginsDir, QString *error)
{
    const QString path = pluginsDir + QStringLiteral("/CoreRoutines.dll");
    // Existence alone is not enough: a folder of that name also counts as a missing plugin.
    if (Fs::entryKindAt(path) == Fs::EntryKind::Regular)
        return true;
    if (error)
        *error = QStringLiteral("Core plugin missing: %1").arg(path);
    return false;
}

PrecheckReport buildPrecheckReport(const QString &projectPath, const QString &pluginsDir, bool skipCorePlugin,
                                   const QString &logPath)
{
    PrecheckReport result;
    // exists() is also true for a folder, which then goes on to the validator. On this early
    // return the issues list stays empty and passed keeps its default of false.
    if (!QFileInfo::exists(projectPath)) {
        result.report = QStringLiteral("Project file not found: %1\nLog: %2").arg(projectPath, logPath);
        result.logEntries.append(result.report);
        return result;
    }

    QStringList errors;
    QStringList warnings;
    result.issues = validateProjectFile(projectPath);
    for (const ValidationIssue &issue : qAsConst(result.issues)) {
        // A list of one gives a single line without a line feed, ready for the joins below.
        const QString line = formatIssues({issue});
        if (issue.severity == IssueSeverity::Error)
            errors.append(line);
        else
            warnings.append(line);
    }

    QString pluginError;
    // With skipCorePlugin set, the plugin folder is not looked at. The plugin's line carries no
    // "[Error]" label, because it is not a ValidationIssue and is absent from result.issues too.
    if (!skipCorePlugin && !checkCorePluginIn(pluginsDir, &pluginError))
        errors.append(pluginError);

    if (!errors.isEmpty()) {
        result.report = QCoreApplication::translate("LauncherService", "项目预检失败：\n%1\n日志：%2")
                            .arg(errors.join(QLatin1Char('\n')), logPath);
        // On failure the warnings reach neither the report nor the log; callers can still find
        // them in result.issues.
        result.logEntries.append(result.report);
        return result;
    }
    if (!warnings.isEmpty())
        result.logEntries.append(QStringLiteral("Precheck warnings:\n%1").arg(warnings.join(QLatin1Char('\n'))));
    result.logEntries.append(QStringLiteral("Precheck passed for %1").arg(projectPath));
    result.passed = true;
    return result;
}
