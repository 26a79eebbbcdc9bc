#include "script/scriptpass.h"

#include "fs/textfiles.h"
#include "script/parallelfor.h"
#include "script/parser.h"
#include "script/scriptanalysis.h"
#include "script/scriptpath.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QSet>

#include <algorithm>

#include <memory>
#include <mutex>

namespace ast {

namespace {

using ImportGraph = QHash<QString, QSet<QString>>;

// Texts above this size are parsed one at a time across the process, so that a pool full of huge
// scripts cannot multiply the front end's peak memory by the number of threads.
constexpr int kLargeScriptChars = 1 << 20;

QMutex &largeScriptLock()
{
    static QMutex lock;
    return lock;
}

// What one top-level statement adds to the facts; functions add nothing.
void collectFacts(const Stmt &statement, const QString &scriptFolder, ScriptFacts &facts)
{
    if (const auto *import = dynamic_cast<const ImportStmt *>(&statement)) {
        if (!isAbsoluteScriptPath(import->path))
            facts.imports << resolveScriptPath(scriptFolder, import->path);
    } else if (const auto *declaration = dynamic_cast<const VarDeclStmt *>(&statement)) {
        if (declaration->isGlobal)
            facts.globals.append({declaration->name, declaration->line});
    }
}

// Depth-first step; an explicit stack keeps long import chains off the call stack.
// On a cycle, `cycle` gets its files in import order, the first one again at the end.
bool hasCycleFrom(const QString &node, const ImportGraph &graph, QSet<QString> &onStack, QSet<QString> &done,
                  QStringList *cycle)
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
        // In name order, so that the same project always reports the same cycle.
        QList<QString> targets = graph.value(path).values();
        std::sort(targets.begin(), targets.end());
        stack.append(Frame{path, targets, 0});
        return -1;
    };

    if (enter(node) >= 0) {
        if (!onStack.contains(node))
            return false;
        *cycle = QStringList{node, node};
        return true;
    }
    while (!stack.isEmpty()) {
        Frame &frame = stack.last();
        if (frame.next < frame.targets.size()) {
            const QString target = frame.targets.at(frame.next++);
            if (enter(target) == 1) {
                int start = stack.size() - 1;
                while (start > 0 && stack.at(start).node != target)
                    --start;
                for (int i = start; i < stack.size(); ++i)
                    cycle->append(stack.at(i).node);
                cycle->append(target);
                return true;
            }
            continue;
        }
        onStack.remove(frame.node);
        done.insert(frame.node);
        stack.removeLast();
    }
    return false;
}

void finish(ScriptAnalysisResult &result)
{
    result.ok = result.errorCount < 1;
}

} // namespace

ScriptFacts readScriptFacts(const QString &path, const QString &resolvedPath, ScriptTextScan scan)
{
    ScriptFacts facts;
    facts.path = path;
    facts.resolvedPath = resolvedPath;
    try {
        const Result<QString> read = Fs::readRegularTextFile(resolvedPath);
        if (!read)
            return facts;
        const QString &text = *read;
        facts.read = true;
        if (scan)
            facts.textFacts = scan(text);
        std::unique_lock<QMutex> oneAtATime(largeScriptLock(), std::defer_lock);
        if (text.size() > kLargeScriptChars)
            oneAtATime.lock();
        // Only top-level statements are looked at, each as it is parsed; the tree is not kept. A
        // script too large for the front end is a failure of its analysis, not a syntax error.
        QString parseError;
        SourceFailure failure = SourceFailure::None;
        const QString scriptFolder = QFileInfo(resolvedPath).absolutePath();
        facts.parsed = Parser::checkSource(
            text, [&](const Stmt &statement) { collectFacts(statement, scriptFolder, facts); }, &parseError, &failure);
        if (failure == SourceFailure::TooLarge) {
            facts.failure = parseError;
            facts.tooLarge = true;
        }
        if (!facts.parsed) {
            // A script that does not parse contributes nothing, as before the statements were handed over.
            facts.imports.clear();
            facts.globals.clear();
        }
    } catch (const std::bad_alloc &) {
        facts.failure = QStringLiteral("out of memory");
    } catch (const std::exception &exception) {
        facts.failure = QString::fromLocal8Bit(exception.what());
    } catch (...) {
        facts.failure = QStringLiteral("unknown error");
    }
    if (!facts.failure.isEmpty()) {
        // What was half collected is not a fact.
        facts.parsed = false;
        facts.imports.clear();
        facts.globals.clear();
    }
    return facts;
}

