/*
 * Holds what the commands share: splitting arguments, reading files named by the user, loading the
 * function library, turning diagnostics into findings and printing results. Documents go to
 * standard output, while usage errors, library failures and progress go to standard error, so a
 * reader of the JSON does not meet them. The keyword catalog is shared state that loadCatalogFor
 * fills before scripts are read. A FindingsReport is built after that load, takes one addFile per
 * input and is printed once at the end, where the exit code is settled.
 */
#include "toolcommand.h"

#include "env/apppaths.h"
#include "fs/regularfile.h"
#include "fs/textfiles.h"
#include "script/keywordcatalog.h"
#include "script/lexer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <cstdio>
#include <vector>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

// Compact form plus one newline puts a document on a single line. QFile does not own the stdout
// handle it is opened on, so its destructor flushes the data and leaves stdout open for later
// output.
void printJson(const QJsonDocument &document)
{
    QFile out;
    out.open(stdout, QIODevice::WriteOnly);
    out.write(document.toJson(QJsonDocument::Compact));
    out.write("\n");
}

void printProgress(const QString &step)
{
#ifdef Q_OS_WIN
    static const bool terminal = _isatty(_fileno(stderr)) != 0;
#else
    static const bool terminal = isatty(fileno(stderr)) != 0;
#endif
    // The terminal test is kept in a static, so it is made on the first call and reused for the
    // rest of the process.
    if (!terminal)
        return;
    std::fprintf(stderr, "vantrel-tool: %s\n", step.toLocal8Bit().constData());
    std::fflush(stderr);
}

int printResult(const QJsonObject &object, bool clean)
{
    printJson(QJsonDocument(object));
    return clean ? ToolClean : ToolFindings;
}

ToolCommand makeToolCommand(const QString &name, const QString &usage, const QString &help, ToolCommandBody body)
{
    ToolCommand command{name, usage, help, {}};
    // The copy is taken while run is still empty, and the closure holds it by value: a reference
    // to the local command would dangle once this function returns. A body may use the name, usage
    // and help it is given, but must not call run on it.
    const ToolCommand described = command;
    command.run = [described, body](const QStringList &args, const ToolOptions &options) {
        return body(described, args, options);
    };
    return command;
}

// Stops at the first problem, so callers must look at problem before using the rest. Options match
// by their whole text: "--format=gcc" and a bare "--" are both unknown options, while "-x" counts
// as a positional value.
ParsedArgs parseArgs(const QStringList &args, const QStringList &valueOptions, const QStringList &flags)
{
    ParsedArgs parsed;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (valueOptions.contains(arg)) {
            if (i + 1 >= args.size()) {
                parsed.problem = QStringLiteral("%1 needs a value").arg(arg);
                return parsed;
            }
            // Takes the next argument as the value whatever it looks like, and moves the index
            // past it. For --format gcc a.ys the value is gcc and the loop goes on at a.ys.
            parsed.options.insert(arg, args.at(++i));
        } else if (flags.contains(arg)) {
            parsed.options.insert(arg, QString());
        } else if (arg.startsWith(QLatin1String("--"))) {
            parsed.problem = QStringLiteral("unknown option %1").arg(arg);
            return parsed;
        } else {
            parsed.positional << arg;
        }
    }
    return parsed;
}

int usageError(const ToolCommand &command, const QString &message)
{
    if (!message.isEmpty())
        std::fprintf(stderr, "vantrel-tool: %s\n", qPrintable(message));
    std::fprintf(stderr, "usage: vantrel-tool %s %s\n", qPrintable(command.name), qPrintable(command.usage));
    return ToolUsage;
}

// Failure returns a null string, which is what callers test for. The error pointer may be null
// here, and its target is left alone on success; readArgumentBytes, in contrast, needs a valid
// one.
QString readArgumentText(const QString &path, QString *error)
{
    // An empty name opens nothing that could block; QFile refuses it in its own words.
    const Result<QString> read = path.isEmpty() ? Fs::readTextFile(path) : Fs::readRegularTextFile(path);
    if (!read && error)
        *error = read.error();
    return read.valueOr(QString());
}

