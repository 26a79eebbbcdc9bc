#pragma once

#include "project/validationissue.h"

#include <QString>
#include <QStringList>

// The launch precheck as one pure step, shared by the launcher and vantrel-tool: the caller writes
// the log entries and shows the report.
struct PrecheckReport
{
    bool passed = false;
    QString report;         // the failure report for the operator; empty when the precheck passed
    QStringList logEntries; // launcher log entries, in the order they are to be written
    ValidationIssues issues; // the validator's findings the report was made from
};

// One line per issue, "[Error] field: message" or "[Warning] message", joined with line feeds.
QString formatIssues(const ValidationIssues &issues);
// The errors among `issues`, in their order: what stops a project from being applied or published.
ValidationIssues errorIssues(const ValidationIssues &issues);
// True when CoreRoutines.dll is a file in `pluginsDir`; otherwise `error` names the missing path.
bool checkCorePluginIn(const QString &pluginsDir, QString *error = nullptr);
PrecheckReport buildPrecheckReport(const QString &projectPath, const QString &pluginsDir, bool skipCorePlugin,
                                   const QString &logPath);
