/*
 * Implements the commands that lex, parse, check and analyze scripts, build an expression tree and
 * dump a function library, and returns them as rows of the command table. Apart from the dump,
 * whose input is the library itself, a command checks its arguments, loads the keyword catalog and
 * then reads its input, so a usage or library failure exits with 2 before any script is opened.
 * Four commands print one JSON object through printResult. The two that report findings share
 * runOverFiles, which passes file after file to a callback; that fills a FindingsReport, which
 * prints everything and picks the exit code.
 */
#include "toolcommand.h"

#include "env/apppaths.h"
#include "fs/textfiles.h"
#include "script/expressionbuilder.h"
#include "script/keywordcatalog.h"
#include "script/lexer.h"
#include "script/parser.h"
#include "script/scriptanalysis.h"
#include "script/scriptsource.h"
#include "script/syntaxjson.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <functional>

namespace {

// Reads the script named by the only argument; false with the reason when it cannot.
bool readScript(const QString &path, QString *text, QString *error)
{
    QString readError;
    *text = readArgumentText(path, &readError);
    // Failure shows as a null string, not as an empty one, so a text that is empty but not null is
    // handed on as a script. Testing isEmpty() here would report such a file as unreadable.
    if (text->isNull()) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, readError);
        return false;
    }
    return true;
}

// An empty argument is turned down as well as a wrong count, so an unset shell variable in quotes
// gives the usage line instead of a read error about a file without a name.
bool oneArgument(const QStringList &args)
{
    return args.size() == 1 && !args.first().isEmpty();
}

