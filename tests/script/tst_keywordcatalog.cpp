/*
 * Checks how the keyword catalog reads a library: which words get a token kind, what the category
 * lists hold, and how function lines become records, signatures and index entries. Most tests
 * write a small library through loadLibraryText, then read the one shared catalog back as text and
 * compare it with a table row. Because that catalog outlives each test, a test loads its own
 * library before it checks, except the first, which needs the untouched state.
 */
#include "scripttestsupport.h"

#include "script/keywordcatalog.h"
#include "script/token.h"

#include <QtTest>

using ScriptTestSupport::loadLibraryText;

namespace {

// QHash has no fixed order, so the entries are sorted to make the text comparable. The expected
// strings must therefore be in sorted order too.
QString kindsText()
{
    QStringList entries;
    const QHash<QString, int> &kinds = KeywordCatalog::instance().keywordKinds();
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        entries << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
    entries.sort();
    return entries.join(QLatin1Char(' '));
}

// Writes a parameter as name, kind number and options, so "text#S#a#b" reads back as "text#2#a#b".
QString paramsText(const FunctionRecord &record)
{
    QStringList params;
    for (const FunctionParameter &parameter : record.params) {
        QString text = QStringLiteral("%1#%2").arg(parameter.name).arg(parameter.kind);
        for (const QString &option : parameter.options)
            text += QLatin1Char('#') + option;
        params << text;
    }
    return params.join(QLatin1Char(','));
}

// The kinds that result when a library names no lists of its own. import is missing, as the
// built-in lists don't contain it.
const char kBuiltInKinds[] = "bool=17 break=14 case=12 char=20 continue=15 default=13 else=8 float=18 for=9 "
                             "function=25 global=22 if=7 include=23 int=16 return=26 static=21 string=19 "
                             "switch=11 while=10";
// The same table with import=24 added, which a library gets only by listing that word.
const char kAllKinds[] = "bool=17 break=14 case=12 char=20 continue=15 default=13 else=8 float=18 for=9 "
                         "function=25 global=22 if=7 import=24 include=23 int=16 return=26 static=21 string=19 "
                         "switch=11 while=10";

} // namespace

// Qt Test runs the private slots in the order they are declared, and runs a test once for every
// row its _data function adds.
class TestKeywordCatalog : public QObject
{
    Q_OBJECT

private slots:
    // Must stay first: it sees the catalog before anything was loaded.
    void emptyBeforeAnyLoad();
    void keywordKinds_data();
    void keywordKinds();
    void categoryLists_data();
    void categoryLists();
    void failedLoadKeepsPreviousKinds();
    void functionLines_data();
    void functionLines();
    void indexTakesTheLastSpelling();
    void legacyEncodedFile();
    void shippedLibrary();
};

