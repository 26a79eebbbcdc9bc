/*
 * Runs the built vantrel-tool as a child process and checks its exit code, the JSON on its
 * standard output and its messages on standard error. ToolRunner starts the process with home and
 * XDG folders of its own and hands back a Run. initTestCase has to come first, since it creates
 * the runner and the small library that many tests pass with --function-lib. The tests write their
 * scripts through script(), or build a project in a folder of their own, before they start the
 * tool. Token kinds, codes and messages are compared literally, so a change to them in the tool
 * has to be made here too.
 */
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

// The script commands of the developer tool, run as the separate program they are.
namespace {

struct Run
{
    // Stays -1 if the process did not start or did not end in time, and becomes -2 after a crash.
    // Neither can pass for the 0, 1 or 2 that the tables expect.
    int exitCode = -1;
    // An empty object if standard output is not a JSON object, which is how rows with usage errors
    // can expect an empty list of keys.
    QJsonObject json;
    QByteArray standardOutput;
    QByteArray standardError;
};

// The words after "other" turn into keywords: import is lexed as kind 24 with this library and as
// 2, the kind of a plain word, without one.
const char kLibrary[] = "[Highlight]\nother = function, include, import\n";

// Owns the temporary home that its child processes see. The folder is deleted with the runner, so
// the runner has to outlive each run it starts.
class ToolRunner
{
public:
    explicit ToolRunner(const QString &program) : m_program(program)
    {
        // Starting from the system environment keeps variables the child may need to load at all,
        // such as library search paths; the three inserts then replace any values inherited under
        // those names.
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("HOME"), m_home.path());
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    }

    // Blocks until the process ends, for at most 60 seconds. QProcess collects both output
    // channels while it waits, so a child that prints a lot does not stall on a full pipe. On a
    // timeout the result keeps its defaults, and the QProcess destructor kills the child.
    Run run(const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start(m_program, arguments);
        Run result;
        if (!process.waitForFinished(60000))
            return result;
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        // The tool writes text mode, which ends lines in CR LF on Windows; the tables compare LF lines.
        result.standardOutput = process.readAllStandardOutput().replace("\r\n", "\n");
        result.json = QJsonDocument::fromJson(result.standardOutput).object();
        result.standardError = process.readAllStandardError().replace("\r\n", "\n");
        return result;
    }

private:
    QString m_program;
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
};

// Reduces a lex result to its token kinds, such as "2 5 33 0", so that one comparison covers both
// number and order of the tokens. The closing 0 is the token for the end of the input. A result
// without tokens gives an empty string.
QString kinds(const QJsonObject &lexResult)
{
    QStringList parts;
    for (const QJsonValue &token : lexResult.value("tokens").toArray())
        parts << QString::number(token.toObject().value("kind").toInt());
    return parts.join(' ');
}

} // namespace

class TestScriptTool : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot once before the tests and runs none of them if it fails, so they can
    // use m_tool without checking it for null.
    void initTestCase();
    void exitCodesAndShapes_data();
    void exitCodesAndShapes();
    void lexOutput();
    void parseOutput();
    void exprOutput();
    void checkScriptOutput();
    void syntaxFindingNamesOpenBracket_data();
    void syntaxFindingNamesOpenBracket();
    void checkScriptOfLargeScripts_data();
    void checkScriptOfLargeScripts();
    void analyzeOutput();
    void analyzePassesOverUnreadableScripts_data();
    void analyzePassesOverUnreadableScripts();
    void funclibOutput();
    void libraryOptions();
    void help_data();
    void help();
    void everyCommandHasHelp();
    void specialFileArguments_data();
    void specialFileArguments();
    void defaultLibraryIsTheInstallationOne();

private:
    QString script(const QString &name, const QByteArray &text);

    QTemporaryDir m_folder;
    QString m_library;
    std::unique_ptr<ToolRunner> m_tool;
};

void TestScriptTool::initTestCase()
{
    QVERIFY(QFileInfo::exists(QStringLiteral(VANTREL_TOOL_PATH)));
    m_tool = std::make_unique<ToolRunner>(QStringLiteral(VANTREL_TOOL_PATH));
    m_library = m_folder.filePath(QStringLiteral("FunctionLib.ini"));
    QVERIFY(TestSupport::writeFile(m_library, kLibrary));
}

