/*
 * Reports what is wrong with a script, or with the scripts of a project, as diagnostics. For a
 * single script, parseScript runs the parser and, on failure, has raiseDiagnostic read the
 * position out of the error text before that text is swapped for a friendlier one. The
 * cross-script checks first gather facts about the registered scripts, then run a check over those
 * facts, and last append the scripts whose analysis failed. The order matters because appending
 * failures can change the verdict of the check.
 */
#include "script/scriptanalysis.h"

#include "env/pathrules.h"
#include "env/textfiles.h"
#include "script/parser.h"
#include "script/scriptpass.h"
#include "script/scriptpath.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace ast {

namespace {

// The position is taken from the raw errorText, since a friendly message may no longer contain it.
void raiseDiagnostic(ScriptUnit &unit, const QString &code, const QString &errorText)
{
    Diagnostic diagnostic;
    extractErrorPosition(errorText, diagnostic.line, diagnostic.column);
    // Lines count from 1, so the guard keeps at() in range; a position outside the text counts as
    // a line of length 1. On a 20-character line, column 5 gives end column 6, while column 20
    // stays at 20.
    const int lineLength = (diagnostic.line >= 1 && diagnostic.line <= unit.lines.size())
        ? unit.lines.at(diagnostic.line - 1).size()
        : 1;
    diagnostic.endColumn = qMin(diagnostic.column + 1, lineLength);
    diagnostic.severity = 0;
    diagnostic.code = code;
    diagnostic.message = friendlyParseMessage(errorText);
    unit.diagnostics.append(diagnostic);
    ++unit.errorCount;
}

} // namespace

ScriptUnit::ScriptUnit(const QString &text)
    : source(text), lines(text.split(QLatin1Char('\n')))
{
}

bool parseScript(ScriptUnit &unit, std::shared_ptr<Program> *program)
{
    QString error;
    SourceFailure failure = SourceFailure::None;
    auto parsed = Parser::parseSource(unit.source, &error, &failure);
    if (!parsed) {
        // Any failure other than the lexer's, a too large source included, gets YS200.
        raiseDiagnostic(unit, failure == SourceFailure::Lexer ? QStringLiteral("YS100") : QStringLiteral("YS200"), error);
        return false;
    }
    // The caller's program is written on success alone and keeps its old value after a failure.
    if (program)
        *program = std::move(parsed);
    return true;
}

bool extractErrorPosition(const QString &message, int &line, int &column)
{
    static const QRegularExpression position(QStringLiteral("(?:\\(at|at)\\s+(\\d+):(\\d+)\\)?"));
    const QRegularExpressionMatch match = position.match(message);
    if (!match.hasMatch())
        return false;
    // toInt gives 0 for digits that overflow an int, which raiseDiagnostic then treats as a line
    // outside the text.
    line = match.captured(1).toInt();
    column = match.captured(2).toInt();
    return true;
}

QString friendlyParseMessage(const QString &message)
{
    struct Hint
    {
        QStringList keys;
        const char *text;
    };
    // Table order decides, because the first hint with a matching key wins: a message with both
    // "after while" and "expected '{'" gets the while text. Put specific keys before general ones.
    static const QVector<Hint> hints = {
        {{QStringLiteral("after while"), QStringLiteral("while condition")}, "while 语句不完整，应为 while(条件) { ... }"},
        {{QStringLiteral("after switch"), QStringLiteral("in switch")}, "switch 语句不完整，应为 switch(表达式) { ... }"},
        {{QStringLiteral("after case"), QStringLiteral("after default")}, "case/default 分支不完整，应为 case 值: 或 default:"},
        {{QStringLiteral("after if"), QStringLiteral("dangling else")}, "if 语句不完整，应为 if(条件) { ... }"},
        {{QStringLiteral("after for"), QStringLiteral("for init")}, "for 语句不完整，应为 for(初始化; 条件; 更新) { ... }"},
        {{QStringLiteral("expected ';'")}, "此处缺少分号 ';'"},
        {{QStringLiteral("expected '}'")}, "缺少匹配的 '}'"},
        {{QStringLiteral("expected '{'")}, "缺少 '{' 或函数体/代码块"},
        {{QStringLiteral("include")}, "#include 语法错误"},
        {{QStringLiteral("import")}, "import 语法错误，应为 import \"相对路径.ys\";"},
        {{QStringLiteral("Unknown character")}, "无法识别的字符"},
        {{QStringLiteral("Unterminated string")}, "字符串字面量未闭合"},
    };
    for (const Hint &hint : hints) {
        for (const QString &key : hint.keys) {
            if (message.contains(key))
                return QString::fromUtf8(hint.text);
        }
    }
    // An unmatched message goes out as it came, position included.
    return message;
}

bool isAbsoluteScriptPath(const QString &path)
{
    return PathRules::isAbsolutePath(path);
}

QStringList collectImports(const QString &scriptPath, const QString &projectFolder)
{
    // Imports resolve against the importing script's own folder, so the project folder plays no
    // part. A script that cannot be read or parsed gives an empty list.
    Q_UNUSED(projectFolder)
    return readScriptFacts(scriptPath, resolveScriptPath(QString(), scriptPath)).imports;
}

namespace {

// One check on its own reads the scripts itself; a script it could not look at is a finding too.
ScriptAnalysisResult withFailures(ScriptAnalysisResult result, const QVector<ScriptFacts> &facts)
{
    for (const Diagnostic &failure : analysisFailuresOf(facts)) {
        result.diagnostics.append(failure);
        ++result.errorCount;
    }
    // The check set ok before the failures were added, so it is worked out again: no cycle but one
    // failure turns errorCount 0 into 1 and ok into false.
    result.ok = result.errorCount < 1;
    return result;
}

} // namespace

ScriptAnalysisResult checkImportCycles(const QString &projectFilePath, const QJsonArray &scripts)
{
    const QVector<ScriptFacts> facts = readRegisteredScripts(projectFilePath, scripts);
    return withFailures(importCyclesOf(facts), facts);
}

ScriptAnalysisResult checkDuplicateGlobals(const QString &projectFilePath, const QJsonArray &scripts)
{
    const QVector<ScriptFacts> facts = readRegisteredScripts(projectFilePath, scripts);
    return withFailures(duplicateGlobalsOf(facts), facts);
}

ScriptSetChecks checkScriptSet(const QString &projectFilePath, const QJsonArray &scripts)
{
    const QVector<ScriptFacts> facts = readRegisteredScripts(projectFilePath, scripts);
    // The same failures enter both results, so summing the two error counts counts them twice.
    return {withFailures(importCyclesOf(facts), facts), withFailures(duplicateGlobalsOf(facts), facts)};
}

} // namespace ast