bool readArgumentBytes(const QString &path, QByteArray *bytes, QString *error)
{
    QFile file;
    if (path.isEmpty()) {
        // As in readArgumentText: the open fails, and QFile says why.
        file.open(QIODevice::ReadOnly);
        *error = file.errorString();
        return false;
    }
    const Result<void> opened = Fs::openRegularFile(file, path, QIODevice::ReadOnly);
    if (!opened) {
        *error = opened.error();
        return false;
    }
    *bytes = file.readAll();
    return true;
}

QJsonValue LoadedLibrary::json() const
{
    return path.isEmpty() ? QJsonValue() : QJsonValue(path);
}

LoadedLibrary loadCatalogFor(const ToolOptions &options)
{
    LoadedLibrary library;
    // Wins over a path given in the same call. The result is ok with an empty path, so the command
    // runs and reports a null library.
    if (options.noFunctionLib)
        return library;
    if (!options.functionLibPath.isEmpty()) {
        // A library asked for by name and not loaded would give a verdict without its keywords.
        library.ok = KeywordCatalog::instance().loadFunctionLibrary(options.functionLibPath, &library.error);
        if (library.ok)
            library.path = QFileInfo(options.functionLibPath).absoluteFilePath();
        return library;
    }
    // Runs before the path is asked for, because that path belongs to the installation found here.
    AppPaths::locateInstallation();
    const QString own = AppPaths::functionLibPath();
    // As the launcher: without its own library it runs on the built-in keyword lists.
    if (KeywordCatalog::instance().loadFunctionLibrary(own, &library.error))
        library.path = own;
    return library;
}

int libraryFailure(const LoadedLibrary &library)
{
    std::fprintf(stderr, "vantrel-tool: function library not loaded: %s\n", qPrintable(library.error));
    return ToolUsage;
}

// An absolute path is merely cleaned. Otherwise the folder comes from the project argument as
// typed: demo/main.yslib with sub/../a.ys gives demo/a.ys, and a bare main.yslib, whose folder is
// ".", gives a.ys.
QString joinToProjectFolder(const QString &projectArg, const QString &registered)
{
    const QString relative = QDir::fromNativeSeparators(registered);
    if (QDir::isAbsolutePath(relative))
        return QDir::cleanPath(relative);
    const QString folder = QFileInfo(projectArg).path();
    return QDir::cleanPath(folder == QLatin1String(".") ? relative : folder + QLatin1Char('/') + relative);
}

ToolFinding findingOfDiagnostic(const ast::Diagnostic &diagnostic, const QString &file)
{
    ToolFinding finding;
    finding.file = file;
    finding.line = diagnostic.line;
    finding.column = diagnostic.column;
    // Severity 0 is an error, and any other value becomes a warning.
    finding.severity = diagnostic.severity == 0 ? ToolFinding::Severity::Error : ToolFinding::Severity::Warning;
    finding.code = diagnostic.code;
    finding.message = diagnostic.message;
    return finding;
}

