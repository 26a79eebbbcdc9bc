// Feeds arbitrary text to the lexer, the statement and expression parsers and the cross-script analyses.
#include "script/expressionbuilder.h"
#include "script/keywordcatalog.h"
#include "script/lexer.h"
#include "script/parser.h"
#include "script/scriptanalysis.h"
#include "script/syntaxjson.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// A project folder of two scripts that import each other; made once, with every keyword on.
struct Project
{
    QTemporaryDir folder;
    QString file;
    QJsonArray scripts;

    Project()
    {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        const QString library = folder.filePath(QStringLiteral("FunctionLib.ini"));
        writeFile(library, "[Highlight]\nother = function, include, import\n");
        KeywordCatalog::instance().loadFunctionLibrary(library);
        file = folder.filePath(QStringLiteral("fuzz.yslib"));
        scripts = QJsonArray{QJsonObject{{"path", "a.ys"}}, QJsonObject{{"path", "./b.ys"}}};
    }
};

Project &project()
{
    static Project instance;
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Project &fixture = project();
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const QString source = QString::fromUtf8(bytes);

    QString error;
    QByteArray json;
    QVector<ast::Token> tokens = ast::Lexer(source).tokenize(&error);
    if (error.isEmpty()) {
        const auto program = ast::Parser(std::move(tokens)).parseProgram(&error);
        if (program)
            json = QJsonDocument(ast::programToJson(*program)).toJson(QJsonDocument::Compact);
    }
    // Reading the script as the parse goes must give the same tree, or the same error.
    QString streamError;
    const auto streamed = ast::Parser::parseSource(source, &streamError);
    const QByteArray streamedJson =
        streamed ? QJsonDocument(ast::programToJson(*streamed)).toJson(QJsonDocument::Compact) : QByteArray();
    if (streamedJson != json || (json.isEmpty() && streamError != error))
        __builtin_trap();
    int line = 0;
    int column = 0;
    ast::extractErrorPosition(error, line, column);
    ast::friendlyParseMessage(error);

    ast::ScriptUnit unit(source);
    ast::parseScript(unit);

    const ast::Expression expression = ast::makeExpression(source, 1, 1);
    QJsonDocument(ast::expressionToJson(expression)).toJson(QJsonDocument::Compact);
    QString statementError;
    ast::Parser::classifySimpleStatement(source, 1, 1, &statementError);

    // Files are slow to write; a quarter of the inputs, chosen by their first byte, also go through
    // the analyses, as the two halves of a project's two scripts.
    if (size == 0 || (data[0] & 3) != 0)
        return 0;
    const int half = bytes.size() / 2;
    writeFile(fixture.folder.filePath(QStringLiteral("a.ys")), "import \"b.ys\";\n" + bytes.left(half));
    writeFile(fixture.folder.filePath(QStringLiteral("b.ys")), bytes.mid(half));
    ast::checkImportCycles(fixture.file, fixture.scripts);
    ast::checkDuplicateGlobals(fixture.file, fixture.scripts);
    return 0;
}
