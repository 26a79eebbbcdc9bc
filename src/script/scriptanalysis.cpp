/*
 * Parses a script into coded diagnostics and runs the checks that span all registered scripts. A
 * failed parse hands its error text to one helper, which reads the position back out of that text,
 * swaps the wording for a hint and keeps the unit's counts in step with its list. The cross-script
 * checks first read every registered script into facts, derive their findings from those, then add
 * the scripts that could not be examined.
 */
#include "script/scriptanalysis.h"

#include "fs/pathrules.h"
#include "fs/textfiles.h"
#include "script/parser.h"
#include "script/scriptpass.h"
#include "script/scriptpath.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace ast {

namespace {

// The length of 1-based line `line` of text (what follows its line feed up to the next), or -1 when
// the text has fewer lines. Found by one scan, for the one diagnostic that needs it.
int lineLength(const QString &text, int line)
{
    if (line < 1)
        return -1;
    const QChar *begin = text.constData();
    const QChar *end = begin + text.size();
    const QChar *start = begin;
    for (int current = 1; current < line; ++current) {
        start = std::find(start, end, QLatin1Char('\n'));
        if (start == end)
            return -1;
        ++start;
    }
    return int(std::find(start, end, QLatin1Char('\n')) - start);
}

void raiseDiagnostic(ScriptUnit &unit, const QString &code, const QString &errorText, int severity)
{
    Diagnostic diagnostic;
    // A text without a position, such as the one for a script that is too large, leaves line and
    // column as Diagnostic initialises them.
    extractErrorPosition(errorText, diagnostic.line, diagnostic.column);
    const int length = lineLength(unit.source, diagnostic.line);
    // The mark is one character wide, capped by the line's length: column 3 of a 10-character line
    // ends at 4. A line the text does not have caps it at 1.
    diagnostic.endColumn = qMin(diagnostic.column + 1, length < 0 ? 1 : length);
    diagnostic.severity = severity;
    diagnostic.code = code;
    diagnostic.message = friendlyParseMessage(errorText);
    unit.diagnostics.append(diagnostic);
    if (severity == 0)
        ++unit.errorCount;
    else
        ++unit.warningCount;
}

} // namespace

ScriptUnit::ScriptUnit(const QString &text)
    : source(text)
{
}

// True means no error was raised, not that a tree exists: a script that is too large returns true
// with *program untouched, so callers must test the pointer as well.
bool parseScript(ScriptUnit &unit, std::shared_ptr<Program> *program)
{
    QString error;
    SourceFailure failure = SourceFailure::None;
    std::shared_ptr<Program> parsed;
    bool ok;
    if (program) {
        parsed = Parser::parseSource(unit.source, &error, &failure);
        ok = parsed != nullptr;
    } else {
        // Only the findings are wanted: the tree goes statement by statement.
        ok = Parser::checkSource(unit.source, [](const Stmt &) {}, &error, &failure);
    }
    if (!ok) {
        // A script too large to look at is left to the runtime to judge: a warning, not an error.
        const bool tooLarge = failure == SourceFailure::TooLarge;
        raiseDiagnostic(unit, failure == SourceFailure::Lexer ? QStringLiteral("YS100") : QStringLiteral("YS200"), error,
                        tooLarge ? 1 : 0);
        return tooLarge;
    }
    if (program)
        *program = std::move(parsed);
    return true;
}

bool extractErrorPosition(const QString &message, int &line, int &column)
{
    // Accepts the "(at 3:14)" that writeError appends as well as a bare "at 3:14", and takes the
    // first match. Without a match the caller's line and column stay unchanged.
    static const QRegularExpression position(QStringLiteral("(?:\\(at|at)\\s+(\\d+):(\\d+)\\)?"));
    const QRegularExpressionMatch match = position.match(message);
    if (!match.hasMatch())
        return false;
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
    // Order matters, since the first row with a key found anywhere in the message wins. "expected
    // '{' after while" gets the while hint only because that row precedes the one for "expected
    // '{'". Matching is case-sensitive.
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
    // A message that no key matches is shown as the parser wrote it.
    return message;
}

bool isAbsoluteScriptPath(const QString &path)
{
    return PathRules::isAbsolutePath(path);
}

QStringList collectImports(const QString &scriptPath, const QString &projectFolder)
{
    Q_UNUSED(projectFolder)
    return readScriptFacts(scriptPath, resolveScriptPath(QString(), scriptPath)).imports;
}

namespace {

// One check on its own reads the scripts itself; a script it could not look at is a finding too.
ScriptAnalysisResult withFailures(ScriptAnalysisResult result, const QVector<ScriptFacts> &facts)
{
    for (const Diagnostic &failure : analysisFailuresOf(facts)) {
        result.diagnostics.append(failure);
        if (failure.severity == 0)
            ++result.errorCount;
        else
            ++result.warningCount;
    }
    // Recomputed after the failures are added, because one of them may be an error; warnings alone
    // leave the result ok.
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
    // Both checks share one reading of the scripts. Each result carries the same failures, so
    // adding the two counts together would count those twice.
    return {withFailures(importCyclesOf(facts), facts), withFailures(duplicateGlobalsOf(facts), facts)};
}

} // namespace ast
