/*
 * Checks script parsing, import collection, the cross-script checks and the parallel loop beneath
 * them by running small scripts through them and comparing exact results. Most tests are tables: a
 * _data slot fills the rows and the slot of the same name runs once per row. The project tests
 * write files to a temporary folder, build a JSON registry of paths and hand both to a check,
 * whose whole result is flattened to one string for the comparison. Other tests provoke failures
 * inside workers, feed very large scripts and vary the thread count. The keyword catalog is shared
 * by the whole process, so it is loaded before the first test and again after the test that adds a
 * function library.
 */
#include "scripttestsupport.h"

#include "script/parallelfor.h"
#include "script/scriptanalysis.h"
#include "script/scriptpass.h"
#include "script/syntaxtree.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>
#include <new>
#include <stdexcept>
#include <vector>

using namespace ast;

namespace {

using Files = QMap<QString, QByteArray>; // path below the project folder -> content

// Paths are stored exactly as given, so backslashes, "./" and repeated entries reach the checks
// unchanged. The id is the file name up to its first dot, so a path listed twice also repeats its
// id.
QJsonArray registrations(const QStringList &paths)
{
    QJsonArray scripts;
    for (const QString &path : paths)
        scripts.append(QJsonObject{{"id", QFileInfo(path).baseName()}, {"path", path}, {"role", "module"}});
    return scripts;
}

// A project folder with the given files; returns the project file path.
QString writeProject(const QTemporaryDir &folder, const Files &files)
{
    // The keys may contain subfolders such as "s/a.ys"; they are joined to the temporary folder,
    // which removes the files when it goes out of scope in the test.
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        TestSupport::writeFile(folder.filePath(it.key()), it.value());
    // Only the path is made up here, no project file is written: the checks get the registry as a
    // separate argument and take the folder for the script paths from this one.
    return folder.filePath(QStringLiteral("project.yslib"));
}

// Text scans that fail the way a worker can: out of memory, a library error, something not an exception.
QStringList scanThatRunsOutOfMemory(const QString &text)
{
    // Only a text holding the marker word fails, so a test can break one chosen script and let the
    // others through.
    if (text.contains(QLatin1String("explode")))
        throw std::bad_alloc();
    return {};
}

QStringList scanThatThrowsAnError(const QString &text)
{
    if (text.contains(QLatin1String("explode")))
        throw std::runtime_error("scan broke");
    return {};
}

QStringList scanThatThrowsSomethingElse(const QString &text)
{
    // An int does not derive from std::exception, so a handler for std::exception misses it and
    // only a catch-all can turn it into a finding.
    if (text.contains(QLatin1String("explode")))
        throw 42;
    return {};
}

// Flattens a result so that one comparison covers the flag, both counts and the number, order and
// content of the findings. A result without findings gives just "ok=1 errors=0 warnings=0". In the
// s field, 0 goes with errors and 1 with warnings.
QString describe(const ScriptAnalysisResult &result)
{
    QStringList parts{QStringLiteral("ok=%1 errors=%2 warnings=%3")
                          .arg(result.ok ? "1" : "0")
                          .arg(result.errorCount)
                          .arg(result.warningCount)};
    for (const Diagnostic &d : result.diagnostics) {
        // The message is filled in last on purpose. Each arg() call replaces the lowest numbered
        // marker left in the text, so a message with "a%2.ys" in it would be damaged by any later
        // call.
        parts << QStringLiteral("%1 %2:%3-%4 s%5 %6")
                     .arg(d.code)
                     .arg(d.line)
                     .arg(d.column)
                     .arg(d.endColumn)
                     .arg(d.severity)
                     .arg(d.message);
    }
    return parts.join(QLatin1String(" | "));
}

} // namespace

// QtTest finds the tests through the private slots and runs them in the order declared here. A
// slot ending in _data is not run as a test but fills the table for its namesake, so the two names
// must stay in step.
class TestScriptAnalysis : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls initTestCase once before the first test slot, so the tests below can count on
    // the keywords being loaded.
    void initTestCase() { ScriptTestSupport::loadAllKeywords(); }
    void friendlyMessages_data();
    void friendlyMessages();
    void errorPositions_data();
    void errorPositions();
    void parseScriptDiagnostics_data();
    void parseScriptDiagnostics();
    void absolutePaths_data();
    void absolutePaths();
    void imports_data();
    void imports();
    void importCycles_data();
    void importCycles();
    void duplicateGlobals_data();
    void duplicateGlobals();
    void emptyRegistry();
    void failedAnalysisIsAFinding_data();
    void failedAnalysisIsAFinding();
    void largeScriptsAreAnalysed_data();
    void largeScriptsAreAnalysed();
    void parallelForRunsEveryIndexOnce_data();
    void parallelForRunsEveryIndexOnce();
    void parallelForInsideABusyPool();
    void parallelForRunsMeanwhileOnTheCaller();
    void sameFindingsWithAnyNumberOfThreads();
    void demoProjectIsClean();
};

