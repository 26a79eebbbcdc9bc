#include "toolcommand.h"

#include "env/apppaths.h"
#include "env/textfiles.h"
#include "script/expressionbuilder.h"
#include "script/keywordcatalog.h"
#include "script/lexer.h"
#include "script/parser.h"
#include "script/scriptanalysis.h"
#include "script/syntaxjson.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// Reads the script named by the only argument; false with the reason when it cannot.
bool readScript(const QString &path, QString *text, QString *error)
{
    QString readError;
    *text = readTextFile(path, &readError);
    if (text->isNull()) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, readError);
        return false;
    }
    return true;
}

bool oneArgument(const QStringList &args)
{
    return args.size() == 1 && !args.first().isEmpty();
}

int runLex(const ToolCommand &command, const QStringList &args, const ToolOptions &options)
{
    if (!oneArgument(args))
        return usageError(command, QStringLiteral("lex takes exactly one script file"));
    loadCatalogFor(options);
    QString source;
    QString error;
    QVector<ast::Token> tokens;
    if (readScript(args.first(), &source, &error))
        tokens = ast::Lexer(source).tokenize(&error);
    return printResult({{QStringLiteral("ok"), error.isEmpty()},
                        {QStringLiteral("error"), error},
                        {QStringLiteral("tokens"), ast::tokensToJson(tokens)}},
                       error.isEmpty());
}

int runParse(const ToolCommand &command, const QStringList &args, const ToolOptions &options)
{
    if (!oneArgument(args))
        return usageError(command, QStringLiteral("parse takes exactly one script file"));
    loadCatalogFor(options);
    QString source;
    QString error;
    std::shared_ptr<ast::Program> program;
    if (readScript(args.first(), &source, &error)) {
        QVector<ast::Token> tokens = ast::Lexer(source).tokenize(&error);
        if (error.isEmpty())
            program = ast::Parser(std::move(tokens)).parseProgram(&error);
    }
    const bool ok = program != nullptr;
    return printResult({{QStringLiteral("ok"), ok},
                        {QStringLiteral("error"), ok ? QString() : error},
                        {QStringLiteral("program"), ok ? QJsonValue(ast::programToJson(*program)) : QJsonValue()}},
                       ok);
}

int runExpr(const ToolCommand &command, const QStringList &args, const ToolOptions &options)
{
    if (args.size() != 1)
        return usageError(command, QStringLiteral("expr takes exactly one expression text"));
    loadCatalogFor(options);
    const ast::Expression expression = ast::makeExpression(args.first(), 1, 1);
    return printResult({{QStringLiteral("expression"), ast::expressionToJson(expression)}}, true);
}

int runCheckScript(const ToolCommand &command, const QStringList &args, const ToolOptions &options)
{
    if (!oneArgument(args))
        return usageError(command, QStringLiteral("check-script takes exactly one script file"));
    loadCatalogFor(options);
    QString source;
    QString error;
    if (!readScript(args.first(), &source, &error)) {
        return printResult({{QStringLiteral("ok"), false},
                            {QStringLiteral("error"), error},
                            {QStringLiteral("diagnostics"), QJsonArray()}},
                           false);
    }
    ast::ScriptUnit unit(source);
    const bool ok = ast::parseScript(unit);
    QJsonArray diagnostics;
    for (const ast::Diagnostic &diagnostic : unit.diagnostics)
        diagnostics.append(ast::diagnosticToJson(diagnostic));
    return printResult({{QStringLiteral("ok"), ok}, {QStringLiteral("diagnostics"), diagnostics}}, ok);
}

