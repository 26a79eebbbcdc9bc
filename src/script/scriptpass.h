#pragma once

#include "script/diagnostic.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class QThreadPool;

namespace ast {

// A top-level `global` declaration: its name and the line of its type keyword.
struct GlobalDeclaration
{
    QString name;
    int line = 1;
};

// What the one read and parse of one registered script yields; the text and the tree are not kept.
struct ScriptFacts
{
    QString path;         // as registered in the project file
    QString resolvedPath; // the file that was opened (resolveScriptPath)
    bool read = false;    // a regular file, read and decoded
    bool parsed = false;  // tokenized and parsed without error
    QStringList imports;  // resolved targets of the relative top-level imports
    QVector<GlobalDeclaration> globals;
    QStringList textFacts; // what the caller's text scan found, in its order
    QString failure;      // why the analysis of this script broke off; empty when it did not
    bool tooLarge = false; // it broke off because the script is too large to analyse: a warning
};

// Runs over a script's raw text beside the parse (the naming rules read declarations from raw text).
using ScriptTextScan = QStringList (*)(const QString &text);

// The non-empty "path" of every object element of `scripts`, in order and as written.
QStringList registeredScriptFiles(const QJsonArray &scripts);

// The facts of one script file; `path` is kept as given.
ScriptFacts readScriptFacts(const QString &path, const QString &resolvedPath, ScriptTextScan scan = nullptr);

// Every registered script of a project (the object elements of `scripts` with a non-empty "path", in
// order), each read and parsed once, spread over `pool` (the global pool when null); the calling
// thread runs `meanwhile` first, beside the pool. Nothing thrown while one script is analysed leaves
// the pass: it becomes that script's failure.
QVector<ScriptFacts> readRegisteredScripts(const QString &projectFilePath, const QJsonArray &scripts,
                                           ScriptTextScan scan = nullptr, QThreadPool *pool = nullptr,
                                           const std::function<void()> &meanwhile = nullptr);

// The cross-script checks over facts already gathered; their findings and order are those of
// checkImportCycles and checkDuplicateGlobals.
ScriptAnalysisResult importCyclesOf(const QVector<ScriptFacts> &facts);
ScriptAnalysisResult duplicateGlobalsOf(const QVector<ScriptFacts> &facts);
// One finding per script whose analysis broke off, in registration order: an error, or a warning for a
// script too large to analyse, which is left to the runtime to judge.
QVector<Diagnostic> analysisFailuresOf(const QVector<ScriptFacts> &facts);

} // namespace ast