// Returns the path to pass to the tool. A second call with the same name replaces the file, and a
// _data slot builds all its rows before the first one runs, so the rows of one table need
// different names for different texts.
QString TestScriptTool::script(const QString &name, const QByteArray &text)
{
    const QString path = m_folder.filePath(name);
    TestSupport::writeFile(path, text);
    return path;
}

void TestScriptTool::exitCodesAndShapes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // QJsonObject::keys() returns the names sorted, so each list below has to be in alphabetical
    // order. The lists are complete: an added key fails the row just as a lost one does.
    QTest::addColumn<QStringList>("keys"); // of the JSON document; empty for usage errors

    const QString good = script("good.ys", "x = 1\n");
    const QString bad = script("bad.ys", "x = 1 & 2\n");
    const QString broken = script("broken.ys", "while (a) {\n");
    const QStringList lexKeys{"error", "ok", "tokens"};
    const QStringList parseKeys{"error", "ok", "program"};
    QTest::newRow("lex-clean") << QStringList{"lex", good} << 0 << lexKeys;
    QTest::newRow("lex-unknown-character") << QStringList{"lex", bad} << 1 << lexKeys;
    QTest::newRow("lex-missing-file") << QStringList{"lex", m_folder.filePath("none.ys")} << 1 << lexKeys;
    QTest::newRow("parse-clean") << QStringList{"parse", good} << 0 << parseKeys;
    QTest::newRow("parse-syntax-error") << QStringList{"parse", broken} << 1 << parseKeys;
    // An unfinished expression is still exit code 0, and the document has neither "ok" nor
    // "error"; expr shows how a text is read and passes no verdict on it.
    QTest::newRow("expr") << QStringList{"expr", "a +"} << 0 << QStringList{"expression"};
    // The commands that report findings also name the file, the library and the findings; a file that
    // cannot be read is an I/O error (2), as CI linters exit.
    const QStringList checkKeys{"diagnostics", "file", "findings", "functionLib", "ok"};
    const QStringList analyzeKeys{"duplicateGlobals", "error", "file", "findings", "functionLib", "importCycles"};
    QTest::newRow("check-script-clean") << QStringList{"check-script", good} << 0 << checkKeys;
    QTest::newRow("check-script-error") << QStringList{"check-script", broken} << 1 << checkKeys;
    QTest::newRow("check-script-missing-file")
        << QStringList{"check-script", m_folder.filePath("none.ys")} << 2
        << QStringList{"diagnostics", "error", "file", "findings", "functionLib", "ok"};
    // With more than one file the fields for a single file give way to a "results" list, and one
    // bad script is enough for exit code 1.
    QTest::newRow("check-script-two-files")
        << QStringList{"check-script", good, broken} << 1 << QStringList{"findings", "functionLib", "ok", "results"};
    QTest::newRow("analyze-missing-project")
        << QStringList{"analyze", m_folder.filePath("none.yslib")} << 2 << analyzeKeys;
    // The file can be read but is not a project, so this is 1, a fault in the contents, where the
    // missing project above is 2.
    QTest::newRow("analyze-not-json") << QStringList{"analyze", good} << 1 << analyzeKeys;
    QTest::newRow("check-script-unknown-format")
        << QStringList{"check-script", "--format", "xml", good} << 2 << QStringList{};
    // The test puts its own --function-lib in front, so this command line holds the option twice.
    // Exit code 2 shows that a good library named first does not hide the missing one named later.
    QTest::newRow("validate-library-missing")
        << QStringList{"--function-lib", m_folder.filePath("none.ini"), "validate", good} << 2 << QStringList{};
    // A failed load still prints the full set of keys, so a consumer can read them without first
    // looking at "ok".
    QTest::newRow("funclib-missing-file") << QStringList{"funclib", m_folder.filePath("none.ini")} << 1
                                          << QStringList{"controlFlowKeywords", "error", "functionIds", "functionIndex",
                                                         "functionNames", "functionSignatures", "functions",
                                                         "keywordKinds", "libraryNames", "ok", "otherKeywords",
                                                         "pluginFunctions", "snippetOnlyWords", "typeKeywords"};
    QTest::newRow("lex-without-file") << QStringList{"lex"} << 2 << QStringList{};
    QTest::newRow("parse-two-files") << QStringList{"parse", good, good} << 2 << QStringList{};
    QTest::newRow("expr-without-text") << QStringList{"expr"} << 2 << QStringList{};
    QTest::newRow("analyze-without-project") << QStringList{"analyze"} << 2 << QStringList{};
    QTest::newRow("funclib-without-file") << QStringList{"funclib"} << 2 << QStringList{};
    QTest::newRow("check-script-without-file") << QStringList{"check-script"} << 2 << QStringList{};
}