// Entries that are not objects, or whose path is missing, empty or not a string, are skipped.
// Positions in the result can therefore differ from those in the array.
QStringList registeredScriptFiles(const QJsonArray &scripts)
{
    QStringList paths;
    for (const QJsonValue &element : scripts) {
        if (!element.isObject())
            continue;
        const QString path = element.toObject().value(QLatin1String("path")).toString();
        if (!path.isEmpty())
            paths << path;
    }
    return paths;
}

QVector<ScriptFacts> readRegisteredScripts(const QString &projectFilePath, const QJsonArray &scripts,
                                           ScriptTextScan scan, QThreadPool *pool,
                                           const std::function<void()> &meanwhile)
{
    const QString projectFolder = QFileInfo(projectFilePath).absolutePath();
    QVector<ScriptFacts> facts;
    for (const QString &path : registeredScriptFiles(scripts)) {
        ScriptFacts registered;
        registered.path = path;
        registered.resolvedPath = resolveScriptPath(projectFolder, path);
        facts.append(registered);
    }
    // Each index is written by the one thread that took it; the vector is not resized meanwhile.
    ScriptFacts *entries = facts.data();
    const QVector<QString> failures = parallelFor(
        facts.size(), [entries, scan](int i) { entries[i] = readScriptFacts(entries[i].path, entries[i].resolvedPath, scan); },
        pool, meanwhile);
    for (int i = 0; i < failures.size(); ++i) {
        if (!failures.at(i).isEmpty()) {
            facts[i].failure = failures.at(i);
            facts[i].tooLarge = false;
            facts[i].parsed = false;
        }
    }
    return facts;
}

ScriptAnalysisResult importCyclesOf(const QVector<ScriptFacts> &facts)
{
    ScriptAnalysisResult result;
    ImportGraph graph;
    QHash<QString, QString> registeredAs;
    for (const ScriptFacts &script : facts) {
        registeredAs.insert(script.resolvedPath, script.path);
        QSet<QString> &targets = graph[script.resolvedPath];
        for (const QString &target : script.imports)
            targets.insert(target);
    }

    QSet<QString> onStack;
    QSet<QString> done;
    for (const ScriptFacts &script : facts) {
        QStringList cycle;
        if (hasCycleFrom(script.resolvedPath, graph, onStack, done, &cycle)) {
            Diagnostic diagnostic;
            diagnostic.code = QStringLiteral("YS404");
            for (const QString &file : qAsConst(cycle))
                diagnostic.related.append(registeredAs.value(file, file));
            diagnostic.file = diagnostic.related.value(0);
            diagnostic.message = QString::fromUtf8("检测到 import 循环依赖");
            result.diagnostics.append(diagnostic);
            ++result.errorCount;
            break;
        }
    }
    finish(result);
    return result;
}

ScriptAnalysisResult duplicateGlobalsOf(const QVector<ScriptFacts> &facts)
{
    ScriptAnalysisResult result;
    QHash<QString, QVector<GlobalDefinitionSite>> sites;
    // Reported in the order the names first appear, not the hash's, which changes from run to run
    // (and between Qt 5 and Qt 6), so the same project always gives the same report.
    QStringList names;
    for (const ScriptFacts &script : facts) {
        for (const GlobalDeclaration &declaration : script.globals) {
            QVector<GlobalDefinitionSite> &list = sites[declaration.name];
            if (list.isEmpty())
                names.append(declaration.name);
            list.append({script.path, declaration.line});
        }
    }

    for (const QString &name : qAsConst(names)) {
        const QVector<GlobalDefinitionSite> &list = sites[name];
        if (list.size() < 2)
            continue;
        QStringList entries;
        for (const GlobalDefinitionSite &site : list)
            entries << QStringLiteral("%1:%2").arg(site.file, QString::number(site.line));
        Diagnostic diagnostic;
        diagnostic.file = list.first().file;
        diagnostic.line = list.first().line;
        diagnostic.code = QStringLiteral("YS408");
        diagnostic.message =
            QString::fromUtf8("跨脚本 global '%1' 重复定义：%2").arg(name, entries.join(QLatin1String(", ")));
        result.diagnostics.append(diagnostic);
        ++result.errorCount;
    }
    finish(result);
    return result;
}

QVector<Diagnostic> analysisFailuresOf(const QVector<ScriptFacts> &facts)
{
    QVector<Diagnostic> failures;
    for (const ScriptFacts &script : facts) {
        if (script.failure.isEmpty())
            continue;
        Diagnostic diagnostic;
        diagnostic.file = script.path;
        if (script.tooLarge) {
            diagnostic.severity = 1;
            diagnostic.message = QStringLiteral("script not analysed: %1 (%2)").arg(script.path, script.failure);
        } else {
            diagnostic.message = QStringLiteral("script analysis failed: %1 (%2)").arg(script.path, script.failure);
        }
        failures.append(diagnostic);
    }
    return failures;
}

} // namespace ast