void TestScriptAnalysis::friendlyMessages_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("friendly");

    // A friendly text replaces the whole message, including its "(at line:column)" tail, so the
    // position can only be taken from the raw message. Messages without a friendly text come back
    // unchanged with the tail still in place.
    const QString whileText = QString::fromUtf8("while 语句不完整，应为 while(条件) { ... }");
    const QString switchText = QString::fromUtf8("switch 语句不完整，应为 switch(表达式) { ... }");
    const QString caseText = QString::fromUtf8("case/default 分支不完整，应为 case 值: 或 default:");
    const QString ifText = QString::fromUtf8("if 语句不完整，应为 if(条件) { ... }");
    const QString forText = QString::fromUtf8("for 语句不完整，应为 for(初始化; 条件; 更新) { ... }");
    QTest::newRow("after-while") << "expected '(' after while (at 1:7)" << whileText;
    QTest::newRow("while-condition") << "expected ')' after while condition (at 1:9)" << whileText;
    QTest::newRow("after-switch") << "expected '(' after switch (at 1:8)" << switchText;
    // The message fits two texts, the one for a missing '}' and the one for switch. The switch
    // text must win, so the order in which the patterns are tried matters.
    QTest::newRow("brace-after-switch-is-switch") << "expected '}' after switch (at 4:1)" << switchText;
    QTest::newRow("switch-expression") << "expected ')' after switch expression (at 1:9)" << switchText;
    QTest::newRow("in-switch") << "expected case or default in switch (at 2:2)" << switchText;
    QTest::newRow("after-case") << "expected ':' after case (at 3:2)" << caseText;
    QTest::newRow("after-default") << "expected ':' after default (at 1:22)" << caseText;
    QTest::newRow("after-if") << "expected '(' after if (at 1:4)" << ifText;
    QTest::newRow("if-condition") << "expected ')' after if condition (at 1:9)" << ifText;
    QTest::newRow("dangling-else") << "dangling else (at 2:1)" << ifText;
    // "after else if" does not contain "after if", so the if text does not apply and the message
    // comes back whole.
    QTest::newRow("else-if-stays-english") << "expected '(' after else if (at 1:19)" << "expected '(' after else if (at 1:19)";
    QTest::newRow("else-if-condition-stays-english")
        << "expected ')' after else if condition (at 1:21)" << "expected ')' after else if condition (at 1:21)";
    QTest::newRow("after-for") << "expected '(' after for (at 1:5)" << forText;
    // Here the for text wins over the one for a missing semicolon, whereas the import row further
    // down expects the semicolon text to win over the import one.
    QTest::newRow("semicolon-after-for-init-is-for") << "expected ';' after for init (at 1:15)" << forText;
    QTest::newRow("for-condition") << "expected ';' after for condition (at 1:22)" << forText;
    QTest::newRow("for-update") << "expected ')' after for update (at 1:26)" << forText;
    QTest::newRow("for-init-name") << "for init: expected variable name (at 2:6)" << forText;
    QTest::newRow("for-init-failed") << "for init parse failed (at 1:6)" << forText;
    // Only the init variant of "parse failed" is translated; the update variant passes through, so
    // a pattern as loose as "parse failed" would break this row.
    QTest::newRow("for-update-failed-stays-english")
        << "for update parse failed (at 1:20)" << "for update parse failed (at 1:20)";
    QTest::newRow("semicolon-after-import-is-semicolon") << "expected ';' after import (at 1:14)"
                                                         << QString::fromUtf8("此处缺少分号 ';'");
    QTest::newRow("closing-brace") << "expected '}' (at 2:6)" << QString::fromUtf8("缺少匹配的 '}'");
    QTest::newRow("opening-brace") << "expected '{' (at 1:1)" << QString::fromUtf8("缺少 '{' 或函数体/代码块");
    QTest::newRow("expected-include") << "expected include (at 1:3)" << QString::fromUtf8("#include 语法错误");
    QTest::newRow("include-path") << "expected '>' after include path (at 1:12)" << QString::fromUtf8("#include 语法错误");
    QTest::newRow("invalid-include") << "invalid include syntax (at 1:10)" << QString::fromUtf8("#include 语法错误");
    QTest::newRow("import-path") << "import requires string path (at 1:8)"
                                 << QString::fromUtf8("import 语法错误，应为 import \"相对路径.ys\";");
    QTest::newRow("unknown-character") << "Unknown character '&' at 1:7" << QString::fromUtf8("无法识别的字符");
    QTest::newRow("unterminated-string") << "Unterminated string at 3:1" << QString::fromUtf8("字符串字面量未闭合");
    // The words match apart from their capitals, which is enough to leave the message
    // untranslated.
    QTest::newRow("keys-are-case-sensitive") << "Expected ';' AFTER IF" << "Expected ';' AFTER IF";
    QTest::newRow("others-stay-as-they-are") << "empty statement (at 1:7)" << "empty statement (at 1:7)";
    QTest::newRow("nesting-limit-stays-english") << "statements nested too deeply (at 257:1)"
                                                 << "statements nested too deeply (at 257:1)";
    QTest::newRow("empty") << "" << "";
}

void TestScriptAnalysis::friendlyMessages()
{
    QFETCH(QString, message);
    QFETCH(QString, friendly);
    QCOMPARE(friendlyParseMessage(message), friendly);
}

void TestScriptAnalysis::errorPositions_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");

    QTest::newRow("parser-bracketed") << "expected '}' (at 12:34)" << true << 12 << 34;
    QTest::newRow("lexer-unbracketed") << "Unknown character '$' at 3:5" << true << 3 << 5;
    // With two positions in the text, the first one counts.
    QTest::newRow("first-of-two") << "a (at 1:2) b at 3:4" << true << 1 << 2;
    QTest::newRow("several-blanks") << "x at \t 7:8" << true << 7 << 8;
    // The "at" need not be a word of its own: the tail "at 5:6" of "flat 5:6" is accepted.
    QTest::newRow("word-ending-in-at") << "flat 5:6" << true << 5 << 6;
    // Rows without a match expect -1, the value the test presets, so a failed search must not
    // leave half a position behind. In "at 5:" the line number is there, yet it must not be
    // stored.
    QTest::newRow("no-position") << "" << false << -1 << -1;
    QTest::newRow("no-blank-after-at") << "at5:6" << false << -1 << -1;
    QTest::newRow("missing-column") << "at 5:" << false << -1 << -1;
}