// Covers the state before any load and after a first load that fails: no word has a kind in either
// case, so the built-in keywords need a successful load.
void TestKeywordCatalog::emptyBeforeAnyLoad()
{
    KeywordCatalog &catalog = KeywordCatalog::instance();
    QVERIFY(!catalog.keywordKind(u"if").found);
    QVERIFY(catalog.keywordKinds().isEmpty());
    QCOMPARE(&catalog, &KeywordCatalog::instance());

    QString error;
    // Must be set up before the load that logs the message; Qt Test fails the test if it never
    // arrives. The open end accepts whatever reason the system gives.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QString::fromUtf8("^无法打开函数库文件: /nonexistent/FunctionLib.ini .+")));
    QVERIFY(!catalog.loadFunctionLibrary(QStringLiteral("/nonexistent/FunctionLib.ini"), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!catalog.keywordKind(u"int").found);
    // The path is remembered even though the file could not be opened.
    QCOMPARE(catalog.libraryPath(), QStringLiteral("/nonexistent/FunctionLib.ini"));
}

// The rows show that a list in the file replaces the built-in one, and that a word needs both a
// known spelling and the right list to get a kind.
void TestKeywordCatalog::keywordKinds_data()
{
    QTest::addColumn<QByteArray>("library");
    QTest::addColumn<QString>("kinds");

    // An empty file is a successful load, unlike a missing one, and yields the built-in lists.
    QTest::newRow("empty-file-gives-built-in-lists") << QByteArray() << QString(kBuiltInKinds);
    QTest::newRow("import-listed-under-other")
        << QByteArray("[Highlight]\nother = function, include, import\n") << QString(kAllKinds);
    // Naming two control flow words drops the others, such as while and return. The type and other
    // lists are not mentioned and stay complete.
    QTest::newRow("only-if-and-else-control-flow")
        << QByteArray("[ControlFlow]\nkeywords = if, else\n")
        << "bool=17 char=20 else=8 float=18 function=25 global=22 if=7 include=23 int=16 static=21 string=19";
    // Keywords are case-sensitive. The type and other lists are emptied so that nothing else can
    // fill the result.
    QTest::newRow("capital-if-is-not-if")
        << QByteArray("[ControlFlow]\nkeywords = If, While\n[Highlight]\ntype=\nother=\n") << "";
    // if stands in both lists, and being listed as snippet-only takes its kind away.
    QTest::newRow("snippet-only-wins-over-control-flow")
        << QByteArray("[ControlFlow]\nkeywords = if, end_if\n[Completion]\nsnippet_only = if\n[Highlight]\ntype=\nother=\n")
        << "";
    // Only words the language already knows have a kind. loop, double and module are accepted in
    // the lists but get no number.
    QTest::newRow("new-words-never-get-a-kind")
        << QByteArray("[ControlFlow]\nkeywords = loop, if\n[Highlight]\ntype = double, int\nother = module\n")
        << "if=7 int=16";
    // int is a type word, so listing it under other gives it nothing, and it is gone from the type
    // list, which now holds only bool. function is in its proper list and keeps 25.
    QTest::newRow("type-word-listed-elsewhere-does-not-count")
        << QByteArray("[Highlight]\ntype = bool\nother = int, function\n") << "bool=17 break=14 case=12 continue=15 "
           "default=13 else=8 for=9 function=25 if=7 return=26 switch=11 while=10";
}

// Checks the whole table first, then that looking up each word singly gives the same kind. end_if
// must not be found in any row, even where it is listed as control flow.
void TestKeywordCatalog::keywordKinds()
{
    QFETCH(QByteArray, library);
    QFETCH(QString, kinds);
    QVERIFY(loadLibraryText(library));
    QCOMPARE(kindsText(), kinds);
    const QHash<QString, int> &table = KeywordCatalog::instance().keywordKinds();
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const KeywordLookup lookup = KeywordCatalog::instance().keywordKind(it.key());
        QVERIFY(lookup.found);
        QCOMPARE(lookup.kind, it.value());
    }
    QVERIFY(!KeywordCatalog::instance().keywordKind(u"end_if").found);
    QVERIFY(!KeywordCatalog::instance().keywordKind(u"").found);
}

// Rows start from the built-in text and swap the part their library changes. replace does nothing
// when its search text is absent, so a change to the built-in text must be carried into those
// search texts too.
void TestKeywordCatalog::categoryLists_data()
{
    QTest::addColumn<QByteArray>("library");
    QTest::addColumn<QString>("lists"); // control | snippet | type | other | library | plugin

    // Holds the six lists in the column's order. print and Print both appear, since spellings that
    // differ in case are separate entries.
    const QString builtIn = "if,else,for,while,switch,case,default,break,continue,return,end_if,end_for,end_switch | "
                            "end_if,end_for,end_switch | int,bool,float,string,char,static,global | function,include | "
                            "PinBridge,ModbusTCP,Halcon,OpenCV | print,Print,SendMessage,QdebugFunction,Return,new_object";
    QTest::newRow("empty-file") << QByteArray() << builtIn;
    // The comma at the end adds no empty word, and blanks around words are removed.
    QTest::newRow("trailing-comma-and-blanks")
        << QByteArray("[ControlFlow]\nkeywords=if, else ,\n")
        << QString(builtIn).replace("if,else,for,while,switch,case,default,break,continue,return,end_if,end_for,end_switch",
                                    "if,else");
    // Case is ignored in section names and keys, and so are blanks inside the section brackets.
    QTest::newRow("section-and-key-ignore-case")
        << QByteArray("[ highlight ]\nLIBRARY = Cam\n[plugin]\nFunctions = a,b\n")
        << QString(builtIn).replace("PinBridge,ModbusTCP,Halcon,OpenCV | print,Print,SendMessage,QdebugFunction,Return,new_object",
                                    "Cam | a,b");
    // The end words occur in two lists, so the search text includes the bars on both sides to hit
    // the snippet list only.
    QTest::newRow("later-entry-replaces-earlier")
        << QByteArray("[Completion]\nsnippet_only = a\nsnippet_only = b, c\n")
        << QString(builtIn).replace("| end_if,end_for,end_switch |", "| b,c |");
    // An emptied list leaves nothing between its separators, which shows as two blanks between the
    // bars.
    QTest::newRow("empty-value-empties-the-list")
        << QByteArray("[Highlight]\nother =\n") << QString(builtIn).replace("| function,include |", "|  |");
    // With no key before the first equals sign the line is skipped, so other keeps its built-in
    // words.
    QTest::newRow("line-starting-with-equals-is-no-entry")
        << QByteArray("[Highlight]\n=other=a\n") << builtIn;
    // Both comment styles are covered, then an unknown key in a known section and a known key in
    // an unknown section. None of them may change a list.
    QTest::newRow("comments-and-unknown-keys-ignored")
        << QByteArray("# [Highlight]\n[Highlight]\n// other = x\ncolour = red\n[Other]\ntype = x\n") << builtIn;
    QTest::newRow("key-before-any-section-ignored") << QByteArray("keywords = if\n") << builtIn;
    // The byte order mark must not hide the section header, nor may a carriage return stay
    // attached to the last word.
    QTest::newRow("crlf-line-ends-and-bom")
        << QByteArray("\xEF\xBB\xBF[Plugin]\r\nfunctions = x , y\r\n")
        << QString(builtIn).replace("print,Print,SendMessage,QdebugFunction,Return,new_object", "x,y");
}