namespace {

// The innermost bracket still open where the tokens end, as "'(' at 7:15"; empty when all are closed
// or a closer does not match (the parser's own message says enough then).
QString unclosedBracket(const QString &source, int *lastLine)
{
    // Read in chunks, as the parser reads: a whole script's tokens at once would hold many times the
    // memory its parse was allowed.
    constexpr int kChunk = 4096;
    ast::Lexer lexer(source);
    std::vector<ast::Token> chunk(kChunk);
    struct Open
    {
        char bracket;
        int line;
        int column;
    };
    QVector<Open> open;
    *lastLine = 0;
    while (!lexer.finished() && !lexer.failed()) {
        const int count = lexer.readTokens(chunk.data(), kChunk);
        for (int i = 0; i < count; ++i) {
            const ast::Token &token = chunk[size_t(i)];
            // The end token is left out, so blank lines at the end of the text do not push
            // lastLine past the last real token.
            if (token.kind != ast::End)
                *lastLine = token.line;
            const char opener = token.kind == ast::LParen ? '(' : token.kind == ast::LBracket ? '[' : token.kind == ast::LBrace ? '{' : 0;
            // A closer is mapped to the opener it needs, to compare it with the top of the stack.
            // In f(a[1] the "]" removes the "[" and "(" remains; in f(a[1) the ")" meets "[" and
            // the search gives up.
            const char closer = token.kind == ast::RParen ? '(' : token.kind == ast::RBracket ? '[' : token.kind == ast::RBrace ? '{' : 0;
            if (opener) {
                open.append({opener, token.line, token.column});
            } else if (closer) {
                if (open.isEmpty() || open.last().bracket != closer)
                    return QString();
                open.removeLast();
            }
        }
        // Without this a read that yields no tokens, yet sets neither finished nor failed, would
        // loop forever.
        if (count == 0)
            break;
    }
    // An unplaceable character is the lexer's own finding (YS100), not an open bracket.
    if (lexer.failed() || open.isEmpty())
        return QString();
    return QStringLiteral("'%1' at %2:%3").arg(QLatin1Char(open.last().bracket)).arg(open.last().line).arg(open.last().column);
}

} // namespace

ToolFinding findingOfSyntaxDiagnostic(const ast::Diagnostic &diagnostic, const QString &file, const QString &source)
{
    ToolFinding finding = findingOfDiagnostic(diagnostic, file);
    // Other codes and warnings leave here, which also spares them a second pass of the lexer over
    // the source.
    if (diagnostic.code != QLatin1String("YS200") || diagnostic.severity != 0)
        return finding;
    int lastLine = 0;
    const QString opened = unclosedBracket(source, &lastLine);
    // Only an error past the last token is about a construct the text never closed.
    if (!opened.isEmpty() && diagnostic.line >= lastLine)
        finding.message += QStringLiteral(" (to close %1)").arg(opened);
    return finding;
}

FindingsReport::FindingsReport(ToolFormat format, const LoadedLibrary &library)
    : m_format(format), m_library(library.json())
{
}

void FindingsReport::addFile(const QString &file, QJsonObject document, const FindingList &findings, bool ioError)
{
    document.insert(QStringLiteral("file"), file);
    document.insert(QStringLiteral("findings"), findingsToJson(findings));
    // A document that already names its library keeps that value.
    if (!document.contains(QLatin1String("functionLib")))
        document.insert(QStringLiteral("functionLib"), m_library);
    m_documents.append(document);
    m_findings += findings;
    // Once set, the flag stays set for the whole report.
    m_ioError = m_ioError || ioError;
}

int FindingsReport::print() const
{
    QFile out;
    out.open(stdout, QIODevice::WriteOnly);
    switch (m_format) {
    case ToolFormat::Json:
        // One file prints its own document bare; several are wrapped in an object with all
        // findings repeated at the top. Callers parsing the JSON therefore see two shapes,
        // depending on the number of files.
        if (m_documents.size() == 1) {
            printJson(QJsonDocument(m_documents.first()));
        } else {
            QJsonArray results;
            for (const QJsonObject &document : m_documents)
                results.append(document);
            printJson(QJsonDocument(QJsonObject{{QStringLiteral("ok"), !hasErrors(m_findings) && !m_ioError},
                                                {QStringLiteral("functionLib"), m_library},
                                                {QStringLiteral("results"), results},
                                                {QStringLiteral("findings"), findingsToJson(m_findings)}}));
        }
        break;
    case ToolFormat::Gcc:
    case ToolFormat::GitHub:
        for (const ToolFinding &finding : m_findings) {
            const QString line = m_format == ToolFormat::Gcc ? findingToGcc(finding) : findingToGitHub(finding);
            out.write(line.toUtf8());
            out.write("\n");
        }
        break;
    case ToolFormat::Sarif:
        printJson(QJsonDocument(findingsToSarif(m_findings)));
        break;
    }
    out.flush();
    // An input failure outranks findings: one unreadable file gives 2 even when another file has
    // errors.
    if (m_ioError)
        return ToolUsage;
    return hasErrors(m_findings) ? ToolFindings : ToolClean;
}