void TestScriptAnalysis::errorPositions()
{
    QFETCH(QString, message);
    QFETCH(bool, found);
    QFETCH(int, line);
    QFETCH(int, column);
    // Preset to a value that no real position has, so the comparison also shows what the outputs
    // hold when nothing is found.
    int actualLine = -1;
    int actualColumn = -1;
    QCOMPARE(extractErrorPosition(message, actualLine, actualColumn), found);
    QCOMPARE(actualLine, line);
    QCOMPARE(actualColumn, column);
}

// The expected end column is the smaller of column + 1 and the length of the reported line. An
// error at the end of a line therefore ends before it starts: "x = 1" has 5 characters, the
// missing brace is noticed at column 6, and the result is 6-5.
void TestScriptAnalysis::parseScriptDiagnostics_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("result"); // code line:column-endColumn message, or "ok"

    QTest::newRow("clean") << "int a = 1\nfunction f() { return a }" << "ok";
    // The '$' is the fifth character of a 20-character line, so the end is 6 and covers just that
    // character.
    QTest::newRow("lexer-error-mid-line") << "a = 1\nb = 2\nc = $ + 1 + 22222222\n" << QString::fromUtf8("YS100 3:5-6 无法识别的字符");
    QTest::newRow("parser-error") << "while (a) {\nx = 1" << QString::fromUtf8("YS200 2:6-5 缺少匹配的 '}'");
    // The text ends with a line break, so the error falls on an empty second line: length 0 gives
    // the end column 0.
    QTest::newRow("end-of-file-on-empty-last-line") << "if (a) {\n" << QString::fromUtf8("YS200 2:1-0 缺少匹配的 '}'");
    QTest::newRow("stray-brace-has-no-position") << "x = 1\n}" << "YS200 1:1-2 ";
    QTest::newRow("english-message-kept") << ";" << "YS200 1:1-1 empty statement (at 1:1)";
    // The import statement is 13 characters long and its semicolon is missed at column 14, so the
    // end is cut back to 13.
    QTest::newRow("column-past-the-line-end") << "import \"a.ys\"" << QString::fromUtf8("YS200 1:14-13 此处缺少分号 ';'");
}

void TestScriptAnalysis::parseScriptDiagnostics()
{
    QFETCH(QString, source);
    QFETCH(QString, result);
    ScriptUnit unit(source);
    std::shared_ptr<Program> program;
    const bool ok = parseScript(unit, &program);
    QCOMPARE(ok, result == QLatin1String("ok"));
    // The program is handed out only on success; after an error the pointer stays null.
    QCOMPARE(bool(program), ok);
    if (ok) {
        QVERIFY(unit.diagnostics.isEmpty());
        QCOMPARE(unit.errorCount, 0);
        return;
    }
    // Each failing source yields exactly one finding, as parsing does not go on to collect further
    // errors.
    QCOMPARE(unit.diagnostics.size(), 1);
    QCOMPARE(unit.errorCount, 1);
    const Diagnostic &d = unit.diagnostics.first();
    QCOMPARE(d.severity, 0);
    // As in describe(), the message is inserted last so that a percent sign in it cannot be taken
    // for a marker.
    QCOMPARE(QStringLiteral("%1 %2:%3-%4 %5").arg(d.code).arg(d.line).arg(d.column).arg(d.endColumn).arg(d.message),
             result);
}

// The rule looks at the text alone and the expected values do not depend on the platform: a drive
// path counts as absolute and so does a leading slash, wherever the test runs.
void TestScriptAnalysis::absolutePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("absolute");

    QTest::newRow("empty") << "" << false;
    QTest::newRow("relative") << "lib/a.ys" << false;
    QTest::newRow("dot-relative") << "./a.ys" << false;
    QTest::newRow("parent-relative-backslashes") << "..\\other\\a.ys" << false;
    QTest::newRow("leading-slash") << "/opt/a.ys" << true;
    QTest::newRow("leading-backslash") << "\\\\server\\share\\a.ys" << true;
    QTest::newRow("drive-backslash") << "C:\\proj\\a.ys" << true;
    QTest::newRow("drive-slash") << "d:/proj/a.ys" << true;
    // "C:a.ys" is relative to the current folder of a drive, so a drive letter and colon are not
    // enough without a separator after them.
    QTest::newRow("drive-without-separator") << "C:a.ys" << false;
    // A colon and a slash are present here too, but more than one letter comes before them, so
    // this is no drive.
    QTest::newRow("url-like") << "file:/x.ys" << false;
}

void TestScriptAnalysis::absolutePaths()
{
    QFETCH(QString, path);
    QFETCH(bool, absolute);
    QCOMPARE(isAbsoluteScriptPath(path), absolute);
}