// Joins the six lists into one text, so a row also shows that the lists it does not mean to change
// stayed as they were.
void TestKeywordCatalog::categoryLists()
{
    QFETCH(QByteArray, library);
    QFETCH(QString, lists);
    QVERIFY(loadLibraryText(library));
    const KeywordCatalog &catalog = KeywordCatalog::instance();
    const QStringList actual = {catalog.controlFlowKeywords().join(','), catalog.snippetOnlyWords().join(','),
                                catalog.typeKeywords().join(','),        catalog.otherKeywords().join(','),
                                catalog.libraryNames().join(','),        catalog.pluginFunctions().join(',')};
    QCOMPARE(actual.join(QLatin1String(" | ")), lists);
}

// Loads a small, unusual set of kinds first. The two words that remain after the failure can then
// be told apart from both an empty table and the built-in one.
void TestKeywordCatalog::failedLoadKeepsPreviousKinds()
{
    QVERIFY(loadLibraryText("[ControlFlow]\nkeywords = while\n[Highlight]\ntype=\nother = import\n"));
    QCOMPARE(kindsText(), QStringLiteral("import=24 while=10"));

    QString error;
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QString::fromUtf8("^无法打开函数库文件: /nonexistent/lib.ini")));
    QVERIFY(!KeywordCatalog::instance().loadFunctionLibrary(QStringLiteral("/nonexistent/lib.ini"), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(kindsText(), QStringLiteral("import=24 while=10"));
    QVERIFY(KeywordCatalog::instance().functionNames().isEmpty());
    // The lists went back to their built-in contents even though the kinds were kept.
    QCOMPARE(KeywordCatalog::instance().otherKeywords(), QStringList({"function", "include"}));
}

// A function line is id, name, parameter count, that many parameters, then a description. With a
// count of 2 it needs six fields; the rows vary from that to show what is still accepted.
void TestKeywordCatalog::functionLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("record"); // id|name|paramCount|params|description, empty when not a function line
    QTest::addColumn<QString>("signature"); // "<none>" when no signature is added

    // S marks a selection, and the texts after it are its options. They go into the record but not
    // into the signature, which has two blanks before its closing bracket.
    QTest::newRow("selection-parameter") << "10,print,1,text#S#a#b,Prints a text"
                                         << "10|print|1|text#2#a#b|Prints a text" << "print( text  );";
    // Without parameters the signature is the bare name, with no brackets.
    QTest::newRow("no-parameters") << "11,beep,0,Beeps" << "11|beep|0||Beeps" << "beep";
    // Five fields where a count of 2 needs six: the record keeps the count and takes the last
    // field as its description, but has no parameters and no signature.
    QTest::newRow("missing-parameter-field") << "12,add,2,a,Adds" << "12|add|2||Adds" << "<none>";
    // The last field is always read as the description, so here the parameter "a" ends up there
    // and one field is missing.
    QTest::newRow("no-description-field") << "21,f,1,a" << "21|f|1||a" << "<none>";
    QTest::newRow("every-kind") << "13,f,5,a#C,b#O,c#I,d,e#X,Desc"
                                << "13|f|5|a#0,b#1,c#3,d#-1,e#-1|Desc" << "f( a , b , c , d , e  );";
    // Names, kind letters and the description are kept as written; only the line itself is trimmed.
    QTest::newRow("blanks-around-fields") << " 14 , Grab , 2 , cam #C, img#O , Grabs "
                                          << "14| Grab |2| cam #0, img#-1| Grabs" << "Grab( cam , img  );";
    QTest::newRow("empty-selection-options") << "15,mode,1,m#S,Mode" << "15|mode|1|m#2|Mode" << "mode( m  );";
    // A count that is not a number becomes 0, so the surplus field "a" is ignored and the line is
    // still a function. The negative count below is treated alike.
    QTest::newRow("non-numeric-count") << "16,g,x,a,Desc" << "16|g|0||Desc" << "g";
    QTest::newRow("negative-count") << "17,h,-2,Desc" << "17|h|0||Desc" << "h";
    // Two fields are too few for a function line, so no record is made at all.
    QTest::newRow("two-fields-only") << "18,short" << "" << "";
    QTest::newRow("non-numeric-id") << "x1,f,0,Desc" << "" << "";
    // The id must consist of digits only; even a plus sign disqualifies the line.
    QTest::newRow("signed-id") << "+1,f,0,Desc" << "" << "";
    QTest::newRow("comment-line") << "// 19,f,0,Desc" << "" << "";
    // The count is larger than a signed 32-bit int can hold, yet the record keeps it as written.
    // No parameters are read and the signature is the bare name.
    QTest::newRow("huge-count") << "20,big,4000000000,Desc" << "20|big|4000000000||Desc" << "big";
}