void TestScriptTool::exitCodesAndShapes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, keys);
    const Run run = m_tool->run(QStringList{"--function-lib", m_library} + arguments);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.json.keys(), keys);
    // Limited to rows where the command itself was misused, such as "lex" without a file, which
    // has to answer with the usage line of lex. The validate row begins with an option, not a
    // command name, and fails over its library, so it is left out.
    if (exitCode == 2 && keys.isEmpty() && arguments.first() != QLatin1String("--function-lib"))
        QVERIFY(run.standardError.contains("usage: vantrel-tool " + arguments.first().toUtf8()));
}

void TestScriptTool::lexOutput()
{
    // The kinds stand for: if, opening parenthesis, x, closing parenthesis, line end, y, equals
    // sign, string, end. The line end is a token of its own, with kind 1.
    const Run clean = m_tool->run({"--function-lib", m_library, "lex", script("lex.ys", "if (x)\n  y = \"s\"")});
    QCOMPARE(clean.json.value("ok").toBool(), true);
    QCOMPARE(clean.json.value("error").toString(), QString());
    QCOMPARE(kinds(clean.json), QStringLiteral("7 27 2 28 1 2 42 5 0"));
    // Lines and columns count from 1: after two spaces y is at column 3, the equals sign at 5 and
    // the string at 7. The text of a string token keeps its quotes.
    const QJsonObject string = clean.json.value("tokens").toArray().at(7).toObject();
    QCOMPARE(string, QJsonObject({{"kind", 5}, {"text", "\"s\""}, {"line", 2}, {"column", 7}}));

    // The "a" before the bad character is a good token, yet the list comes back empty: an error
    // discards what was read before it.
    const Run failed = m_tool->run({"--function-lib", m_library, "lex", script("lexbad.ys", "a\n  ~")});
    QCOMPARE(failed.json.value("ok").toBool(), false);
    QCOMPARE(failed.json.value("error").toString(), QStringLiteral("Unknown character '~' at 2:3"));
    QVERIFY(failed.json.value("tokens").toArray().isEmpty());
}

void TestScriptTool::parseOutput()
{
    const QString path = script("parse.ys", "function f(a) {\n  return a\n}\nif (x) y++\nelse { z = 2 }\n");
    const Run run = m_tool->run({"--function-lib", m_library, "parse", path});
    QCOMPARE(run.json.value("error").toString(), QString());
    const QJsonObject program = run.json.value("program").toObject();
    const QJsonObject function = program.value("functions").toArray().at(0).toObject();
    QCOMPARE(function.value("type").toString(), QStringLiteral("FunctionDecl"));
    // The parameter is written without a type, and "int" is what the parser fills in.
    QCOMPARE(function.value("paramTypes").toArray(), QJsonArray({"int"}));
    QCOMPARE(function.value("body").toObject().value("statements").toArray().at(0).toObject().value("type").toString(),
             QStringLiteral("Return"));
    const QJsonObject ifStatement = program.value("statements").toArray().at(0).toObject();
    QCOMPARE(ifStatement.value("type").toString(), QStringLiteral("If"));
    QCOMPARE(ifStatement.value("line").toInt(), 4);
    QCOMPARE(ifStatement.value("elseIfs").toArray(), QJsonArray());
    QCOMPARE(ifStatement.value("thenBlock").toObject().value("statements").toArray().at(0).toObject(),
             QJsonObject({{"type", "IncDec"}, {"line", 4}, {"column", 8}, {"name", "y"}, {"isIncrement", true},
                          {"isPrefix", false}}));
    const QJsonObject assign = ifStatement.value("elseBlock").toObject().value("statements").toArray().at(0).toObject();
    QCOMPARE(assign.value("target").toString(), QStringLiteral("z"));
    QCOMPARE(assign.value("value").toObject().value("root").toObject(),
             QJsonObject({{"kind", "Literal"}, {"line", 1}, {"column", 1}, {"value", "2"}, {"isString", false}}));

    // The first semicolon, at column 6, ends the assignment; the second, at column 7, ends nothing
    // and is the error. "program" has to be present with a null value, since isNull() is false for
    // a key that is absent.
    const Run failed = m_tool->run({"--function-lib", m_library, "parse", script("parsebad.ys", "x = 1;;")});
    QCOMPARE(failed.json.value("error").toString(), QStringLiteral("empty statement (at 1:7)"));
    QVERIFY(failed.json.value("program").isNull());
}