// Targets come out in source order, resolved against the folder of the importing script and with
// "./" and "//" cleaned away. None of the target files exist, so collecting them must not depend
// on that.
void TestScriptAnalysis::imports_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("targets"); // relative to the script's folder

    QTest::newRow("relative-and-dot-segments")
        << QByteArray("import \"b.ys\";\nimport \"./c.ys\";\nimport \"../up/d.ys\";\nimport \"x//y.ys\";")
        << QStringList{"b.ys", "c.ys", "../up/d.ys", "x/y.ys"};
    QTest::newRow("absolute-imports-ignored")
        << QByteArray("import \"/abs/a.ys\";\nimport \"C:\\\\p\\\\a.ys\";\nimport \"k.ys\";") << QStringList{"k.ys"};
    // Only statements at the top level of a script count; the imports inside the function and the
    // if block are left out.
    QTest::newRow("nested-imports-not-collected")
        << QByteArray("function f() {\nimport \"in.ys\";\n}\nif (a) {\nimport \"b.ys\";\n}\nimport \"top.ys\";")
        << QStringList{"top.ys"};
    QTest::newRow("includes-not-followed") << QByteArray("#include \"inc.ys\"\nimport \"i.ys\";") << QStringList{"i.ys"};
    QTest::newRow("no-extension-added") << QByteArray("import \"noext\";") << QStringList{"noext"};
    // After C++ unescaping, the first import holds one backslash and the second holds doubled
    // ones. Both must end up as single forward slashes, so "sub\b.ys" must not have its "\b" read
    // as an escape.
    QTest::newRow("backslash-separators")
        << QByteArray("import \"sub\\b.ys\";\nimport \"..\\\\up\\\\d.ys\";") << QStringList{"sub/b.ys", "../up/d.ys"};
    // The import on the first line is valid, yet the error after it discards it: a script that
    // does not parse contributes nothing at all.
    QTest::newRow("syntax-error-gives-none") << QByteArray("import \"b.ys\";\n;;") << QStringList{};
    QTest::newRow("lexer-error-gives-none") << QByteArray("import \"b.ys\";\n$") << QStringList{};
}

void TestScriptAnalysis::imports()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, targets);
    QTemporaryDir folder;
    // The script sits one folder below the project, which lets "../up/d.ys" show that paths start
    // from the script's folder and not from the project folder.
    const QString path = folder.filePath(QStringLiteral("scripts/a.ys"));
    QVERIFY(TestSupport::writeFile(path, script));
    QStringList expected;
    for (const QString &target : targets)
        expected << QDir::cleanPath(folder.filePath(QStringLiteral("scripts/") + target));
    QCOMPARE(collectImports(path, folder.path()), expected);
    // A file that cannot be read gives an empty list, the same answer as for a script without
    // imports.
    QCOMPARE(collectImports(folder.filePath(QStringLiteral("missing.ys")), folder.path()), QStringList());
}

void TestScriptAnalysis::importCycles_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<bool>("cycle");

    QTest::newRow("mutual-imports") << Files{{"a.ys", "import \"b.ys\";"}, {"b.ys", "import \"a.ys\";"}}
                                    << QStringList{"a.ys", "b.ys"} << true;
    QTest::newRow("self-import") << Files{{"a.ys", "import \"a.ys\";"}} << QStringList{"a.ys"} << true;
    QTest::newRow("chain-without-way-back")
        << Files{{"a.ys", "import \"b.ys\";"}, {"b.ys", "import \"c.ys\";"}, {"c.ys", "x = 1"}}
        << QStringList{"a.ys", "b.ys", "c.ys"} << false;
    // The script d.ys is reached along two paths, but no path leads back. Meeting a script a
    // second time is a cycle only while it is still on the current path.
    QTest::newRow("diamond") << Files{{"a.ys", "import \"b.ys\";\nimport \"c.ys\";"}, {"b.ys", "import \"d.ys\";"},
                                      {"c.ys", "import \"d.ys\";"}, {"d.ys", ""}}
                             << QStringList{"a.ys", "b.ys", "c.ys", "d.ys"} << false;
    QTest::newRow("long-cycle-in-subfolders")
        << Files{{"s/a.ys", "import \"../t/b.ys\";"}, {"t/b.ys", "import \"c.ys\";"}, {"t/c.ys", "import \"../s/a.ys\";"}}
        << QStringList{"s/a.ys", "t/b.ys", "t/c.ys"} << true;
    // The files do import each other, but b.ys is not registered, and only registered scripts take
    // part in the search.
    QTest::newRow("cycle-through-unregistered-script")
        << Files{{"a.ys", "import \"b.ys\";"}, {"b.ys", "import \"a.ys\";"}} << QStringList{"a.ys"} << false;
    QTest::newRow("import-of-missing-file") << Files{{"a.ys", "import \"gone.ys\";"}} << QStringList{"a.ys"} << false;
    QTest::newRow("leading-dot-finds-neighbour")
        << Files{{"a.ys", "import \"./b.ys\";"}, {"b.ys", "import \"a.ys\";"}} << QStringList{"a.ys", "b.ys"} << true;
    // Separators are unified both in the import text and in the registered path; without either,
    // the two spellings would not meet and the cycle would go unseen.
    QTest::newRow("backslash-separators")
        << Files{{"s/a.ys", "import \"..\\\\t\\\\b.ys\";"}, {"t/b.ys", "import \"..\\s\\a.ys\";"}}
        << QStringList{"s\\a.ys", "t\\b.ys"} << true;
    QTest::newRow("registered-with-dot-segment")
        << Files{{"a.ys", "import \"b.ys\";"}, {"b.ys", "import \"a.ys\";"}} << QStringList{"./a.ys", "b.ys"} << true;
    QTest::newRow("absolute-import-ignored")
        << Files{{"a.ys", "import \"/b.ys\";"}, {"b.ys", "import \"a.ys\";"}} << QStringList{"a.ys", "b.ys"} << false;
    // The stray else keeps b.ys from parsing, so its import back to a.ys is dropped and the loop
    // stays open.
    QTest::newRow("syntax-error-contributes-nothing")
        << Files{{"a.ys", "import \"b.ys\";"}, {"b.ys", "import \"a.ys\";\nelse"}} << QStringList{"a.ys", "b.ys"} << false;
    QTest::newRow("unreadable-script-skipped") << Files{{"a.ys", "import \"a.ys\";"}} << QStringList{"b.ys"} << false;
    // The script a.ys imports "B.ys", which is not registered. If paths were compared without
    // regard to case, this would be taken for b.ys and close a false cycle.
    QTest::newRow("case-sensitive-paths")
        << Files{{"a.ys", "import \"B.ys\";"}, {"b.ys", "import \"a.ys\";"}, {"B.ys", "y = 1"}}
        << QStringList{"a.ys", "b.ys"} << false;
    // There are two separate loops, a-b-a and c-c, but the result holds a single finding with one
    // error.
    QTest::newRow("two-cycles-one-finding")
        << Files{{"a.ys", "import \"b.ys\";"}, {"b.ys", "import \"a.ys\";"}, {"c.ys", "import \"c.ys\";"}}
        << QStringList{"a.ys", "b.ys", "c.ys"} << true;
    // Registering a script twice must not make it look like its own importer.
    QTest::newRow("registered-twice") << Files{{"a.ys", "import \"b.ys\";"}, {"b.ys", "x = 1"}}
                                      << QStringList{"a.ys", "a.ys", "b.ys"} << false;
}

