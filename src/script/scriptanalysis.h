#pragma once

#include "script/diagnostic.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace ast {

struct Program;

// One script under analysis, with the findings about it.
struct ScriptUnit
{
    QString source;
    bool ok = false;
    int errorCount = 0;
    int warningCount = 0;
    QVector<Diagnostic> diagnostics;

    ScriptUnit() = default;
    explicit ScriptUnit(const QString &text);
};

// Where a global variable is declared: the script as registered and the line of its type keyword.
struct GlobalDefinitionSite
{
    QString file;
    int line = 1;
};

// Cross-script checks over the "scripts" array of a project file (paths relative to its folder).
ScriptAnalysisResult checkImportCycles(const QString &projectFilePath, const QJsonArray &scripts);
ScriptAnalysisResult checkDuplicateGlobals(const QString &projectFilePath, const QJsonArray &scripts);

// Both checks from one read of the scripts; each result is the one its check alone gives.
struct ScriptSetChecks
{
    ScriptAnalysisResult importCycles;
    ScriptAnalysisResult duplicateGlobals;
};
ScriptSetChecks checkScriptSet(const QString &projectFilePath, const QJsonArray &scripts);

// Tokenizes and parses one script; on failure adds one diagnostic (YS100 or YS200) to the unit. A
// script too large to analyse gets a warning instead (YS200) and counts as no error: true, and no
// program. Without `program` the tree is not kept, so a script of any size of flat shape is checked.
bool parseScript(ScriptUnit &unit, std::shared_ptr<Program> *program = nullptr);

// Resolved targets of the relative top-level imports of one script file.
QStringList collectImports(const QString &scriptPath, const QString &projectFolder);
bool isAbsoluteScriptPath(const QString &path);

// Turns a lexer or parser message into the text shown to the user.
QString friendlyParseMessage(const QString &message);
// Reads "at L:C" or "(at L:C)" from a message; leaves line and column alone when there is none.
bool extractErrorPosition(const QString &message, int &line, int &column);

} // namespace ast