void TestScriptTool::exprOutput()
{
    // The outer spaces are dropped before columns are counted, which puts f at 1 and a at 3. The
    // blank after the comma stays in "args" as null, so the call keeps two argument places.
    const Run run = m_tool->run({"--no-function-lib", "expr", " f(a, ) "});
    QCOMPARE(run.json.value("expression").toObject(),
             QJsonObject({{"text", "f(a, )"}, {"line", 1}, {"column", 1},
                          {"root", QJsonObject({{"kind", "Call"}, {"line", 1}, {"column", 1}, {"callee", "f"},
                                                {"args", QJsonArray({QJsonObject({{"kind", "Identifier"}, {"line", 1},
                                                                                  {"column", 3}, {"name", "a"}}),
                                                                     QJsonValue()})}})}}));
    // Text that does not parse becomes one Raw node carrying all of it instead of an error, so the
    // caller loses nothing.
    const Run raw = m_tool->run({"--no-function-lib", "expr", "a $ b"});
    QCOMPARE(raw.json.value("expression").toObject().value("root").toObject(),
             QJsonObject({{"kind", "Raw"}, {"line", 1}, {"column", 1}, {"text", "a $ b"}}));
    // An empty text has no node at all: "root" is there, and null.
    const Run empty = m_tool->run({"--no-function-lib", "expr", ""});
    QVERIFY(empty.json.value("expression").toObject().value("root").isNull());
}

void TestScriptTool::checkScriptOutput()
{
    const Run run = m_tool->run({"--function-lib", m_library, "check-script", script("check.ys", "x = 1\n  else\n")});
    QCOMPARE(run.json.value("ok").toBool(), false);
    QCOMPARE(run.json.value("diagnostics").toArray(),
             QJsonArray({QJsonObject({{"line", 2}, {"column", 3}, {"endColumn", 4}, {"severity", 0}, {"code", "YS200"},
                                      {"message", QString::fromUtf8("if 语句不完整，应为 if(条件) { ... }")}})}));
}

void TestScriptTool::syntaxFindingNamesOpenBracket_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("where");  // file:line:col of the finding
    QTest::addColumn<QString>("opened"); // the suffix, or "" for none

    // Eleven lines that each end in a line feed put the end of the input at 12:1, where the
    // finding stands. The parenthesis at 7:9 is closed, so the one left open is the outer one at
    // 7:4.
    QTest::newRow("paren-left-open-in-an-11-line-file")
        << QByteArray("int a = 1\nint b = 2\nint c = 3\nint d = 4\nint e = 5\nint f = 6\nif (a > (b + c) {\n"
                      "  d = 1\n}\ne = 2\nf = 3\n")
        << ":12:1:" << " (to close '(' at 7:4)";
    // The two lines put the end at 3:1. In the first line the brace is the 14th character, after
    // the closed pair of parentheses.
    QTest::newRow("brace-left-open") << QByteArray("function f() {\n  a = 1\n") << ":3:1:" << " (to close '{' at 1:14)";
    // An error before the end is about what stands there, not about a construct left open.
    QTest::newRow("error-in-the-middle") << QByteArray("x = 1\n  else\nwhile (a) {\n") << ":2:3:" << "";
}

// Where the construct opened, as luac says it, beside the front end's own message.
void TestScriptTool::syntaxFindingNamesOpenBracket()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, where);
    QFETCH(QString, opened);
    // The row's tag goes into the file name, so tags in this table have to be usable as file
    // names.
    const QString file = script(QStringLiteral("open-%1.ys").arg(QLatin1String(QTest::currentDataTag())), text);
    const Run run = m_tool->run({"--function-lib", m_library, "check-script", "--format", "gcc", file});
    QCOMPARE(run.exitCode, 1);
    const QString line = QString::fromUtf8(run.standardOutput).trimmed();
    QVERIFY2(line.startsWith(file + where), qPrintable(line));
    QVERIFY2(line.endsWith(opened + QStringLiteral(" [YS200]")), qPrintable(line));
    // For a row without a suffix the check above asks just for the code at the end and would
    // accept any text before it, so the absence of the suffix is checked here.
    QCOMPARE(line.contains(QStringLiteral("to close")), !opened.isEmpty());
}