void TestScriptAnalysis::importCycles()
{
    QFETCH(Files, files);
    QFETCH(QStringList, registered);
    QFETCH(bool, cycle);
    QTemporaryDir folder;
    const QString project = writeProject(folder, files);
    QJsonArray scripts = registrations(registered);
    // Elements that are not objects, or have no path, are passed over.
    scripts.append(42);
    // The odd entries are added to each row, so the rows without a cycle also show that such
    // entries cause neither a finding nor a failure.
    scripts.append(QJsonObject{{"id", "nopath"}});
    scripts.append(QJsonObject{{"path", ""}});
    const ScriptAnalysisResult result = checkImportCycles(project, scripts);
    QCOMPARE(describe(result), cycle ? QString::fromUtf8("ok=0 errors=1 warnings=0 | YS404 1:1-0 s0 检测到 import 循环依赖")
                                     : QStringLiteral("ok=1 errors=0 warnings=0"));
}

// A finding lists the places in registration order, and its own line is that of the first place,
// always at column 1. Places name the path as it was registered, without cleaning.
void TestScriptAnalysis::duplicateGlobals_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<QString>("result");

    const QString clean = QStringLiteral("ok=1 errors=0 warnings=0");
    QTest::newRow("two-scripts") << Files{{"a.ys", "global int count"}, {"b.ys", "x = 1\n\nglobal int count = 2"}}
                                 << QStringList{"a.ys", "b.ys"}
                                 << QString::fromUtf8("ok=0 errors=1 warnings=0 | YS408 1:1-0 s0 跨脚本 global 'count' 重复定义：a.ys:1, b.ys:3");
    QTest::newRow("backslash-registration") << Files{{"sub/a.ys", "global int n"}, {"b.ys", "global int n"}}
                                            << QStringList{"sub\\a.ys", "b.ys"}
                                            << QString::fromUtf8("ok=0 errors=1 warnings=0 | YS408 1:1-0 s0 跨脚本 global 'n' 重复定义：sub\\a.ys:1, b.ys:1");
    // The two declarations differ in type, float and string, and still clash, because only the
    // name is compared. As b.ys is registered first, it leads the list although a.ys sorts before
    // it.
    QTest::newRow("registration-order") << Files{{"a.ys", "\nglobal float v"}, {"b.ys", "global string v"}}
                                        << QStringList{"b.ys", "a.ys"}
                                        << QString::fromUtf8("ok=0 errors=1 warnings=0 | YS408 1:1-0 s0 跨脚本 global 'v' 重复定义：b.ys:1, a.ys:2");
    QTest::newRow("twice-in-one-script") << Files{{"a.ys", "global int n\nglobal int n"}} << QStringList{"a.ys"}
                                         << QString::fromUtf8("ok=0 errors=1 warnings=0 | YS408 1:1-0 s0 跨脚本 global 'n' 重复定义：a.ys:1, a.ys:2");
    // Unlike in the cycle check, a double registration does show up here: the script's global is
    // counted once per entry. The two blanks before the keyword do not move the reported column.
    QTest::newRow("registered-twice") << Files{{"sub/a.ys", "  global bool cam1_ok"}} << QStringList{"sub/a.ys", "sub/a.ys"}
                                      << QString::fromUtf8("ok=0 errors=1 warnings=0 | YS408 1:1-0 s0 跨脚本 global 'cam1_ok' 重复定义：sub/a.ys:1, sub/a.ys:1");
    // "%2" is also a marker for QString::arg(), so this row fails if a path is put into the
    // message before the last replacement is done.
    QTest::newRow("path-with-percent-kept") << Files{{"a%2.ys", "global int n"}, {"b.ys", "global int n"}}
                                            << QStringList{"a%2.ys", "b.ys"}
                                            << QString::fromUtf8("ok=0 errors=1 warnings=0 | YS408 1:1-0 s0 跨脚本 global 'n' 重复定义：a%2.ys:1, b.ys:1");
    // Several names come out in the order they are first declared, the same on every run.
    QTest::newRow("several-names-first-seen-order")
        << Files{{"a.ys", "global int zeta\nglobal int alpha\nglobal int mid"}, {"b.ys", "global int mid\nglobal int alpha\nglobal int zeta"}}
        << QStringList{"a.ys", "b.ys"}
        << QString::fromUtf8("ok=0 errors=3 warnings=0 | YS408 1:1-0 s0 跨脚本 global 'zeta' 重复定义：a.ys:1, b.ys:3"
                             " | YS408 2:1-0 s0 跨脚本 global 'alpha' 重复定义：a.ys:2, b.ys:2"
                             " | YS408 3:1-0 s0 跨脚本 global 'mid' 重复定义：a.ys:3, b.ys:1");
    QTest::newRow("inside-function-body") << Files{{"a.ys", "global int n"}, {"b.ys", "function f() {\nglobal int n\n}"}}
                                          << QStringList{"a.ys", "b.ys"} << clean;
    QTest::newRow("inside-block") << Files{{"a.ys", "global int n"}, {"b.ys", "if (a) {\nglobal int n\n}"}}
                                  << QStringList{"a.ys", "b.ys"} << clean;
    // In a.ys the name is declared as static and as a plain variable; neither counts, which leaves
    // b.ys with the only global.
    QTest::newRow("static-and-plain-not-collected") << Files{{"a.ys", "static int n\nint n"}, {"b.ys", "global int n"}}
                                                    << QStringList{"a.ys", "b.ys"} << clean;
    QTest::newRow("syntax-error-contributes-nothing") << Files{{"a.ys", "global int n"}, {"b.ys", "global int n\n;;"}}
                                                      << QStringList{"a.ys", "b.ys"} << clean;
    // On disk b.ys does repeat the global but is not registered, while the registered missing.ys
    // does not exist. The first is not read and the second is passed over.
    QTest::newRow("unregistered-script-not-read") << Files{{"a.ys", "global int n"}, {"b.ys", "global int n"}}
                                                  << QStringList{"a.ys", "missing.ys"} << clean;
    QTest::newRow("names-are-exact") << Files{{"a.ys", "global int Count"}, {"b.ys", "global int count"}}
                                     << QStringList{"a.ys", "b.ys"} << clean;
}