// Loads one line and checks every table it should feed. Rows without a signature also expect a
// logged message, which has to be announced before the load.
void TestKeywordCatalog::functionLines()
{
    QFETCH(QString, line);
    QFETCH(QString, record);
    QFETCH(QString, signature);
    if (signature == QLatin1String("<none>")) {
        // Matched as text: a byte string would pass through the ANSI code page on Windows.
        const QString message = QString::fromUtf8("函数列表出现错误，访问： %1 函数的时候参数数量错误")
                                    .arg(line.section(QLatin1Char(','), 1, 1).trimmed());
        // The message is escaped and anchored at both ends, so the whole text must match,
        // including the trimmed function name.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(message) + QLatin1Char('$')));
    }
    QVERIFY(loadLibraryText("[Functions]\n" + line.toUtf8() + "\n"));
    const KeywordCatalog &catalog = KeywordCatalog::instance();
    if (record.isEmpty()) {
        QVERIFY(catalog.functionRecords().isEmpty());
        QVERIFY(catalog.functionNames().isEmpty());
        // Leaves before the checks below, which take the first record and need one to exist.
        return;
    }
    QCOMPARE(catalog.functionRecords().size(), 1);
    const FunctionRecord &function = catalog.functionRecords().first();
    QCOMPARE(QStringLiteral("%1|%2|%3|%4|%5")
                 .arg(QString::number(function.id), function.name, QString::number(function.paramCount),
                      paramsText(function), function.description),
             record);
    QCOMPARE(catalog.functionLines(), QStringList{line.trimmed()});
    // The record keeps the blanks around a name, but the name list and the index use the trimmed
    // form.
    QCOMPARE(catalog.functionNames(), QStringList{function.name.trimmed()});
    QCOMPARE(catalog.functionIds(), QStringList{QString::number(function.id)});
    if (signature == QLatin1String("<none>")) {
        QVERIFY(catalog.functionSignatures().isEmpty());
        QVERIFY(catalog.functionIndex().isEmpty());
    } else {
        QCOMPARE(catalog.functionSignatures(), QStringList{signature});
        // The fallback of -1 matters: without it a missing key would return 0, the very index
        // expected here.
        QCOMPARE(catalog.functionIndex().value(function.name.trimmed().toLower(), -1), 0);
    }
}