// check-script reads 16 MB of the densest lines to the end (the error after them is found); one
// statement too large to analyse is a warning, and the script is not failed for it.
void TestScriptTool::checkScriptOfLargeScripts_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("diagnostic"); // line:column-endColumn severity code message, or empty

    const int mb = 1000 * 1000;
    QTest::newRow("words-16-mb-then-an-error")
        << QByteArray() << QByteArray("a\n") << 16 * mb << QByteArray("else\n") << 1
        << QString::fromUtf8("8000001:1-2 0 YS200 if 语句不完整，应为 if(条件) { ... }");
    QTest::newRow("one-statement-of-24-mb") << QByteArray("x = ") << QByteArray("a+") << 24 * mb << QByteArray("a\n")
                                            << 0 << QStringLiteral("1:1-2 1 YS200 script too large to analyse: %1 characters");
}

void TestScriptTool::checkScriptOfLargeScripts()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, line);
    QFETCH(int, size);
    QFETCH(QByteArray, tail);
    QFETCH(int, exitCode);
    QFETCH(QString, diagnostic);
    // The text is built here and not in the table, so the table holds short pieces and not
    // megabytes. The size covers the repeated part alone: the second row comes to 4 + 24,000,000 +
    // 2 = 24,000,006 characters.
    const QByteArray text = head + line.repeated(size / line.size()) + tail;
    const Run run = m_tool->run({"--function-lib", m_library, "check-script", script("large.ys", text)});
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.json.value("ok").toBool(), exitCode == 0);
    const QJsonArray diagnostics = run.json.value("diagnostics").toArray();
    QStringList described;
    for (const QJsonValue &value : diagnostics) {
        const QJsonObject d = value.toObject();
        // Code and message go through one call of arg(), which fills both places in a single pass,
        // so a percent sign in either is not taken for a marker.
        described << QStringLiteral("%1:%2-%3 %4 %5 %6")
                         .arg(d.value("line").toInt())
                         .arg(d.value("column").toInt())
                         .arg(d.value("endColumn").toInt())
                         .arg(d.value("severity").toInt())
                         .arg(d.value("code").toString(), d.value("message").toString());
    }
    // Fills the length into the one expected message that quotes it. The texts are plain ASCII, so
    // the byte count equals the character count the tool reports.
    const QString expected = diagnostic.contains(QLatin1String("%1")) ? diagnostic.arg(text.size()) : diagnostic;
    QCOMPARE(described, diagnostic.isEmpty() ? QStringList() : QStringList{expected});
}

void TestScriptTool::analyzeOutput()
{
    QTemporaryDir project;
    TestSupport::writeFile(project.filePath("a.ys"), "import \"b.ys\";\nglobal int cam1_n\n");
    TestSupport::writeFile(project.filePath("b.ys"), "import \"a.ys\";\nglobal int cam1_n\n");
    const QByteArray yslib = R"({"scripts": [{"id": "a", "path": "a.ys", "role": "main"},
                                             {"id": "b", "path": "b.ys", "role": "sub"}]})";
    TestSupport::writeFile(project.filePath("p.yslib"), yslib);
    const Run run = m_tool->run({"--function-lib", m_library, "analyze", project.filePath("p.yslib")});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.json.value("importCycles").toObject(),
             QJsonObject({{"ok", false}, {"errorCount", 1}, {"warningCount", 0},
                          {"diagnostics", QJsonArray({QJsonObject({{"line", 1}, {"column", 1}, {"endColumn", 0},
                                                                   {"severity", 0}, {"code", "YS404"},
                                                                   {"message", QString::fromUtf8("检测到 import 循环依赖")}})})}}));
    const QJsonObject globals = run.json.value("duplicateGlobals").toObject();
    QCOMPARE(globals.value("errorCount").toInt(), 1);
    QCOMPARE(globals.value("diagnostics").toArray().at(0).toObject().value("message").toString(),
             QString::fromUtf8("跨脚本 global 'cam1_n' 重复定义：a.ys:2, b.ys:2"));

    // The path of the tool is compiled in, but this folder is read from the environment when the
    // test runs. With the variable unset the path would begin at /examples, so a run by hand has
    // to set it.
    const QString demo = qEnvironmentVariable("VANTREL_SOURCE_DIR") + "/examples/projects/demo/demo.yslib";
    const Run clean = m_tool->run({"--function-lib", m_library, "analyze", demo});
    QCOMPARE(clean.exitCode, 0);
    QCOMPARE(clean.json.value("importCycles").toObject().value("ok").toBool(), true);
    QCOMPARE(clean.json.value("duplicateGlobals").toObject().value("ok").toBool(), true);
}