// Success is judged by the error text alone: readScript and tokenize both write to the same
// string, and an empty one means ok. A script that cannot be read is therefore printed as a normal
// document with "ok" false and no tokens, and exits with 1, whereas check-script exits with 2 for
// the same file.
int runLex(const ToolCommand &command, const QStringList &args, const ToolOptions &options)
{
    if (!oneArgument(args))
        return usageError(command, QStringLiteral("lex takes exactly one script file"));
    // The load fills the shared catalog as a side effect and has to come before the lexing; the
    // returned value just says whether to go on. It is not ok when a library named with
    // --function-lib failed to load, while a missing library of the installation lets the command
    // continue.
    const LoadedLibrary library = loadCatalogFor(options);
    if (!library.ok)
        return libraryFailure(library);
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

// Success is judged by the returned tree, not by the error text as in runLex. When the script
// cannot be read the parser is not run, the pointer stays null and the error holds the read
// failure, so both kinds of failure leave by the same path with exit code 1.
int runParse(const ToolCommand &command, const QStringList &args, const ToolOptions &options)
{
    if (!oneArgument(args))
        return usageError(command, QStringLiteral("parse takes exactly one script file"));
    const LoadedLibrary library = loadCatalogFor(options);
    if (!library.ok)
        return libraryFailure(library);
    QString source;
    QString error;
    std::shared_ptr<ast::Program> program;
    if (readScript(args.first(), &source, &error))
        program = ast::Parser::parseSource(source, &error);
    const bool ok = program != nullptr;
    // The keys are the same on success and failure: a good parse gives an empty "error" and the
    // tree, a failed one gives the reason and a null "program". The tree is dereferenced behind
    // the test of ok, since the pointer is null otherwise.
    return printResult({{QStringLiteral("ok"), ok},
                        {QStringLiteral("error"), ok ? QString() : error},
                        {QStringLiteral("program"), ok ? QJsonValue(ast::programToJson(*program)) : QJsonValue()}},
                       ok);
}

// The argument is the text itself, so the count is tested without oneArgument and an empty string
// is passed on to the expression builder. The result has no "ok" key, and once the library step is
// passed the exit code is 0 whatever tree comes back.
int runExpr(const ToolCommand &command, const QStringList &args, const ToolOptions &options)
{
    if (args.size() != 1)
        return usageError(command, QStringLiteral("expr takes exactly one expression text"));
    const LoadedLibrary library = loadCatalogFor(options);
    if (!library.ok)
        return libraryFailure(library);
    const ast::Expression expression = ast::makeExpression(args.first(), 1, 1);
    return printResult({{QStringLiteral("expression"), ast::expressionToJson(expression)}}, true);
}

// The --format option and the files of a command that reports findings; false with the reason.
bool parseFindingArgs(const QStringList &args, const char *what, ToolFormat *format, QStringList *files,
                      QString *problem)
{
    // --format is the one option known here and there are no flags, so anything else that starts
    // with two dashes comes back as a problem. If --format is given twice, the later value
    // replaces the earlier one.
    const ParsedArgs parsed = parseArgs(args, {QStringLiteral("--format")}, {});
    if (!parsed.problem.isEmpty()) {
        *problem = parsed.problem;
        return false;
    }
    // Without the option *format is left as it was, so the caller has to set the default before
    // the call; runOverFiles sets it to Json.
    if (parsed.options.contains(QStringLiteral("--format"))
        && !parseToolFormat(parsed.options.value(QStringLiteral("--format")), format)) {
        *problem = QStringLiteral("unknown format %1 (json, gcc, github or sarif)")
                       .arg(parsed.options.value(QStringLiteral("--format")));
        return false;
    }
    // Empty names are dropped instead of being reported. The arguments "" and a.ys leave one file
    // to check, while "" alone leaves none and ends as a usage error just below.
    for (const QString &file : parsed.positional) {
        if (!file.isEmpty())
            files->append(file);
    }
    if (files->isEmpty()) {
        *problem = QStringLiteral("%1 takes one or more files").arg(QLatin1String(what));
        return false;
    }
    return true;
}

// Line and column keep their defaults, because the finding is about the file as a whole and not
// about a place in it. analyzeProjectFile also starts from this finding for bad JSON and then
// replaces the "io" code.
ToolFinding unreadable(const QString &file, const QString &error)
{
    ToolFinding finding;
    finding.file = file;
    finding.code = QStringLiteral("io");
    finding.message = error;
    return finding;
}

// What a command that reports findings does with one of its files.
using FileCheck = std::function<void(const QString &file, FindingsReport *report)>;

// The frame of such a command: its --format and files, the function library, one report.
int runOverFiles(const ToolCommand &command, const QStringList &args, const ToolOptions &options, const FileCheck &check)
{
    ToolFormat format = ToolFormat::Json;
    QStringList files;
    QString problem;
    // The pointer from qPrintable belongs to a temporary that lives until this call returns. That
    // is long enough, since the name is copied into the problem text; it must not be stored for
    // later use.
    if (!parseFindingArgs(args, qPrintable(command.name), &format, &files, &problem))
        return usageError(command, problem);
    // Loaded once, ahead of the loop, so the files of one call are judged against the same
    // keywords, and a library that was asked for but not loaded stops the command before a report
    // is begun.
    const LoadedLibrary library = loadCatalogFor(options);
    if (!library.ok)
        return libraryFailure(library);
    FindingsReport report(format, library);
    // Files are handled in the order they were given. A check returns nothing and notes its
    // failure in the report, so one unreadable file does not keep the later ones from being
    // checked.
    for (const QString &file : qAsConst(files))
        check(file, &report);
    return report.print();
}

// A file that cannot be read still gets a document and an "io" finding, so it shows up in
// whichever format is printed. For a file that was read, each diagnostic is written twice: as the
// parser gave it under "diagnostics", and as a finding whose message may name the bracket left
// open.
void checkScriptFile(const QString &file, FindingsReport *report)
{
    // Decoded as it is read, so that the file's bytes and its text are not both held whole.
    QString readError;
    const QString source = ast::readScriptSource(file, &readError);
    if (source.isNull()) {
        const QString error = QStringLiteral("cannot read %1: %2").arg(file, readError);
        // The empty "diagnostics" array keeps the key present for readers of the JSON. The last
        // argument marks an input failure, which makes the whole call exit with 2 even when the
        // other files have nothing to report.
        report->addFile(file,
                        {{QStringLiteral("ok"), false},
                         {QStringLiteral("error"), error},
                         {QStringLiteral("diagnostics"), QJsonArray()}},
                        {unreadable(file, error)}, true);
        return;
    }
    ast::ScriptUnit unit(source);
    // parseScript fills unit.diagnostics, so it has to run before the loop below. Its result goes
    // into "ok" of this file's document, whereas the exit code comes from the findings.
    const bool ok = ast::parseScript(unit);
    QJsonArray diagnostics;
    FindingList findings;
    for (const ast::Diagnostic &diagnostic : qAsConst(unit.diagnostics)) {
        diagnostics.append(ast::diagnosticToJson(diagnostic));
        findings.append(findingOfSyntaxDiagnostic(diagnostic, file, unit.source));
    }
    report->addFile(file, {{QStringLiteral("ok"), ok}, {QStringLiteral("diagnostics"), diagnostics}}, findings,
                    false);
}

int runCheckScript(const ToolCommand &command, const QStringList &args, const ToolOptions &options)
{
    return runOverFiles(command, args, options, checkScriptFile);
}

// The findings of one analysis, placed in the scripts they are about.
void addAnalysisFindings(const ast::ScriptAnalysisResult &result, const QString &project, FindingList *findings)
{
    for (const ast::Diagnostic &diagnostic : result.diagnostics) {
        // A diagnostic without a file is about the project as a whole and is placed on the project
        // file. Otherwise the registered path is joined to the project's folder: for
        // demo/main.yslib a diagnostic in scripts/a.ys is placed at demo/scripts/a.ys, a path that
        // works from where the user ran the command.
        ToolFinding finding = findingOfDiagnostic(
            diagnostic, diagnostic.file.isEmpty() ? project : joinToProjectFolder(project, diagnostic.file));
        // The formats made from findings have no field for related scripts, so the chain goes into
        // the message: with a.ys and b.ys related, the text ends in ": a.ys -> b.ys".
        if (!diagnostic.related.isEmpty())
            finding.message += QStringLiteral(": ") + diagnostic.related.join(QStringLiteral(" -> "));
        findings->append(finding);
    }
}

// There are three outcomes. An unreadable file is an input failure and leads to exit code 2; a
// file that was read but holds no JSON object gives a "project" finding; otherwise both analyses
// run over the registered scripts. The first two print both result keys as null, next to an
// "error".
void analyzeProjectFile(const QString &file, FindingsReport *report)
{
    const QJsonObject failed{{QStringLiteral("importCycles"), QJsonValue()},
                             {QStringLiteral("duplicateGlobals"), QJsonValue()}};
    QString text;
    QString error;
    if (!readScript(file, &text, &error)) {
        QJsonObject document = failed;
        document.insert(QStringLiteral("error"), error);
        report->addFile(file, document, {unreadable(file, error)}, true);
        return;
    }
    // The text was decoded into a QString when it was read, and QJsonDocument parses UTF-8, so it
    // is encoded again here.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (!document.isObject()) {
        // Two cases arrive here. Broken JSON carries the parser's own message, while text such as
        // [1, 2] parses without an error but is an array, so that reason has to be worded here.
        const QString reason = parseError.error == QJsonParseError::NoError
            ? QStringLiteral("the project file is not a JSON object")
            : parseError.errorString();
        QJsonObject out = failed;
        out.insert(QStringLiteral("error"), QStringLiteral("%1: %2").arg(file, reason));
        ToolFinding finding = unreadable(file, QStringLiteral("%1: %2").arg(file, reason));
        finding.code = QStringLiteral("project");
        // The file could be read, so this is not counted as an input failure and the exit code is
        // left to the finding.
        report->addFile(file, out, {finding}, false);
        return;
    }
    // A "scripts" key that is absent or holds something other than an array turns into an empty
    // array, so the analyses then run over no scripts and no error is raised for it.
    const QJsonArray scripts = document.object().value(QLatin1String("scripts")).toArray();
    const ast::ScriptSetChecks checks = ast::checkScriptSet(file, scripts);
    FindingList findings;
    addAnalysisFindings(checks.importCycles, file, &findings);
    addAnalysisFindings(checks.duplicateGlobals, file, &findings);
    report->addFile(file,
                    {{QStringLiteral("importCycles"), ast::analysisResultToJson(checks.importCycles)},
                     {QStringLiteral("duplicateGlobals"), ast::analysisResultToJson(checks.duplicateGlobals)}},
                    findings, false);
}