void TestScriptAnalysis::duplicateGlobals()
{
    QFETCH(Files, files);
    QFETCH(QStringList, registered);
    QFETCH(QString, result);
    QTemporaryDir folder;
    const QString project = writeProject(folder, files);
    QJsonArray scripts = registrations(registered);
    // A bare string is not a registry entry, even if it names a real script. Were it accepted,
    // a.ys would be read once more and its globals reported as duplicates.
    scripts.append(QJsonValue(QStringLiteral("a.ys")));
    QCOMPARE(describe(checkDuplicateGlobals(project, scripts)), result);
}

void TestScriptAnalysis::emptyRegistry()
{
    QTemporaryDir folder;
    const QString project = folder.filePath(QStringLiteral("p.yslib"));
    // The project file does not exist either, so an empty registry has to give a clean result
    // without it.
    QCOMPARE(describe(checkImportCycles(project, QJsonArray())), QStringLiteral("ok=1 errors=0 warnings=0"));
    QCOMPARE(describe(checkDuplicateGlobals(project, QJsonArray())), QStringLiteral("ok=1 errors=0 warnings=0"));
}

// Whatever a worker throws while one script is analysed becomes that script's finding; the others are
// still analysed, and nothing ends the process.
void TestScriptAnalysis::failedAnalysisIsAFinding_data()
{
    // The number is an index into the scans array of the test, so the rows and that array must
    // keep the same order.
    QTest::addColumn<int>("scan");
    QTest::addColumn<QString>("reason");

    QTest::newRow("out-of-memory") << 0 << "out of memory";
    QTest::newRow("library-error") << 1 << "scan broke";
    QTest::newRow("not-an-exception") << 2 << "unknown error";
}

void TestScriptAnalysis::failedAnalysisIsAFinding()
{
    QFETCH(int, scan);
    QFETCH(QString, reason);
    const ScriptTextScan scans[] = {scanThatRunsOutOfMemory, scanThatThrowsAnError, scanThatThrowsSomethingElse};
    QTemporaryDir folder;
    // The marker word stands in a script comment, so b.ys is valid in itself and fails only
    // through the scan, which sees the text with its comments. It would otherwise close a cycle
    // with a.ys and add a third place for the global.
    const QString project = writeProject(folder, {{"a.ys", "global int n\nimport \"b.ys\";"},
                                                  {"b.ys", "// explode\nglobal int n\nimport \"a.ys\";"},
                                                  {"c.ys", "global int n"}});
    // The facts keep one entry per registered script, in registration order, including the one
    // that failed; the indices below rely on this.
    const QVector<ScriptFacts> facts = readRegisteredScripts(project, registrations({"a.ys", "b.ys", "c.ys"}),
                                                             scans[scan]);
    QCOMPARE(facts.size(), 3);
    QVERIFY(facts.at(0).parsed && facts.at(2).parsed);
    QVERIFY(!facts.at(1).parsed);
    QCOMPARE(facts.at(1).failure, reason);
    // The broken script adds no import and no global, so no cycle is claimed through it.
    QCOMPARE(describe(importCyclesOf(facts)), QStringLiteral("ok=1 errors=0 warnings=0"));
    QCOMPARE(describe(duplicateGlobalsOf(facts)),
             QString::fromUtf8("ok=0 errors=1 warnings=0 | YS408 1:1-0 s0 跨脚本 global 'n' 重复定义：a.ys:1, c.ys:1"));
    // The two checks say nothing about the failed script, so a caller has to ask for the failures
    // separately.
    const QVector<Diagnostic> failures = analysisFailuresOf(facts);
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.first().severity, 0);
    QCOMPARE(failures.first().message, QStringLiteral("script analysis failed: b.ys (%1)").arg(reason));
}