void TestScriptTool::analyzePassesOverUnreadableScripts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("registered"); // the path of the unreadable script in the project file

    QTest::newRow("missing") << "missing" << "gone.ys";
    QTest::newRow("folder") << "folder" << "sub/f.ys";
#ifdef Q_OS_UNIX
    QTest::newRow("fifo") << "fifo" << "sub/f.ys";
    // The pipe itself is made at sub/f.ys. Where the tool turns the backslash into a slash the
    // path leads to that pipe, so the test for a regular file has to look at the converted path.
    QTest::newRow("fifo-backslash-path") << "fifo" << "sub\\f.ys";
#endif
}

// A registered script that cannot be read adds nothing to either analysis (the validator reports
// it); the others are still analysed, and a pipe nobody writes to is never opened.
void TestScriptTool::analyzePassesOverUnreadableScripts()
{
    QFETCH(QString, kind);
    QFETCH(QString, registered);

    QTemporaryDir project;
    TestSupport::writeFile(project.filePath("a.ys"), "global int n\n");
    TestSupport::writeFile(project.filePath("b.ys"), "global int n\n");
    QVERIFY(QDir().mkpath(project.filePath("sub")));
    const QString special = project.filePath("sub/f.ys");
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(special));
    } else if (kind == QLatin1String("fifo")) {
#ifdef Q_OS_UNIX
        QCOMPARE(::mkfifo(QFile::encodeName(special).constData(), 0600), 0);
#endif
    }
    // The unreadable script stands between the two good ones. An analysis that stopped at it would
    // not reach b.ys and would miss the duplicate of n.
    const QJsonArray scripts{QJsonObject{{"path", "a.ys"}}, QJsonObject{{"path", registered}},
                             QJsonObject{{"path", "b.ys"}}};
    TestSupport::writeFile(project.filePath("p.yslib"), QJsonDocument(QJsonObject{{"scripts", scripts}}).toJson());

    const Run run = m_tool->run({"--function-lib", m_library, "analyze", project.filePath("p.yslib")});
    // The duplicate global accounts for this 1; the unreadable script does not raise it to the 2
    // that an unreadable project gives. Had the tool blocked on the pipe, the runner would time
    // out and leave -1.
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.json.value("importCycles").toObject(),
             QJsonObject({{"ok", true}, {"errorCount", 0}, {"warningCount", 0}, {"diagnostics", QJsonArray()}}));
    const QJsonObject globals = run.json.value("duplicateGlobals").toObject();
    QCOMPARE(globals.value("errorCount").toInt(), 1);
    QCOMPARE(globals.value("diagnostics").toArray().size(), 1);
    QCOMPARE(globals.value("diagnostics").toArray().at(0).toObject().value("message").toString(),
             QString::fromUtf8("跨脚本 global 'n' 重复定义：a.ys:1, b.ys:1"));
}

void TestScriptTool::funclibOutput()
{
    // A function line holds id, name, parameter count, then that many parameters, then the
    // description. "text#S#a#b" is a parameter named text of kind 2 with the options a and b. With
    // a count of 0, as for beep, the description follows at once.
    const QString path = script("lib.ini", "[Highlight]\nother = import\n10,print,1,text#S#a#b,Prints a text\n11,beep,0,Beeps\n");
    const Run run = m_tool->run({"--no-function-lib", "funclib", path});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.json.value("ok").toBool(), true);
    QCOMPARE(run.json.value("otherKeywords").toArray(), QJsonArray({"import"}));
    QCOMPARE(run.json.value("keywordKinds").toObject().value("import").toInt(), 24);
    // This library lists import alone, so "function" must not show up as a keyword, although the
    // library used by the other tests does list it.
    QVERIFY(!run.json.value("keywordKinds").toObject().contains("function"));
    // The spaces inside the parentheses are part of the expected form, and a function without
    // parameters is its bare name. The index below gives each function's position in these lists.
    QCOMPARE(run.json.value("functionSignatures").toArray(), QJsonArray({"print( text  );", "beep"}));
    QCOMPARE(run.json.value("functionIndex").toObject(), QJsonObject({{"print", 0}, {"beep", 1}}));
    QCOMPARE(run.json.value("functionIds").toArray(), QJsonArray({"10", "11"}));
    QCOMPARE(run.json.value("functions").toArray().at(0).toObject(),
             QJsonObject({{"id", 10}, {"name", "print"}, {"paramCount", 1}, {"description", "Prints a text"},
                          {"params", QJsonArray({QJsonObject({{"name", "text"}, {"kind", 2},
                                                              {"options", QJsonArray({"a", "b"})}})})}}));

    const Run missing = m_tool->run({"--no-function-lib", "funclib", m_folder.filePath("none.ini")});
    QCOMPARE(missing.json.value("ok").toBool(), false);
    QVERIFY(!missing.json.value("error").toString().isEmpty());
}

