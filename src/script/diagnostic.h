#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

namespace ast {

// One finding about a script, or about the set of scripts of a project.
struct Diagnostic
{
    int line = 1;
    int column = 1;
    int endColumn = 0;  // column just after the marked span
    int severity = 0;   // 0 is an error, anything else a warning
    QString code;       // "YS100", "YS200", "YS404" or "YS408"
    QString message;
    QString file;        // the script as registered, for findings about a set of scripts; else empty
    QStringList related; // the scripts of an import cycle in import order, the first again at the end
};

// The outcome of one analysis; ok is set once the analysis has finished.
struct ScriptAnalysisResult
{
    bool ok = false;
    int errorCount = 0;
    int warningCount = 0;
    QVector<Diagnostic> diagnostics;
};

} // namespace ast