// Scripts of 16 MB of dense lines, at the top or inside a function, are read to the end: the global
// and the import after them count. One statement too large to analyse is a warning that fails
// neither check (the runtime judges what it can load), and the script adds nothing to them.
void TestScriptAnalysis::largeScriptsAreAnalysed_data()
{
    // A row's text is its head, then its line repeated up to the wanted size, then a short ending
    // that completes the syntax.
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("tooLarge");

    QTest::newRow("assignments") << "" << "x=1\n" << false;
    QTest::newRow("function-body") << "function f() {\n" << "a++\n" << false;
    QTest::newRow("one-statement-too-large") << "x = " << "a+" << true;
}

void TestScriptAnalysis::largeScriptsAreAnalysed()
{
    QFETCH(QString, head);
    QFETCH(QString, line);
    QFETCH(bool, tooLarge);
    // At 16,000,000 characters a line of 4 gives 4,000,000 lines. The oversized row repeats "a+"
    // 12,000,000 times inside a single statement.
    const int size = (tooLarge ? 24 : 16) * 1000 * 1000;
    QString big = head + line.repeated(size / line.size());
    // The ending depends on the head: a last operand after the trailing plus, nothing for plain
    // assignments, or the brace that closes the function.
    big += tooLarge ? QStringLiteral("a\n") : head.isEmpty() ? QString() : QStringLiteral("}\n");
    const int globalLine = big.count(QLatin1Char('\n')) + 1;
    big += QStringLiteral("global int g\nimport \"b.ys\";\n");
    QTemporaryDir folder;
    const QString project = writeProject(folder, {{"a.ys", big.toUtf8()}, {"b.ys", "global int g\nimport \"a.ys\";"}});
    const ScriptSetChecks checks = checkScriptSet(project, registrations({"a.ys", "b.ys"}));
    if (tooLarge) {
        // This warning has no code, hence the two blanks after the bar. The size in it is that of
        // the whole script, 24,000,034 characters here, not of the one statement.
        const QString warning = QStringLiteral("ok=1 errors=0 warnings=1 |  1:1-0 s1 script not analysed: a.ys (script too "
                                               "large to analyse: %1 characters)")
                                    .arg(big.size());
        // Both results carry the same warning, and ok stays 1 because a warning does not count as
        // an error.
        QCOMPARE(describe(checks.importCycles), warning);
        QCOMPARE(describe(checks.duplicateGlobals), warning);
        return;
    }
    QCOMPARE(describe(checks.importCycles), QString::fromUtf8("ok=0 errors=1 warnings=0 | YS404 1:1-0 s0 检测到 import 循环依赖"));
    QCOMPARE(describe(checks.duplicateGlobals),
             QString::fromUtf8("ok=0 errors=1 warnings=0 | YS408 %1:1-0 s0 跨脚本 global 'g' 重复定义：a.ys:%1, b.ys:1")
                 .arg(globalLine));
}

void TestScriptAnalysis::parallelForRunsEveryIndexOnce_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("count");

    // With no indices the list of failures must come back empty too.
    QTest::newRow("nothing-to-do") << 4 << 0;
    QTest::newRow("one-thread") << 1 << 500;
    QTest::newRow("fewer-indices-than-threads") << 8 << 3;
    QTest::newRow("many-threads") << 8 << 5000;
}

void TestScriptAnalysis::parallelForRunsEveryIndexOnce()
{
    QFETCH(int, threads);
    QFETCH(int, count);
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    // Atomics can be neither copied nor moved, so the vector gets its final size at once; its
    // elements start at zero.
    std::vector<std::atomic<int>> runs(count);
    const QVector<QString> failures = parallelFor(
        count,
        [&](int i) {
            runs[i].fetch_add(1);
            // Indices 3, 10, 17 and so on throw. An exception must not stop the remaining indices,
            // and its text must land in the slot of its own index, while the other slots stay
            // empty. The row with 3 indices has none that throws.
            if (i % 7 == 3)
                throw std::runtime_error("index " + std::to_string(i));
        },
        &pool);
    QCOMPARE(failures.size(), count);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(runs[i].load(), 1);
        QCOMPARE(failures.at(i), i % 7 == 3 ? QStringLiteral("index %1").arg(i) : QString());
    }
}

// Called from a pool thread while the pool has no thread to spare, the caller does all the work itself.
void TestScriptAnalysis::parallelForInsideABusyPool()
{
    QThreadPool pool;
    // The outer task takes the only thread, so a helper started from inside it could not run until
    // that task ends. If the inner loop waited for one, neither would ever finish and the wait
    // below would hang.
    pool.setMaxThreadCount(1);
    std::atomic<int> done{0};
    QFuture<void> outer = QtConcurrent::run(&pool, [&] {
        parallelFor(100, [&](int) { done.fetch_add(1); }, &pool);
    });
    outer.waitForFinished();
    QCOMPARE(done.load(), 100);
}