void TestScriptTool::libraryOptions()
{
    // One script is lexed with and without the library. The first token alone changes, from 24 to
    // 2, so the difference comes from the library and not from the source.
    const QString path = script("opts.ys", "import \"x.ys\";");
    QCOMPARE(kinds(m_tool->run({"--function-lib", m_library, "lex", path}).json), QStringLiteral("24 5 33 0"));
    QCOMPARE(kinds(m_tool->run({"--no-function-lib", "lex", path}).json), QStringLiteral("2 5 33 0"));
    const Run unknown = m_tool->run({"--bogus", "lex", path});
    QCOMPARE(unknown.exitCode, 2);
}

void TestScriptTool::help_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("firstLine"); // of standard output for exit 0, of standard error otherwise

    const QString overview = QStringLiteral("usage: vantrel-tool [--function-lib INI | --no-function-lib] COMMAND [ARGS]");
    QTest::newRow("long-option") << QStringList{"--help"} << 0 << overview;
    QTest::newRow("short-option") << QStringList{"-h"} << 0 << overview;
    QTest::newRow("help-word") << QStringList{"help"} << 0 << overview;
    QTest::newRow("after-library-option") << QStringList{"--no-function-lib", "--help"} << 0 << overview;
    QTest::newRow("help-command") << QStringList{"help", "funclib"} << 0 << "usage: vantrel-tool funclib INI";
    QTest::newRow("option-help-command") << QStringList{"--help", "precheck"} << 0
                                         << "usage: vantrel-tool precheck [--format F] [--strict] [--skip-core-plugin] "
                                            "[--plugins-dir DIR] PROJECT.yslib...";
    QTest::newRow("command-then-help") << QStringList{"analyze", "--help"} << 0
                                       << "usage: vantrel-tool analyze [--format F] PROJECT.yslib...";
    QTest::newRow("help-unknown-command") << QStringList{"help", "nosuch"} << 2
                                          << "vantrel-tool: unknown command nosuch";
    QTest::newRow("help-two-words") << QStringList{"help", "lex", "parse"} << 2
                                    << "vantrel-tool: help takes one command name";
    QTest::newRow("unknown-option") << QStringList{"--bogus"} << 2 << "vantrel-tool: unknown option --bogus";
    // The same usage line as for --help, but on standard error and with exit code 2, because
    // running the tool without a command is misuse.
    QTest::newRow("nothing") << QStringList{} << 2 << overview;
}

void TestScriptTool::help()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, firstLine);

    // No library option is put in front here, unlike in most other tests: these rows are about
    // what the tool does with its very first arguments.
    const Run run = m_tool->run(arguments);
    QCOMPARE(run.exitCode, exitCode);
    const QByteArray shown = exitCode == 0 ? run.standardOutput : run.standardError;
    QCOMPARE(QString::fromUtf8(shown).section(QLatin1Char('\n'), 0, 0), firstLine);
    if (exitCode == 0)
        QVERIFY(run.standardError.isEmpty());
}

// Every command in the overview describes its arguments and its output.
void TestScriptTool::everyCommandHasHelp()
{
    const Run overview = m_tool->run({"--help"});
    // Takes the first word of each line after the heading that begins with two spaces. A
    // description continued on an indented line would be read as a command name, so the tool has
    // to keep each command to one line.
    const QByteArray list = overview.standardOutput.mid(overview.standardOutput.indexOf("Commands:\n"));
    QStringList names;
    for (const QByteArray &line : list.split('\n')) {
        if (line.startsWith("  "))
            names << QString::fromUtf8(line.trimmed()).section(QLatin1Char(' '), 0, 0);
    }
    // Without this check an overview that lost its list would give no names, and the loop below
    // would pass without testing anything.
    QVERIFY(names.contains("funclib") && names.contains("validate") && names.contains("get"));
    for (const QString &name : qAsConst(names)) {
        const Run run = m_tool->run({"help", name});
        QCOMPARE(run.exitCode, 0);
        const QStringList lines = QString::fromUtf8(run.standardOutput).split(QLatin1Char('\n'));
        QVERIFY2(lines.size() > 3 && lines.at(0).startsWith("usage: vantrel-tool " + name), qPrintable(name));
        QVERIFY2(run.standardOutput.contains("Output:"), qPrintable(name));
    }
}