int runAnalyze(const ToolCommand &command, const QStringList &args, const ToolOptions &options)
{
    if (!oneArgument(args))
        return usageError(command, QStringLiteral("analyze takes exactly one project file"));
    loadCatalogFor(options);
    QString text;
    QString error;
    if (!readScript(args.first(), &text, &error)) {
        return printResult({{QStringLiteral("error"), error},
                            {QStringLiteral("importCycles"), QJsonValue()},
                            {QStringLiteral("duplicateGlobals"), QJsonValue()}},
                           false);
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (!document.isObject()) {
        const QString reason = parseError.error == QJsonParseError::NoError
            ? QStringLiteral("the project file is not a JSON object")
            : parseError.errorString();
        return printResult({{QStringLiteral("error"), QStringLiteral("%1: %2").arg(args.first(), reason)},
                            {QStringLiteral("importCycles"), QJsonValue()},
                            {QStringLiteral("duplicateGlobals"), QJsonValue()}},
                           false);
    }
    const QJsonArray scripts = document.object().value(QLatin1String("scripts")).toArray();
    const ast::ScriptAnalysisResult cycles = ast::checkImportCycles(args.first(), scripts);
    const ast::ScriptAnalysisResult globals = ast::checkDuplicateGlobals(args.first(), scripts);
    return printResult({{QStringLiteral("importCycles"), ast::analysisResultToJson(cycles)},
                        {QStringLiteral("duplicateGlobals"), ast::analysisResultToJson(globals)}},
                       cycles.ok && globals.ok);
}

QJsonObject toJsonObject(const QHash<QString, int> &hash)
{
    QJsonObject object;
    for (auto it = hash.cbegin(); it != hash.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QJsonArray functionsToJson(const QVector<FunctionRecord> &records)
{
    QJsonArray functions;
    for (const FunctionRecord &record : records) {
        QJsonArray params;
        for (const FunctionParameter &parameter : record.params) {
            params.append(QJsonObject{{QStringLiteral("name"), parameter.name},
                                      {QStringLiteral("kind"), parameter.kind},
                                      {QStringLiteral("options"), QJsonArray::fromStringList(parameter.options)}});
        }
        functions.append(QJsonObject{{QStringLiteral("id"), qint64(record.id)},
                                     {QStringLiteral("name"), record.name},
                                     {QStringLiteral("paramCount"), qint64(record.paramCount)},
                                     {QStringLiteral("params"), params},
                                     {QStringLiteral("description"), record.description}});
    }
    return functions;
}

int runFunclib(const ToolCommand &command, const QStringList &args, const ToolOptions &)
{
    if (!oneArgument(args))
        return usageError(command, QStringLiteral("funclib takes exactly one library file"));
    KeywordCatalog &catalog = KeywordCatalog::instance();
    QString error;
    const bool ok = catalog.loadFunctionLibrary(args.first(), &error);
    return printResult({{QStringLiteral("ok"), ok},
                        {QStringLiteral("error"), error},
                        {QStringLiteral("controlFlowKeywords"), QJsonArray::fromStringList(catalog.controlFlowKeywords())},
                        {QStringLiteral("snippetOnlyWords"), QJsonArray::fromStringList(catalog.snippetOnlyWords())},
                        {QStringLiteral("typeKeywords"), QJsonArray::fromStringList(catalog.typeKeywords())},
                        {QStringLiteral("otherKeywords"), QJsonArray::fromStringList(catalog.otherKeywords())},
                        {QStringLiteral("libraryNames"), QJsonArray::fromStringList(catalog.libraryNames())},
                        {QStringLiteral("pluginFunctions"), QJsonArray::fromStringList(catalog.pluginFunctions())},
                        {QStringLiteral("keywordKinds"), toJsonObject(catalog.keywordKinds())},
                        {QStringLiteral("functions"), functionsToJson(catalog.functionRecords())},
                        {QStringLiteral("functionNames"), QJsonArray::fromStringList(catalog.functionNames())},
                        {QStringLiteral("functionIds"), QJsonArray::fromStringList(catalog.functionIds())},
                        {QStringLiteral("functionSignatures"), QJsonArray::fromStringList(catalog.functionSignatures())},
                        {QStringLiteral("functionIndex"), toJsonObject(catalog.functionIndex())}},
                       ok);
}

} // namespace

std::vector<ToolCommand> scriptCommands()
{
    return {
        makeToolCommand(QStringLiteral("lex"), QStringLiteral("FILE"), runLex),
        makeToolCommand(QStringLiteral("parse"), QStringLiteral("FILE"), runParse),
        makeToolCommand(QStringLiteral("expr"), QStringLiteral("TEXT"), runExpr),
        makeToolCommand(QStringLiteral("check-script"), QStringLiteral("FILE"), runCheckScript),
        makeToolCommand(QStringLiteral("analyze"), QStringLiteral("PROJECT.yslib"), runAnalyze),
        makeToolCommand(QStringLiteral("funclib"), QStringLiteral("INI"), runFunclib),
    };
}

void loadCatalogFor(const ToolOptions &options)
{
    if (options.noFunctionLib)
        return;
    if (!options.functionLibPath.isEmpty()) {
        KeywordCatalog::instance().loadFunctionLibrary(options.functionLibPath);
        return;
    }
    AppPaths::ensureLayout();
    KeywordCatalog::instance().loadFunctionLibrary(AppPaths::functionLibPath());
}