// The caller's own step runs once, on the caller, beside the helpers; what it throws comes back only
// after every index is done, since the helpers may still use the caller's data until then.
void TestScriptAnalysis::parallelForRunsMeanwhileOnTheCaller()
{
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    std::atomic<int> done{0};
    int meanwhileRuns = 0;
    bool onCaller = false;
    const auto work = [&](int) {
        // The pause makes 200 indices at least 20 ms of work in total, so the helpers are likely
        // to be still busy while the caller's own step runs.
        QThread::usleep(100);
        done.fetch_add(1);
    };
    parallelFor(200, work, &pool, [&] {
        ++meanwhileRuns;
        // Here thread() is the thread the test object belongs to, the one calling parallelFor.
        // That is also why the plain int and bool need no atomics.
        onCaller = QThread::currentThread() == thread();
    });
    QCOMPARE(meanwhileRuns, 1);
    QVERIFY(onCaller);
    QCOMPARE(done.load(), 200);

    done = 0;
    bool thrown = false;
    try {
        parallelFor(200, work, &pool, [] { throw std::runtime_error("walk broke"); });
    } catch (const std::runtime_error &) {
        thrown = true;
    }
    QVERIFY(thrown);
    // Reaching 200 after the catch shows that the exception was held back until the loop had
    // finished; the work function uses the local counter by reference and must not outlive this
    // call.
    QCOMPARE(done.load(), 200);
}

// The findings come from facts merged in registration order, however many threads gathered them.
void TestScriptAnalysis::sameFindingsWithAnyNumberOfThreads()
{
    QTemporaryDir folder;
    Files files;
    QStringList registered;
    // The scripts form a ring of 60, each importing the next, with (59 + 1) % 60 = 0 closing it.
    // The names n0 to n8 repeat six or seven times and m occurs in all 60, which gives many
    // findings whose order could vary.
    for (int i = 0; i < 60; ++i) {
        const QString name = QStringLiteral("s%1.ys").arg(i);
        files.insert(name, QStringLiteral("import \"s%1.ys\";\nglobal int n%2\nglobal int m\n")
                               .arg((i + 1) % 60).arg(i % 9).toUtf8());
        registered << name;
    }
    const QString project = writeProject(folder, files);
    const QJsonArray scripts = registrations(registered);
    QStringList expected;
    for (int threads : {1, 3, 8}) {
        QThreadPool pool;
        pool.setMaxThreadCount(threads);
        // Passing null for the scan leaves out the text scan, so only imports and globals are
        // gathered.
        const QVector<ScriptFacts> facts = readRegisteredScripts(project, scripts, nullptr, &pool);
        const QStringList found{describe(importCyclesOf(facts)), describe(duplicateGlobalsOf(facts))};
        // Makes sure a finding is there to compare; otherwise equal but empty results would pass
        // as well.
        QVERIFY(found.first().contains(QLatin1String("YS404")));
        // The run with a single thread sets the reference that the runs with 3 and 8 threads must
        // match exactly.
        if (expected.isEmpty())
            expected = found;
        QCOMPARE(found, expected);
    }
}

void TestScriptAnalysis::demoProjectIsClean()
{
    // The test needs the environment variable to point at the source folder; when it is unset, the
    // value is empty and the paths would start at the root.
    const QString folder = qEnvironmentVariable("VANTREL_SOURCE_DIR") + QStringLiteral("/examples/projects/demo");
    // The function library goes into the shared catalog before any demo script is parsed.
    QVERIFY(KeywordCatalog::instance().loadFunctionLibrary(qEnvironmentVariable("VANTREL_SOURCE_DIR")
                                                           + QStringLiteral("/resources/config/FunctionLib.ini")));
    const QString project = folder + QStringLiteral("/demo.yslib");
    const QJsonDocument document = QJsonDocument::fromJson(TestSupport::readFile(project));
    const QJsonArray scripts = document.object().value(QStringLiteral("scripts")).toArray();
    QVERIFY(scripts.size() >= 2);
    bool imports = false;
    for (const QJsonValue &script : scripts) {
        const QString path = folder + QLatin1Char('/') + script.toObject().value(QStringLiteral("path")).toString();
        ScriptUnit unit(QString::fromUtf8(TestSupport::readFile(path)));
        QVERIFY2(parseScript(unit), qPrintable(path + ": " + (unit.diagnostics.isEmpty() ? QString() : unit.diagnostics.first().message)));
        // At least one script has to import something, or the clean result of the cycle check
        // below would say nothing.
        imports = imports || !collectImports(path, folder).isEmpty();
    }
    QVERIFY(imports);
    QCOMPARE(describe(checkImportCycles(project, scripts)), QStringLiteral("ok=1 errors=0 warnings=0"));
    QCOMPARE(describe(checkDuplicateGlobals(project, scripts)), QStringLiteral("ok=1 errors=0 warnings=0"));
    // Loads the keywords again because the catalog outlives this test and now also contains the
    // demo's function library.
    ScriptTestSupport::loadAllKeywords();
}

// The guiless variant creates a QCoreApplication, so no display is needed. The .moc include has to
// follow the class, since a Q_OBJECT class declared in a source file gets its meta object code
// that way.
QTEST_GUILESS_MAIN(TestScriptAnalysis)
#include "tst_scriptanalysis.moc"
