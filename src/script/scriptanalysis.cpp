#include "script/scriptanalysis.h"

#include "env/pathrules.h"
#include "env/textfiles.h"
#include "script/lexer.h"
#include "script/parser.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace ast {

namespace {

using ImportGraph = QHash<QString, QSet<QString>>;

void raiseDiagnostic(ScriptUnit &unit, const QString &code, const QString &errorText)
{
    Diagnostic diagnostic;
    extractErrorPosition(errorText, diagnostic.line, diagnostic.column);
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

// The registered script paths of a project, each with its absolute form.
struct RegisteredScript
{
    QString path;
    QString absolutePath;
};

QVector<RegisteredScript> registeredScripts(const QString &projectFolder, const QJsonArray &scripts)
{
    QVector<RegisteredScript> result;
    const QDir folder(projectFolder);
    for (const QJsonValue &element : scripts) {
        if (!element.isObject())
            continue;
        const QString path = element.toObject().value(QLatin1String("path")).toString();
        if (path.isEmpty())
            continue;
        // Cleaned like the import targets, so that "./a.ys" and "a.ys" are the same script.
        result.append({path, QDir::cleanPath(folder.absoluteFilePath(PathRules::withForwardSlashes(path)))});
    }
    return result;
}

QString projectFolderOf(const QString &projectFilePath)
{
    return QFileInfo(projectFilePath).absolutePath();
}

std::shared_ptr<Program> parseQuietly(const QString &source)
{
    QString error;
    QVector<Token> tokens = Lexer(source).tokenize(&error);
    if (!error.isEmpty())
        return nullptr;
    return Parser(std::move(tokens)).parseProgram(&error);
}

// Depth-first step; an explicit stack keeps long import chains off the call stack.
bool hasCycleFrom(const QString &node, const ImportGraph &graph, QSet<QString> &onStack, QSet<QString> &done)
{
    struct Frame
    {
        QString node;
        QList<QString> targets;
        int next = 0;
    };
    QVector<Frame> stack;
    auto enter = [&](const QString &path) {
        if (onStack.contains(path))
            return 1;
        if (done.contains(path))
            return 0;
        onStack.insert(path);
        const QSet<QString> targets = graph.value(path);
        stack.append(Frame{path, targets.values(), 0});
        return -1;
    };

    if (enter(node) >= 0)
        return onStack.contains(node);
    while (!stack.isEmpty()) {
        Frame &frame = stack.last();
        if (frame.next < frame.targets.size()) {
            const QString target = frame.targets.at(frame.next++);
            if (enter(target) == 1)
                return true;
            continue;
        }
        onStack.remove(frame.node);
        done.insert(frame.node);
        stack.removeLast();
    }
    return false;
}

} // namespace

ScriptUnit::ScriptUnit(const QString &text)
    : source(text), lines(text.split(QLatin1Char('\n')))
{
}

bool parseScript(ScriptUnit &unit, std::shared_ptr<Program> *program)
{
    QString error;
    QVector<Token> tokens = Lexer(unit.source).tokenize(&error);
    if (!error.isEmpty()) {
        raiseDiagnostic(unit, QStringLiteral("YS100"), error);
        return false;
    }
    auto parsed = Parser(std::move(tokens)).parseProgram(&error);
    if (!parsed) {
        raiseDiagnostic(unit, QStringLiteral("YS200"), error);
        return false;
    }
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
    return message;
}

bool isAbsoluteScriptPath(const QString &path)
{
    return PathRules::isAbsolutePath(path);
}

QStringList collectImports(const QString &scriptPath, const QString &projectFolder)
{
    Q_UNUSED(projectFolder)
    const QString source = readTextFile(scriptPath);
    if (source.isNull())
        return {};
    const auto program = parseQuietly(source);
    if (!program)
        return {};
    const QString scriptFolder = QFileInfo(scriptPath).absolutePath();
    QStringList targets;
    for (const auto &statement : program->statements) {
        const auto *import = dynamic_cast<const ImportStmt *>(statement.get());
        if (!import || isAbsoluteScriptPath(import->path))
            continue;
        targets << QDir::cleanPath(scriptFolder + QLatin1Char('/') + PathRules::withForwardSlashes(import->path));
    }
    return targets;
}

ScriptAnalysisResult checkImportCycles(const QString &projectFilePath, const QJsonArray &scripts)
{
    ScriptAnalysisResult result;
    const QString projectFolder = projectFolderOf(projectFilePath);
    ImportGraph graph;
    for (const RegisteredScript &script : registeredScripts(projectFolder, scripts)) {
        QSet<QString> &targets = graph[script.absolutePath];
        for (const QString &target : collectImports(script.absolutePath, projectFolder))
            targets.insert(target);
    }

    QSet<QString> onStack;
    QSet<QString> done;
    for (auto it = graph.cbegin(); it != graph.cend(); ++it) {
        if (hasCycleFrom(it.key(), graph, onStack, done)) {
            Diagnostic diagnostic;
            diagnostic.code = QStringLiteral("YS404");
            diagnostic.message = QString::fromUtf8("检测到 import 循环依赖");
            result.diagnostics.append(diagnostic);
            ++result.errorCount;
            break;
        }
    }
    result.ok = result.errorCount < 1;
    return result;
}

ScriptAnalysisResult checkDuplicateGlobals(const QString &projectFilePath, const QJsonArray &scripts)
{
    ScriptAnalysisResult result;
    const QString projectFolder = projectFolderOf(projectFilePath);
    QHash<QString, QVector<GlobalDefinitionSite>> sites;
    for (const RegisteredScript &script : registeredScripts(projectFolder, scripts)) {
        const QString source = readTextFile(script.absolutePath);
        if (source.isNull())
            continue;
        ScriptUnit unit(source);
        std::shared_ptr<Program> program;
        if (!parseScript(unit, &program))
            continue;
        for (const auto &statement : program->statements) {
            const auto *declaration = dynamic_cast<const VarDeclStmt *>(statement.get());
            if (declaration && declaration->isGlobal)
                sites[declaration->name].append({script.path, declaration->line});
        }
    }

    for (auto it = sites.cbegin(); it != sites.cend(); ++it) {
        const QVector<GlobalDefinitionSite> &list = it.value();
        if (list.size() < 2)
            continue;
        QStringList entries;
        for (const GlobalDefinitionSite &site : list)
            entries << QStringLiteral("%1:%2").arg(site.file, QString::number(site.line));
        Diagnostic diagnostic;
        diagnostic.line = list.first().line;
        diagnostic.code = QStringLiteral("YS408");
        diagnostic.message = QString::fromUtf8("跨脚本 global '%1' 重复定义：%2").arg(it.key(), entries.join(QLatin1String(", ")));
        result.diagnostics.append(diagnostic);
        ++result.errorCount;
    }
    result.ok = result.errorCount < 1;
    return result;
}

} // namespace ast