// Function lines count before any section and under an unknown one alike. The index uses
// lower-case names, so print and PRINT share one entry and the later line, at position 2, wins.
// The name list keeps both, hence three names but two index entries.
void TestKeywordCatalog::indexTakesTheLastSpelling()
{
    QVERIFY(loadLibraryText("1,print,1,text,Prints\n2,add,2,a,b,Adds\n[Anything]\n3,PRINT,0,Prints loudly\n"));
    const KeywordCatalog &catalog = KeywordCatalog::instance();
    QCOMPARE(catalog.functionNames(), QStringList({"print", "add", "PRINT"}));
    QCOMPARE(catalog.functionIndex().value("print"), 2);
    QCOMPARE(catalog.functionIndex().value("add"), 1);
    QCOMPARE(catalog.functionIndex().size(), 2);

    // A second load starts the function tables afresh.
    QVERIFY(loadLibraryText("5,Sleep,1,ms#C,Waits\n"));
    QCOMPARE(catalog.functionNames(), QStringList{"Sleep"});
    QCOMPARE(catalog.functionIndex().keys(), QStringList{"sleep"});
}

// The bytes are written as escapes, so the test does not depend on the encoding of its source.
// Take care when editing: a digit or a letter from a to f straight after an escape would be read
// as part of it.
void TestKeywordCatalog::legacyEncodedFile()
{
    // Older libraries were saved in the Windows code page; their Chinese descriptions must still read.
    // 打印 = B4F2 D3A1, 文本 = CEC4 B1BE, 一行 = D2BB D0D0 in GBK.
    QVERIFY(loadLibraryText("[Plugin]\nfunctions = \xB4\xF2\xD3\xA1\n"
                            "7,\xB4\xF2\xD3\xA1,1,\xCE\xC4\xB1\xBE#C,\xB4\xF2\xD3\xA1\xD2\xBB\xD0\xD0\xCE\xC4\xB1\xBE\n"));
    const KeywordCatalog &catalog = KeywordCatalog::instance();
    QCOMPARE(catalog.pluginFunctions(), QStringList{QString::fromUtf8("打印")});
    QCOMPARE(catalog.functionRecords().first().description, QString::fromUtf8("打印一行文本"));
    // The signature is built from the decoded names, so wrong decoding would show here as well as
    // in the lists.
    QCOMPARE(catalog.functionSignatures(), QStringList{QString::fromUtf8("打印( 文本  );")});
}

// Reads the library from the source tree, whose root must be given in the environment variable.
// The file has to supply the full set of keyword kinds and well-formed function lines.
void TestKeywordCatalog::shippedLibrary()
{
    const QString path = qEnvironmentVariable("VANTREL_SOURCE_DIR") + "/resources/config/FunctionLib.ini";
    QString error;
    QVERIFY2(KeywordCatalog::instance().loadFunctionLibrary(path, &error), qPrintable(error));
    const KeywordCatalog &catalog = KeywordCatalog::instance();
    // Ties the number in the catalog to the token enumeration, which the text tables with their
    // plain numbers can't do.
    QCOMPARE(catalog.keywordKind(u"import").kind, int(ast::KwImport));
    QVERIFY(catalog.keywordKind(u"import").found);
    QCOMPARE(kindsText(), QString(kAllKinds));
    QVERIFY(!catalog.functionRecords().isEmpty());
    // Every function line is complete: each has its signature and its index entry.
    QCOMPARE(catalog.functionSignatures().size(), catalog.functionNames().size());
    // Collects the kinds in use, so the final check can require that all four appear somewhere in
    // the file and no others do.
    QSet<int> kinds;
    for (const FunctionRecord &record : catalog.functionRecords()) {
        // paramCount can exceed the range of int, as the huge-count row shows, so it is cast for
        // the comparison with the list size.
        QCOMPARE(int(record.paramCount), record.params.size());
        for (const FunctionParameter &parameter : record.params) {
            QVERIFY2(parameter.kind != int(ParameterKind::None), qPrintable(record.name));
            kinds.insert(parameter.kind);
            // The loader accepts a selection without options, so this stricter rule is checked
            // here, naming the function that breaks it.
            if (parameter.kind == int(ParameterKind::S))
                QVERIFY2(!parameter.options.isEmpty(), qPrintable(record.name));
        }
    }
    QCOMPARE(kinds, QSet<int>({0, 1, 2, 3}));
}

// Supplies main with a core application only, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestKeywordCatalog)
#include "tst_keywordcatalog.moc"