void TestScriptTool::specialFileArguments_data()
{
    QTest::addColumn<QStringList>("arguments"); // "{special}" stands for the folder or pipe
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");

    // The folder or pipe is made afresh for each row when the test runs, so its path is not known
    // yet and the table holds a marker in its place.
    const QString special = QStringLiteral("{special}");
    QList<QStringList> commands;
    for (const char *command : {"lex", "parse", "check-script", "analyze", "funclib", "canonical", "verify-manifest",
                                "target-version"})
        commands << QStringList{command, special};
    // Key and manifest are both the special path, so the command has to refuse whichever of them
    // it reads first.
    commands << QStringList{"sign-manifest", "--key", special, special, m_folder.filePath("out.json")};
    for (const char *kind : {"folder", "fifo"}) {
#ifndef Q_OS_UNIX
        if (QLatin1String(kind) == QLatin1String("fifo"))
            continue;
#endif
        // The commands that report findings say that a file cannot be read with 2, as CI linters do.
        for (const QStringList &arguments : qAsConst(commands)) {
            const bool findingCommand = arguments.first() == QLatin1String("check-script")
                || arguments.first() == QLatin1String("analyze");
            QTest::addRow("%s-%s", qPrintable(arguments.first()), kind) << arguments << kind << (findingCommand ? 2 : 1);
        }
        // A library asked for by name and not loaded would give a verdict without its keywords.
        QTest::addRow("function-lib-option-%s", kind)
            << QStringList{"--function-lib", special, "expr", "a"} << kind << 2;
    }
}

// A pipe nobody writes to would block the reader forever; the tool refuses it before opening it.
void TestScriptTool::specialFileArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, kind);
    QFETCH(int, exitCode);

    // A folder for each row, because rows make either a directory or a pipe under the same name.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("special"));
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else {
#ifdef Q_OS_UNIX
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
    }
    arguments.replaceInStrings(QStringLiteral("{special}"), path);
    // Has to be worked out before the library is added, since after that each command line begins
    // with --function-lib. The row that tests the option gets no second library, which leaves the
    // special path as the one the tool must refuse.
    const bool libraryOption = arguments.first() == QLatin1String("--function-lib");
    if (!libraryOption)
        arguments = QStringList{"--function-lib", m_library} + arguments;

    const Run run = m_tool->run(arguments);
    QCOMPARE(run.exitCode, exitCode);
    // A library that cannot be loaded stops the tool before the command runs, so the reason is on
    // standard error; a command reports its own file on standard output.
    const QByteArray said = libraryOption ? run.standardError : run.standardOutput;
    QVERIFY2(said.contains("not a regular file"), said.constData());
}

// Runs a copy of the tool from a folder laid out like an installation and without a library
// option, to show that it finds the library relative to its own place and not to the build.
void TestScriptTool::defaultLibraryIsTheInstallationOne()
{
    // An installation of its own: the tool in bin/, a root marker and the shipped library path.
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath("bin")) && QDir().mkpath(root.filePath("src")));
    const QString tool = root.filePath("bin/vantrel-tool");
    QVERIFY(QFile::copy(QStringLiteral(VANTREL_TOOL_PATH), tool));
    QVERIFY(TestSupport::writeFile(root.filePath("resources/config/FunctionLib.ini"),
                                   "[ControlFlow]\nkeywords = while\n[Highlight]\ntype =\nother =\n"));
    // The temporary runner, and with it the home folder of the child, lives to the end of this
    // statement, which is long enough because run() returns after the process has ended.
    const Run run = ToolRunner(tool).run({"lex", script("default.ys", "if while int")});
    QCOMPARE(run.exitCode, 0);
    // Only "while" is a keyword here, with kind 10. This library has a ControlFlow section without
    // "if" and an empty type list, so "if" and "int" are plain words of kind 2. With kLibrary,
    // which has no such section, "if" is 7, so the result shows which library was loaded.
    QCOMPARE(kinds(run.json), QStringLiteral("2 10 2 0"));
}

// Creates a main with a QCoreApplication, so no display is needed. The include after it brings in
// the moc output, which Q_OBJECT needs for a class defined in a source file.
QTEST_GUILESS_MAIN(TestScriptTool)
#include "tst_scripttool.moc"