int runAnalyze(const ToolCommand &command, const QStringList &args, const ToolOptions &options)
{
    return runOverFiles(command, args, options, analyzeProjectFile);
}

// A JSON object keeps its keys sorted, so keys inserted in hash order each move half of it:
// in sorted order every insert lands at the end and the whole object is built in one pass.
QJsonObject toJsonObject(const QHash<QString, int> &hash)
{
    QStringList keys = hash.keys();
    std::sort(keys.begin(), keys.end());
    QJsonObject object;
    for (const QString &key : qAsConst(keys))
        object.insert(key, hash.value(key));
    return object;
}

// Keeps the order of the records. "paramCount" is copied from the record, not counted from
// "params", so the output shows both as the catalog holds them.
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
        // The casts pick the qint64 constructor of QJsonValue, whatever integer type the record
        // uses.
        functions.append(QJsonObject{{QStringLiteral("id"), qint64(record.id)},
                                     {QStringLiteral("name"), record.name},
                                     {QStringLiteral("paramCount"), qint64(record.paramCount)},
                                     {QStringLiteral("params"), params},
                                     {QStringLiteral("description"), record.description}});
    }
    return functions;
}

// Loads its argument straight into the shared catalog and leaves the options unnamed, so
// --function-lib and --no-function-lib do not affect it. The document has the same keys when the
// load fails: the lists then show what the catalog holds at that point, with "ok" false, the
// reason in "error" and exit code 1.
int runFunclib(const ToolCommand &command, const QStringList &args, const ToolOptions &)
{
    if (!oneArgument(args))
        return usageError(command, QStringLiteral("funclib takes exactly one library file"));
    KeywordCatalog &catalog = KeywordCatalog::instance();
    QString error;
    // Kept as a statement of its own so that the load is finished before the lists below are read
    // from the catalog.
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

// Each row binds a name, its argument line and its help to one of the functions above. The help
// texts spell out JSON keys and exit codes by hand, so a change to what a function prints has to
// be repeated here.
std::vector<ToolCommand> scriptCommands()
{
    // FORMAT_HELP and EXIT_HELP expand to plain string literals that join with their neighbours
    // into one text, so no comma may stand between them and the lines around them.
    return {
        makeToolCommand(QStringLiteral("lex"), QStringLiteral("FILE"),
                        QStringLiteral("Splits one script file into tokens, with the keywords of the loaded function "
                                       "library.\n"
                                       "FILE: a script (.ys), a regular file.\n"
                                       "Output: {\"ok\": bool, \"error\": text, \"tokens\": [{\"kind\": number, "
                                       "\"text\", \"line\", \"column\"}]}; exit 1 when the file cannot be read or "
                                       "holds a character no token starts with."),
                        runLex),
        makeToolCommand(QStringLiteral("parse"), QStringLiteral("FILE"),
                        QStringLiteral("Parses one script file into its syntax tree.\n"
                                       "FILE: a script (.ys), a regular file.\n"
                                       "Output: {\"ok\": bool, \"error\": the first lexical or syntax error, "
                                       "\"program\": the tree (functions and statements with line and column) or "
                                       "null}; exit 1 on an error."),
                        runParse),
        makeToolCommand(QStringLiteral("expr"), QStringLiteral("TEXT"),
                        QStringLiteral("Builds the expression tree of one expression text, as the parser does inside a "
                                       "statement.\n"
                                       "TEXT: the expression itself, not a file.\n"
                                       "Output: {\"expression\": the tree}; always exit 0."),
                        runExpr),
        makeToolCommand(QStringLiteral("check-script"), QStringLiteral("[--format F] FILE..."),
                        QStringLiteral("Checks script files and lists every finding.\n"
                                       "FILE: a script (.ys), a regular file; several may be given.\n"
                                       FORMAT_HELP
                                       "Output: for one file with json, {\"ok\": bool, \"diagnostics\": [{\"line\", "
                                       "\"column\", \"endColumn\", \"severity\", \"code\", \"message\"}], \"file\", "
                                       "\"functionLib\", \"findings\": [{\"file\", \"line\", \"column\", "
                                       "\"severity\": \"error\" or \"warning\", \"code\", \"message\"}]} and "
                                       "\"error\" when the file cannot be read; several files: {\"ok\", "
                                       "\"functionLib\", \"results\", \"findings\"}.\n"
                                       EXIT_HELP),
                        runCheckScript),
        makeToolCommand(QStringLiteral("analyze"), QStringLiteral("[--format F] PROJECT.yslib..."),
                        QStringLiteral("Runs the import-cycle and duplicate-global analyses over the scripts a project "
                                       "registers.\n"
                                       "PROJECT.yslib: a project file, a regular file; several may be given.\n"
                                       FORMAT_HELP
                                       "Output: for one project with json, {\"importCycles\": R, \"duplicateGlobals\": R} "
                                       "with R = {\"ok\", \"errorCount\", \"warningCount\", \"diagnostics\"}, or "
                                       "null for both and \"error\" when the project cannot be read, with \"file\", "
                                       "\"functionLib\" and \"findings\"; an import cycle's finding names its "
                                       "scripts.\n"
                                       EXIT_HELP),
                        runAnalyze),
        makeToolCommand(QStringLiteral("funclib"), QStringLiteral("INI"),
                        QStringLiteral("Loads one function library file and prints what the catalog made of it.\n"
                                       "INI: a FunctionLib.ini, a regular file.\n"
                                       "Output: {\"ok\", \"error\", the keyword lists \"controlFlowKeywords\", "
                                       "\"snippetOnlyWords\", \"typeKeywords\", \"otherKeywords\", "
                                       "\"libraryNames\", \"pluginFunctions\", \"keywordKinds\": {word: kind}, "
                                       "\"functions\": [{\"id\", \"name\", \"paramCount\", \"params\": "
                                       "[{\"name\", \"kind\", \"options\"}], \"description\"}], "
                                       "\"functionNames\", \"functionIds\", \"functionSignatures\", "
                                       "\"functionIndex\": {lower-case name: position}}; exit 1 when the file cannot "
                                       "be read."),
                        runFunclib),
    };
}
