/*
 * Checks the script parser by feeding it small and huge source texts and comparing the tree, the
 * error text or the positions with expected strings held in data rows. The tests below the size
 * limits go through the helper parse(), which reads a script by several entry points, returns the
 * tree of the tokenized one and notes disagreements in a shared list. A disagreement does not fail
 * the row that caused it: the list is compared with an empty one in cleanupTestCase(), after the
 * other slots have run. The keyword tables are shared state too, loaded before the first test and
 * swapped for a short while by one of them.
 */
#include "scripttestsupport.h"

#include "script/lexer.h"
#include "script/parser.h"

#include "script/syntaxjson.h"

#include <QtTest>

#include <algorithm>
#include <typeinfo>

using namespace ast;
using ScriptTestSupport::describeProgram;

namespace {

// Scripts for which the two entry points disagreed, checked once all tests ran.
QStringList &entryPointMismatches()
{
    // The list lives as long as the process and is not cleared between rows, so one bad script is
    // still there when the last slot looks. Returning a reference lets parse() append to it.
    static QStringList mismatches;
    return mismatches;
}

// A null program gives an empty string while a parsed one gives JSON text. Two failed reads
// therefore compare equal, and a failed read differs from one that succeeded.
QString programJson(const std::shared_ptr<Program> &program)
{
    return program ? QString::fromUtf8(QJsonDocument(programToJson(*program)).toJson(QJsonDocument::Compact))
                   : QString();
}

// One top-level statement as a check hands it over: kind, position and the facts the analyses read.
QString describeTopLevel(const Stmt &statement)
{
    // typeid gives the dynamic type because Stmt is polymorphic. The spelling of name() depends on
    // the compiler, which does no harm here: the text is compared with text made in the same run,
    // not with a stored string.
    QString text = QStringLiteral("%1@%2:%3").arg(QString::fromLatin1(typeid(statement).name()))
                       .arg(statement.line).arg(statement.column);
    // Imports and declarations add their own facts. For other kinds the type and position are the
    // whole description.
    if (const auto *import = dynamic_cast<const ImportStmt *>(&statement))
        text += QLatin1Char(' ') + import->path;
    else if (const auto *declaration = dynamic_cast<const VarDeclStmt *>(&statement))
        text += QStringLiteral(" %1 global=%2").arg(declaration->name).arg(declaration->isGlobal);
    return text;
}

// The program's top-level statements and functions in the order of the script.
QStringList topLevelOf(const Program &program)
{
    // Plain pointers into the program, which stays the owner; they are used up before this
    // function returns.
    std::vector<const Stmt *> items;
    for (const auto &function : program.functions)
        items.push_back(function.get());
    for (const auto &statement : program.statements)
        items.push_back(statement.get());
    std::stable_sort(items.begin(), items.end(), [](const Stmt *a, const Stmt *b) {
        return a->line != b->line ? a->line < b->line : a->column < b->column;
    });
    QStringList described;
    for (const Stmt *item : items)
        described << describeTopLevel(*item);
    return described;
}

// Parses a whole script; the program is null on failure and error holds the text. The script is
// read three ways, tokenized first, read as it goes and checked without keeping the tree, which
// must give the same tree or error, and the check the same top-level statements.
std::shared_ptr<Program> parse(const QString &source, QString *error)
{
    QString streamError;
    const auto streamed = Parser::parseSource(source, &streamError);
    QString checkError;
    QStringList visited;
    // The callback describes a statement while it is being handed over and keeps the text, not a
    // pointer, because a check does not keep the tree.
    const bool checked = Parser::checkSource(
        source, [&](const Stmt &statement) { visited << describeTopLevel(statement); }, &checkError);
    // Success and error text must match in any case. The visited statements are compared only when
    // the script parsed: a check may have handed over some statements before it met the error, and
    // there is no tree to compare them with. The test of streamed also guards the dereference. The
    // script is cut to 200 characters to keep the report readable for very long inputs.
    if (checked != bool(streamed) || checkError != streamError || (streamed && visited != topLevelOf(*streamed)))
        entryPointMismatches() << QStringLiteral("check: ") + source.left(200);
    QString lexError;
    // The tokenized read is the one whose result the caller gets. A lexer error ends it before the
    // parser runs, so that error is reported even if the tokens before it are also bad syntax.
    QVector<Token> tokens = Lexer(source).tokenize(&lexError);
    std::shared_ptr<Program> program;
    if (!lexError.isEmpty())
        *error = lexError;
    else
        program = Parser(std::move(tokens)).parseProgram(error);
    // On success the streamed read must have left its error empty; on failure it must carry the
    // same text as *error. Because *error is read here, a caller that presets it to some text and
    // gets a failure without a message would cause an entry in the list.
    if (streamError != (program ? QString() : *error) || programJson(streamed) != programJson(program))
        entryPointMismatches() << source.left(200);
    return program;
}

// Parses the source and returns its first statement as a T. The result is null if parsing fails,
// if there is no statement outside functions, or if the first statement is of another kind. The
// error text is dropped, so callers check the pointer before they use it.
template <typename T>
std::shared_ptr<T> firstStatement(const QString &source)
{
    QString error;
    const auto program = parse(source, &error);
    if (!program || program->statements.empty())
        return nullptr;
    // The statement lives in the program's arena: the pointer keeps the program.
    return std::shared_ptr<T>(program, dynamic_cast<T *>(program->statements.front().get()));
}

} // namespace

// Qt Test calls the private slots in the order of their declaration, with initTestCase first and
// cleanupTestCase last. A slot ending in _data fills the table for the slot of the same name,
// which then runs once per row.
class TestParser : public QObject
{
    Q_OBJECT

private slots:
    // Without loaded keywords words such as "if" and "int" are plain names, as
    // keywordsOffMeansNoStatements shows, so nearly every expected string depends on this call.
    void initTestCase() { ScriptTestSupport::loadAllKeywords(); }
    void programs_data();
    void programs();
    void syntaxErrors_data();
    void syntaxErrors();
    void statementPositions_data();
    void statementPositions();
    void collectedTextKeepsBracketedLineEnds();
    void expressionsMatchTheirTextAlone_data();
    void expressionsMatchTheirTextAlone();
    void nodeFlags();
    void deepNesting_data();
    void deepNesting();
    void keywordsOffMeansNoStatements();
    void largeScripts_data();
    void largeScripts();
    void cleanupTestCase();
};

void TestParser::programs_data()
{
    QTest::addColumn<QString>("source");
    // The expected text lists functions first, then " | ", then the other statements joined by ";
    // ". Without functions the first part and the bar are left out, and an empty program gives an
    // empty string.
    QTest::addColumn<QString>("program");

    // Program level and simple statements.
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blank-lines-and-comments") << "\n\n// note\n  \n" << "";
    QTest::newRow("assignments-on-two-lines") << "x = 1\ny = 2" << "Assign(x = 1); Assign(y = 2)";
    QTest::newRow("assignments-with-semicolon") << "x = 1; y = 2" << "Assign(x = 1); Assign(y = 2)";
    QTest::newRow("indexed-target-spaced") << "a[i]=3" << "Assign(a [ i ] = 3)";
    QTest::newRow("equality-is-expression") << "a == 3" << "Expr(a == 3)";
    QTest::newRow("assign-inside-brackets-is-expression") << "f(a = 1)" << "Expr(f ( a = 1 ))";
    // There is no compound assignment: '+' and '=' are separate tokens, so the target is "a +" and
    // the value is "2". In the row "a == 3" the two signs form one token, which does not make an
    // assignment.
    QTest::newRow("plus-equals-is-assignment-to-plus") << "a += 2" << "Assign(a + = 2)";
    QTest::newRow("leading-equals-is-expression") << "= 5" << "Expr(= 5)";
    QTest::newRow("postfix-increment") << "i++" << "IncDec(i++)";
    QTest::newRow("prefix-increment") << "++i" << "IncDec(++i)";
    QTest::newRow("postfix-decrement") << "i--" << "IncDec(i--)";
    QTest::newRow("prefix-decrement") << "--i" << "IncDec(--i)";
    // An increment outside brackets decides the kind of the whole statement, even with a '='
    // before it: both "x =" and "+ 1" are lost. Inside brackets, as in the next row, it stays part
    // of an expression.
    QTest::newRow("increment-anywhere-drops-rest") << "x = i++ + 1" << "IncDec(i++)";
    QTest::newRow("increment-in-call-is-expression") << "f(i++)" << "Expr(f ( i ++ ))";
    QTest::newRow("call-statement") << "print(\"hi\")" << "Expr(print ( \"hi\" ))";
    QTest::newRow("stray-case-is-expression") << "case 1" << "Expr(case 1)";
    // A declaration declares one name. It stops before the comma, and what remains is read as a
    // new statement that begins with the comma.
    QTest::newRow("comma-after-declaration") << "int a, b" << "VarDecl(int a); Expr(, b)";
    // The second ')' has no partner and upsets the bracket count. A line end finishes a statement
    // only outside brackets, so the following lines are collected into the same assignment, line
    // ends included.
    QTest::newRow("unbalanced-paren-swallows-script") << "f(a))\nx = 1\ny = 2" << "Assign(f ( a ) ) \n x = 1 \n y = 2)";
    // The first literal leaves its quote open (it ends in an escaped backslash); the second closes it
    // at once, so its '(' counts and the line end no longer ends the statement.
    QTest::newRow("bracket-in-literal-after-open-quote") << "x = \"\\\\\" \"(\\\")\"\ny = 2"
                                                         << "Assign(x = \"\\\\\" \"(\\\")\" \n y = 2)";
    // The closing brace ends the statement in front of it, with no ';' or line end needed.
    QTest::newRow("statement-before-closing-brace") << "if (a) { x = 1 }" << "If(a){Assign(x = 1)}";
    // Declarations.
    QTest::newRow("declaration") << "int n" << "VarDecl(int n)";
    QTest::newRow("static-with-initializer") << "static int n = 5;" << "VarDecl(static int n = 5)";
    QTest::newRow("global-string") << "global string cam1_name = \"top\"" << "VarDecl(global string cam1_name = \"top\")";
    QTest::newRow("array") << "int a[10]" << "VarDecl(int a[10])";
    QTest::newRow("array-with-initializer") << "float v[n + 1] = 0" << "VarDecl(float v[n + 1] = 0)";
    QTest::newRow("every-type") << "bool b\nchar c\nfloat f\nstring s"
                                << "VarDecl(bool b); VarDecl(char c); VarDecl(float f); VarDecl(string s)";
    // Include, import, return, break, continue.
    QTest::newRow("include-string") << "#include \"lib/common.ys\"" << "Include(lib/common.ys)";
    QTest::newRow("include-angle") << "#include <vision/base.ys>" << "Include(vision / base . ys)";
    QTest::newRow("import") << "import \"util.ys\";" << "Import(util.ys)";
    // Escapes in the path are not resolved: the script holds two backslashes and the import keeps
    // both.
    QTest::newRow("import-keeps-inner-backslash") << "import \"a\\\\b.ys\";" << "Import(a\\\\b.ys)";
    QTest::newRow("return-without-value") << "return\nx = 1" << "Return; Assign(x = 1)";
    // At the very end of the input, with no line end or ';' to stop at, return gets a value whose
    // text is empty, written "Return()". When a line end or ';' follows it has no value and is
    // written "Return".
    QTest::newRow("return-at-very-end-has-empty-value") << "return" << "Return()";
    QTest::newRow("return-with-semicolon") << "return;" << "Return";
    QTest::newRow("return-value") << "return a + 1;" << "Return(a + 1)";
    QTest::newRow("return-at-end-of-input") << "function f() {\nreturn\n}" << "fn f(){Return} | ";
    QTest::newRow("break-and-continue") << "while (1) { break; continue }" << "While(1){Break; Continue}";
    // Functions.
    QTest::newRow("function-parameter-types") << "function f(a, float b) { return a }"
                                              << "fn f(int a, float b){Return(a)} | ";
    // Written types are kept. A parameter without one becomes int, as 'a' does in the row above.
    QTest::newRow("function-every-parameter-type")
        << "function g(int a, bool b, float c, string d, char e) {}"
        << "fn g(int a, bool b, float c, string d, char e){} | ";
    QTest::newRow("function-body-without-braces") << "function f() x = 1" << "fn f(){Assign(x = 1)} | ";
    QTest::newRow("function-body-on-next-line") << "function f()\n{\n}\nx = 1" << "fn f(){} | Assign(x = 1)";
    QTest::newRow("functions-kept-apart") << "a = 1\nfunction f() {}\nb = 2\nfunction g() {}"
                                          << "fn f(){}; fn g(){} | Assign(a = 1); Assign(b = 2)";
    // Control flow.
    QTest::newRow("if-else-chain-across-lines")
        << "if (a) {\n x = 1\n}\nelse if (b) {\n x = 2\n}\nelse\n{\n x = 3\n}"
        << "If(a){Assign(x = 1)}elif(b){Assign(x = 2)}else{Assign(x = 3)}";
    QTest::newRow("if-without-braces") << "if (a) x = 1" << "If(a){Assign(x = 1)}";
    QTest::newRow("if-brace-on-next-line") << "if (a)\n{\nx = 1\n}" << "If(a){Assign(x = 1)}";
    QTest::newRow("else-if-brace-on-next-line") << "if (a) {\n} else if (b)\n{\nx = 2\n}" << "If(a){}elif(b){Assign(x = 2)}";
    // A line end between else and if does not separate them: the pair still makes an else-if
    // branch rather than an else block that holds an if.
    QTest::newRow("if-on-line-after-else") << "if (a) x = 1\nelse\nif (b) x = 2" << "If(a){Assign(x = 1)}elif(b){Assign(x = 2)}";
    QTest::newRow("condition-with-parentheses") << "if ((a + 1) * 2 > f(x)) {}" << "If(( a + 1 ) * 2 > f ( x )){}";
    // A body without braces is read as one simple statement, and "if" does not start a control
    // statement there. The inner "if (b) x" therefore ends up as the target text of an assignment.
    QTest::newRow("nested-if-without-braces-is-text") << "if (a) if (b) x = 1" << "If(a){Assign(if ( b ) x = 1)}";
    QTest::newRow("while") << "while (i < 10) i++" << "While(i < 10){IncDec(i++)}";
    QTest::newRow("for-declaration") << "for (int i = 0; i < 3; i++) { }" << "For(VarDecl(int i = 0); i < 3; IncDec(i++)){}";
    // An empty update part is an expression with empty text, written "Expr()", and an empty
    // condition is written as nothing. An empty first part is an error; see the row
    // "for-empty-init".
    QTest::newRow("for-static-declaration") << "for (static int i = 0; ; ) x = i" << "For(VarDecl(static int i = 0); ; Expr()){Assign(x = i)}";
    QTest::newRow("for-assignment-empty-update") << "for (i = 0; i < 3; ) { }" << "For(Assign(i = 0); i < 3; Expr()){}";
    // The type must be a whole word: "integer" begins with "int" but is an ordinary name, so the
    // loop starts with an assignment and not a declaration.
    QTest::newRow("for-identifier-spelling-a-type") << "for (integer = 0; ; integer++) {}"
                                                    << "For(Assign(integer = 0); ; IncDec(integer++)){}";
    QTest::newRow("for-update-assignment") << "for (i = 0; i < n; i = i + 2) sum = sum + i"
                                           << "For(Assign(i = 0); i < n; Assign(i = i + 2)){Assign(sum = sum + i)}";
    // Labels that follow one another are not merged. The cases "a" and 2 keep their own empty
    // blocks, and falling through is not expressed in the tree.
    QTest::newRow("switch")
        << "switch (mode) {\ncase 1:\n x = 1\n break\ncase \"a\": case 2:\ndefault:\n y = 2\n}"
        << "Switch(mode){case 1:{Assign(x = 1); Break} case \"a\":{} case 2:{} default:{Assign(y = 2)}}";
    QTest::newRow("switch-empty") << "switch (x) {\n}" << "Switch(x){}";
    QTest::newRow("switch-two-defaults") << "switch (x) { default: default: }" << "Switch(x){default:{} default:{}}";
    QTest::newRow("switch-nested-control-flow")
        << "switch (x) {\ncase 1:\n if (y) { z = 1 }\n}" << "Switch(x){case 1:{If(y){Assign(z = 1)}}}";
    QTest::newRow("dangling-semicolon-inside-block") << "while (a) {\nx = 1;\n}" << "While(a){Assign(x = 1)}";
}

void TestParser::programs()
{
    QFETCH(QString, source);
    QFETCH(QString, program);
    QString error;
    const auto parsed = parse(source, &error);
    // Must come before the tree is used: a failed QVERIFY2 leaves the function, so the
    // dereferences below have a program to work on.
    QVERIFY2(parsed, qPrintable(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(describeProgram(*parsed), program);
    // Puts every row of this table through the check that expressionsMatchTheirTextAlone makes for
    // its own scripts.
    QCOMPARE(ScriptTestSupport::expressionMismatch(*parsed), QString());
}

void TestParser::syntaxErrors_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("error");

    // A stray '}' at the top level makes the parse fail without any text, so the expected error is
    // empty.
    QTest::newRow("top-level-closing-brace") << "x = 1\n}" << "";
    // The first ';' at column 6 ends the assignment. The second one, at column 7, starts a
    // statement with nothing in it and is refused.
    QTest::newRow("two-semicolons") << "x = 1;;" << "empty statement (at 1:7)";
    QTest::newRow("lone-semicolon") << "\n  ;" << "empty statement (at 2:3)";
    // An include does not take a ';' after its path, so the sign counts as an empty statement. An
    // import is the opposite and demands one.
    QTest::newRow("include-then-semicolon") << "#include \"a.ys\";" << "empty statement (at 1:16)";
    QTest::newRow("hash-without-include") << "# x" << "expected include (at 1:3)";
    QTest::newRow("include-without-path") << "#include x" << "invalid include syntax (at 1:10)";
    // The text has 11 characters; an error at the end of the input is placed one past the last of
    // them, at column 12.
    QTest::newRow("include-angle-unclosed") << "#include <a" << "expected '>' after include path (at 1:12)";
    // The line end itself is the unexpected token: the path closes at column 13 and the line end
    // stands at 14.
    QTest::newRow("import-without-semicolon") << "import \"a.ys\"\nx = 1" << "expected ';' after import (at 1:14)";
    QTest::newRow("import-of-bare-name") << "import util;" << "import requires string path (at 1:8)";
    QTest::newRow("dangling-else") << "x = 1\nelse x = 2" << "dangling else (at 2:1)";
    QTest::newRow("else-after-else") << "if (a) x = 1\nelse x = 2\nelse x = 3" << "dangling else (at 3:1)";
    QTest::newRow("static-without-type") << "static n = 5" << "expected type after static (at 1:8)";
    QTest::newRow("global-without-type") << "global cam1_n" << "expected type after global (at 1:8)";
    QTest::newRow("declaration-without-name") << "int = 3" << "expected variable name (at 1:5)";
    QTest::newRow("declaration-with-keyword-name") << "int if" << "expected variable name (at 1:5)";
    QTest::newRow("array-without-bracket") << "int a[10" << "expected ']' (at 1:9)";
    QTest::newRow("function-without-name") << "function (a) {}" << "expected function name (at 1:10)";
    QTest::newRow("function-without-paren") << "function f {}" << "expected '(' after function name (at 1:12)";
    QTest::newRow("function-trailing-comma") << "function f(a,) {}" << "expected parameter name (at 1:14)";
    QTest::newRow("function-unclosed-params") << "function f(a b) {}" << "expected ')' after function params (at 1:14)";
    QTest::newRow("function-without-body") << "function f()" << "empty statement (at 1:13)";
    QTest::newRow("block-unclosed") << "while (a) {\nx = 1" << "expected '}' (at 2:6)";
    QTest::newRow("block-with-bad-statement") << "while (a) {\n;\n}" << "empty statement (at 2:1)";
    QTest::newRow("if-unclosed-block-at-end") << "if (a) { x = 1" << "expected '}' (at 1:15)";
    QTest::newRow("if-at-end-of-file") << "if (a)" << "empty statement (at 1:7)";
    QTest::newRow("if-without-paren") << "if a {}" << "expected '(' after if (at 1:4)";
    // The condition is collected up to its ')', and braces do not stop it. Here it runs to the end
    // of the input, so the position is 1:9 and not that of the '{'.
    QTest::newRow("if-unclosed-condition") << "if (a {}" << "expected ')' after if condition (at 1:9)";
    QTest::newRow("else-if-without-paren") << "if (a) {} else if b {}" << "expected '(' after else if (at 1:19)";
    QTest::newRow("else-if-unclosed-condition") << "if (a) {} else if (b" << "expected ')' after else if condition (at 1:21)";
    QTest::newRow("while-without-paren") << "while x {}" << "expected '(' after while (at 1:7)";
    QTest::newRow("while-unclosed-condition") << "while (x {}" << "expected ')' after while condition (at 1:12)";
    QTest::newRow("while-body-fails") << "while (x) {\n  int = 1\n}" << "expected variable name (at 2:7)";
    QTest::newRow("for-without-paren") << "for i = 0" << "expected '(' after for (at 1:5)";
    QTest::newRow("for-without-init-semicolon") << "for (i = 0) {}" << "expected ';' after for init (at 1:15)";
    QTest::newRow("for-without-condition-semicolon") << "for (i = 0; i < 3) {}" << "expected ';' after for condition (at 1:22)";
    QTest::newRow("for-unclosed-update") << "for (i = 0; i < 3; i++ {}" << "expected ')' after for update (at 1:26)";
    // The message points at the for keyword, not at the ';' in column 6.
    QTest::newRow("for-empty-init") << "for (; i < 3; i++) { }" << "empty statement (at 1:1)";
    // Errors in the first part of a for get the prefix "for init:" and the position where that
    // part starts, column 6. The same text as a statement of its own gives "expected type after
    // static" and points past the keyword.
    QTest::newRow("for-static-without-type") << "for (static i = 0; ; ) {}" << "for init: expected variable name (at 1:6)";
    QTest::newRow("for-declaration-without-name") << "x = 1\nfor (int = 0; ; ) {}" << "for init: expected variable name (at 2:6)";
    QTest::newRow("for-body-fails") << "for (i = 0; ; ) {\n;\n}" << "empty statement (at 2:1)";
    QTest::newRow("switch-without-paren") << "switch x {}" << "expected '(' after switch (at 1:8)";
    QTest::newRow("switch-unclosed-subject") << "switch (x {}" << "expected ')' after switch expression (at 1:13)";
    // Unlike if and function, switch wants its '{' on the same line, so the line end at column 11
    // is already an error.
    QTest::newRow("switch-brace-on-next-line") << "switch (x)\n{\n}" << "expected '{' after switch (at 1:11)";
    QTest::newRow("switch-statement-before-label") << "switch (x) {\n y = 1\n}" << "expected case or default in switch (at 2:2)";
    QTest::newRow("switch-case-without-colon") << "switch (x) {\ncase 1\n}" << "expected ':' after case (at 3:2)";
    QTest::newRow("switch-default-without-colon") << "switch (x) { default }" << "expected ':' after default (at 1:22)";
    QTest::newRow("switch-unclosed") << "switch (x) {\ncase 1:\n y = 1\n" << "expected '}' after switch (at 4:1)";
    QTest::newRow("switch-unclosed-after-label") << "switch (x) { case 1:\n" << "expected '}' after switch (at 2:1)";
    QTest::newRow("switch-bad-statement-in-case") << "switch (x) { case 1: ; }" << "empty statement (at 1:22)";
    QTest::newRow("lexer-error") << "x = 1 & 2" << "Unknown character '&' at 1:7";
}

void TestParser::syntaxErrors()
{
    QFETCH(QString, source);
    QFETCH(QString, error);
    // Rows that expect a message start with a marker text, so a parse that fails without writing
    // its error is noticed. For the row that expects none the marker is removed, since otherwise
    // it would remain and be compared.
    QString actual = QStringLiteral("untouched");
    if (error.isEmpty())
        actual.clear();
    QVERIFY(!parse(source, &actual));
    QCOMPARE(actual, error);
}

void TestParser::statementPositions_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("positions"); // of each top-level statement and of its first expression

    // The position is that of the type at column 10, not of "static" at column 3. The initializer
    // has its own position, column 18.
    QTest::newRow("declaration-at-type-keyword") << "  static int n = 5" << "1:10 1:18";
    // The value of an assignment carries the position of the whole statement, 2:4, although its
    // text "a + 1" begins at column 8.
    QTest::newRow("assignment-value-at-statement-start") << "\n   x = a + 1" << "2:4 2:4";
    QTest::newRow("expression-statement") << "  f(1)" << "1:3 1:3";
    QTest::newRow("return-value-at-first-token") << "return  a" << "1:1 1:9";
    QTest::newRow("include-at-path") << "#include \"a\"" << "1:10";
    QTest::newRow("import-at-path") << "import   \"a\";" << "1:10";
    QTest::newRow("if-condition-at-first-token") << "if (  a > 1) {}" << "1:1 1:7";
    QTest::newRow("while-condition") << "  while (b) {}" << "1:3 1:10";
    QTest::newRow("switch-subject") << "switch (k) {}" << "1:1 1:9";
    QTest::newRow("for-at-keyword-init-at-init") << "for ( int i = 0; ; ) {}" << "1:1 1:7";
}

void TestParser::statementPositions()
{
    QFETCH(QString, source);
    QFETCH(QString, positions);
    QString error;
    const auto program = parse(source, &error);
    QVERIFY2(program, qPrintable(error));
    // Functions are kept in another list, so a row here needs a first statement that is not a
    // function.
    const Stmt *statement = program->statements.front().get();
    QStringList actual{QStringLiteral("%1:%2").arg(statement->line).arg(statement->column)};
    auto add = [&actual](const Expression &expression) {
        actual << QStringLiteral("%1:%2").arg(expression.line).arg(expression.column);
    };
    // Kinds without a branch, include and import, add nothing, which is why their rows hold a
    // single position. A for loop gives the position of its first statement instead of an
    // expression's.
    if (auto *declaration = dynamic_cast<const VarDeclStmt *>(statement))
        add(declaration->initializer);
    else if (auto *assignment = dynamic_cast<const AssignStmt *>(statement))
        add(assignment->value);
    else if (auto *expressionStatement = dynamic_cast<const ExprStmt *>(statement))
        add(expressionStatement->expression);
    else if (auto *returned = dynamic_cast<const ReturnStmt *>(statement))
        add(returned->value);
    else if (auto *branch = dynamic_cast<const IfStmt *>(statement))
        add(branch->condition);
    else if (auto *whileLoop = dynamic_cast<const WhileStmt *>(statement))
        add(whileLoop->condition);
    else if (auto *switchStatement = dynamic_cast<const SwitchStmt *>(statement))
        add(switchStatement->subject);
    else if (auto *forLoop = dynamic_cast<const ForStmt *>(statement))
        actual << QStringLiteral("%1:%2").arg(forLoop->init->line).arg(forLoop->init->column);
    QCOMPARE(actual.join(QLatin1Char(' ')), positions);
}

void TestParser::collectedTextKeepsBracketedLineEnds()
{
    const auto statement = firstStatement<ExprStmt>(QStringLiteral("f(a,\n  b)\nx = 1"));
    QVERIFY(statement);
    // The text is rebuilt from the tokens with one space between them. A line end inside brackets
    // is a token too and stays, while the indentation after it is gone.
    QCOMPARE(statement->expression.text.toString(), QStringLiteral("f ( a , \n b )"));
    // The second argument, which has the line end in front of b, is described as "_".
    QCOMPARE(ScriptTestSupport::describeNode(statement->expression.root.get()), QStringLiteral("(call f a _)"));

    // A quote opened by a string that ends in an escaped quote keeps the collection going.
    const auto quoted = firstStatement<ExprStmt>(QStringLiteral("f(\"a\\\"\nx = 1"));
    QVERIFY(quoted);
    // No spaces surround the line end this time: it lies within the literal, whose text is kept as
    // written, so "x = 1" does not become a second statement.
    QCOMPARE(quoted->expression.text.toString(), QStringLiteral("f ( \"a\\\"\nx = 1"));
}

// The parser reads an expression's tokens once; its trees must be those of the text read again on its own.
void TestParser::expressionsMatchTheirTextAlone_data()
{
    QTest::addColumn<QString>("source");

    QTest::newRow("string-spanning-lines") << "x = f(\"a\nb\", c) + d\ny = \"p\nq\" == r";
    QTest::newRow("call-spanning-lines") << "f(a,\n   b)\nif (g(1,\n2) > 3) { h = k(\n) }";
    QTest::newRow("escaped-quotes") << "s = \"say \\\"hi\\\"\" + t\nu = '\\'' + v";
    QTest::newRow("tabs-and-carriage-returns") << "a\t=\tb\t+\tc\r\nif\t(d\t<\te)\t{\r\n}\r\n";
    // The sign before the x lies outside the basic plane and takes two UTF-16 units in a QString,
    // so places counted in characters and in units differ from there on.
    QTest::newRow("chinese-and-surrogates") << QString::fromUtf8("面积 = 𠀀x * 2 + 长度\n结果 = f(面积, \"米\")");
    // An open literal runs on to the end of the script. The blanks or line ends after it belong to
    // the token and have to survive in the expression's text.
    QTest::newRow("unterminated-string-at-end") << "x = \"abc  ";
    QTest::newRow("unterminated-string-ending-in-newline") << "x = y + \"abc\n\n";
    QTest::newRow("unterminated-char-at-end") << "c = 'ab ";
    QTest::newRow("string-ending-in-backslash-at-end") << "x = \"ab\\";
    QTest::newRow("braces-inside-statement") << "{ x = \n 1 }";
    QTest::newRow("for-parts") << "for (int i = n * 2; i < f(\n3); i = i + 1) { s = s + i }";
    QTest::newRow("switch-values") << "switch (m + 1) {\ncase a * 2:\n x = \"c:\"\n}";
    QTest::newRow("declarations") << "static float v[n + 1] = g(\"x\", 'y')\nglobal int cam1_n = -1";
    QTest::newRow("unbalanced-closing-paren") << "f(a))\nx = \"q\"\ny = 2";
    // Within an expression a keyword is an ordinary token; it does not begin a declaration or a
    // loop.
    QTest::newRow("keywords-in-expressions") << "x = int + while\nreturn case";
    QTest::newRow("pi-and-members") << "r = Pi * obj.f(2)[1].g + a[i].b";
}

void TestParser::expressionsMatchTheirTextAlone()
{
    QFETCH(QString, source);
    QString error;
    const auto program = parse(source, &error);
    QVERIFY2(program, qPrintable(error));
    QCOMPARE(ScriptTestSupport::expressionMismatch(*program), QString());
}

void TestParser::nodeFlags()
{
    const auto returned = firstStatement<ReturnStmt>(QStringLiteral("return\n"));
    QVERIFY(returned);
    // A missing value is not a null member: the expression object is there, with empty text and no
    // tree. Code that walks the tree has to test root first.
    QVERIFY(!returned->hasValue);
    QVERIFY(returned->value.text.isEmpty());
    QVERIFY(!returned->value.root);

    const auto declaration = firstStatement<VarDeclStmt>(QStringLiteral("global int cam1_count[4] = 0"));
    QVERIFY(declaration);
    QVERIFY(declaration->isGlobal);
    QVERIFY(!declaration->isStatic);
    QVERIFY(declaration->isArray);
    QVERIFY(declaration->hasInitializer);
    QCOMPARE(declaration->arraySize.text.toString(), QStringLiteral("4"));
    // The size is the 23rd character, right after the '['. The initializer is the 28th, so a
    // declaration's initializer carries its own place, unlike the value of an assignment.
    QCOMPARE(declaration->arraySize.column, 23);
    QCOMPARE(declaration->initializer.column, 28);

    const auto plain = firstStatement<VarDeclStmt>(QStringLiteral("int n"));
    QVERIFY(!plain->isArray && !plain->hasInitializer && !plain->isGlobal && !plain->isStatic);
    QVERIFY(!plain->initializer.root);

    const auto onlyIf = firstStatement<IfStmt>(QStringLiteral("if (a) {}"));
    QVERIFY(onlyIf->thenBlock);
    QVERIFY(!onlyIf->elseBlock);
    QVERIFY(onlyIf->elseIfs.empty());

    const auto loop = firstStatement<SwitchStmt>(QStringLiteral("switch (x) {\n  case 1:\n  default:\n}"));
    QCOMPARE(loop->cases.size(), size_t(2));
    QCOMPARE(loop->cases.at(1).line, 3);
    QCOMPARE(loop->cases.at(1).column, 3);
    QCOMPARE(loop->cases.at(1).body->line, 3);
    QVERIFY(loop->cases.at(1).isDefault);
    QVERIFY(loop->cases.at(1).value.text.isEmpty());
    // Copying a case does not clone its statements: both copies hold the same block, as the equal
    // pointers show.
    const SwitchCase copy = loop->cases.at(0);
    QCOMPARE(copy.body.get(), loop->cases.at(0).body.get());
}

void TestParser::deepNesting_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("error"); // empty when the script parses

    // The rows are built from the parser's own constant, so changing the limit does not break
    // them. The deepest allowed nesting must parse and one more level must fail at the first
    // statement that is too deep.
    const int limit = Parser::kMaxNestingDepth;
    QTest::newRow("ifs-at-the-limit") << ScriptTestSupport::nestedIfs(limit) << "";
    QTest::newRow("ifs-past-the-limit") << ScriptTestSupport::nestedIfs(limit + 1)
                                        << QStringLiteral("statements nested too deeply (at %1:1)").arg(limit + 1);
    QTest::newRow("ifs-100000") << ScriptTestSupport::nestedIfs(100000)
                                << QStringLiteral("statements nested too deeply (at %1:1)").arg(limit + 1);
    // One repeat has 11 characters, so the first while beyond the limit begins at column limit *
    // 11 + 1. The switch text has 21 characters and the for text 17. The blocks are left open on
    // purpose of the order: the depth error must come before the missing '}' could be reported.
    QTest::newRow("whiles-100000") << QString("while (a) {").repeated(100000)
                                   << QStringLiteral("statements nested too deeply (at 1:%1)").arg(limit * 11 + 1);
    QTest::newRow("switches-100000") << QString("switch (a) { case 1: ").repeated(100000)
                                     << QStringLiteral("statements nested too deeply (at 1:%1)").arg(limit * 21 + 1);
    QTest::newRow("fors-100000") << QString("for (i = 0; ; ) {").repeated(100000)
                                 << QStringLiteral("statements nested too deeply (at 1:%1)").arg(limit * 17 + 1);
    // Braces that do not follow a control statement open no block, so they do not count towards
    // the limit.
    QTest::newRow("braces-100000") << QString(100000, QLatin1Char('{')) << "";
    // The limit concerns statements. Parentheses in a condition may go far deeper, and the parser
    // has to cope with them without an error.
    QTest::newRow("brackets-in-condition-100000")
        << "if (" + ScriptTestSupport::nestedParentheses(100000) + ") {}" << "";
    // Statements side by side must not add up: the depth has to be the same again after each one.
    QTest::newRow("long-flat-script") << QString("x = x + 1\n").repeated(100000) << "";
}

void TestParser::deepNesting()
{
    QFETCH(QString, source);
    QFETCH(QString, error);
    QString actual;
    const auto program = parse(source, &actual);
    QCOMPARE(actual, error);
    QCOMPARE(program == nullptr, !error.isEmpty());
}

void TestParser::keywordsOffMeansNoStatements()
{
    ScriptTestSupport::loadNoKeywords();
    QString error;
    const auto program = parse(QStringLiteral("int a = 1\nif (a) {}"), &error);
    // The keywords come back before the first check, since a failing check returns at once and the
    // later tests would run without them. The parse has to happen before this line.
    ScriptTestSupport::loadAllKeywords();
    QVERIFY2(program, qPrintable(error));
    // With "int" an ordinary name the first line is an assignment to the target "int a", and the
    // if with its braces is one plain expression.
    QCOMPARE(describeProgram(*program), QStringLiteral("Assign(int a = 1); Expr(if ( a ) { })"));
}

// A script too large for the front end fails with a finding instead of exhausting memory; a lexer
// error anywhere still comes first. A whole tree of a few MB parses whatever its shape, the densest
// included; a check, which keeps no tree, takes 16 MB of any line shape, inside a function too, and
// refuses only a statement that alone outgrows the budget. Sizes are in characters.
void TestParser::largeScripts_data()
{
    QTest::addColumn<bool>("check"); // checkSource instead of parseSource
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("statement");
    // Zero when the repeated text lies inside one function, switch or expression, because then the
    // whole script counts as a single top-level statement.
    QTest::addColumn<int>("statementsEach"); // top-level statements in one repeat of the text
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<int>("failure"); // SourceFailure

    // Two statements in 35 characters without a line end, which makes a script of one very long
    // line.
    const QString statement = QStringLiteral("x = a + b * 3; f(x, \"text\", y[2]); ");
    const int mb = 1000 * 1000;
    const int none = int(SourceFailure::None);
    const int tooLarge = int(SourceFailure::TooLarge);
    QTest::newRow("one-line-2-mb-parses") << false << "" << statement << 2 << 2 * mb << "z = 1" << none;
    QTest::newRow("dense-words-3-mb-parse") << false << "" << "a\n" << 1 << 3 * mb << "z = 1" << none;
    QTest::newRow("dense-sums-3-mb-parse") << false << "" << "a=b+c\n" << 1 << 3 * mb << "z = 1" << none;
    QTest::newRow("dense-assignments-7-mb-parse") << false << "" << "x=1\n" << 1 << 7 * mb << "z = 1" << none;
    // This text passes at 16 MB where the bare words of the next row do not: four characters per
    // statement make 4 million statements, two characters make 8 million.
    QTest::newRow("dense-increments-16-mb-parse") << false << "" << "a++\n" << 1 << 16 * mb << "z = 1" << none;
    QTest::newRow("dense-words-16-mb-whole-tree") << false << "" << "a\n" << 1 << 16 * mb << "z = 1" << tooLarge;
    QTest::newRow("one-line-60-mb") << false << "" << statement << 2 << 60 * mb << "z = 1" << tooLarge;
    // Too large and faulty at once: the lexer error in the last character must win over the size
    // finding.
    QTest::newRow("one-line-60-mb-lexer-error-at-end")
        << false << "" << statement << 2 << 60 * mb << "z = $" << int(SourceFailure::Lexer);
    QTest::newRow("check-words-16-mb") << true << "" << "a\n" << 1 << 16 * mb << "z = 1" << none;
    QTest::newRow("check-increments-16-mb") << true << "" << "a++\n" << 1 << 16 * mb << "z = 1" << none;
    QTest::newRow("check-assignments-16-mb") << true << "" << "x=1\n" << 1 << 16 * mb << "z = 1" << none;
    QTest::newRow("check-function-of-16-mb") << true << "function f() {\n" << "a++\n" << 0 << 16 * mb << "}" << none;
    QTest::newRow("check-switch-of-4-mb") << true << "switch (a) {\ncase 1:\n" << "x=1\n" << 0 << 4 * mb << "}"
                                           << none;
    // The check frees nothing while a statement is still growing, so a single expression of this
    // length is refused even there.
    QTest::newRow("check-one-statement-of-24-mb") << true << "x = " << "a+" << 0 << 24 * mb << "a" << tooLarge;
    QTest::newRow("check-lexer-error-at-end") << true << "" << "x=1\n" << 1 << 2 * mb << "z = $"
                                              << int(SourceFailure::Lexer);
}

void TestParser::largeScripts()
{
    QFETCH(bool, check);
    QFETCH(QString, head);
    QFETCH(QString, statement);
    QFETCH(int, statementsEach);
    QFETCH(int, size);
    QFETCH(QString, tail);
    QFETCH(int, failure);
    // The division rounds down, so the text is at most size characters long before head and tail.
    // For 2 MB of the 35-character text it gives 57142 repeats, hence 57142 * 2 + 1 = 114285
    // statements, the last one being the tail.
    QString source = head + statement.repeated(size / statement.size());
    source += tail;
    QString error;
    SourceFailure actual = SourceFailure::None;
    size_t statements = 0;
    // The entry points are called directly and not through parse(), which would read these texts
    // several times and does not ask for the kind of failure.
    if (check) {
        const bool ok = Parser::checkSource(source, [&](const Stmt &) { ++statements; }, &error, &actual);
        QCOMPARE(ok, failure == int(SourceFailure::None));
    } else {
        const auto program = Parser::parseSource(source, &error, &actual);
        QCOMPARE(program == nullptr, failure != int(SourceFailure::None));
        // Functions are added because the callback of a check counts them as well.
        if (program)
            statements = program->statements.size() + program->functions.size();
    }
    QCOMPARE(int(actual), failure);
    // The size in the message covers head and tail: 16 MB of words and "z = 1" make 16000005
    // characters. The bad '$' is the last character, so its column is its index minus that of the
    // last line end. With no line end lastIndexOf gives -1, which makes the column equal to the
    // length of the script.
    if (failure == int(SourceFailure::TooLarge))
        QCOMPARE(error, QStringLiteral("script too large to analyse: %1 characters").arg(source.size()));
    else if (failure == int(SourceFailure::Lexer))
        QCOMPARE(error, QStringLiteral("Unknown character '$' at %1:%2").arg(source.count(QLatin1Char('\n')) + 1).arg(source.size() - 1 - source.lastIndexOf(QLatin1Char('\n'))));
    else
        QCOMPARE(statements, size_t(size / statement.size() * statementsEach + 1));
}

void TestParser::cleanupTestCase()
{
    // Entries that start with "check: " come from the read that keeps no tree; the others mean
    // that the streamed and the tokenized read differed.
    QCOMPARE(entryPointMismatches(), QStringList());
}

// Supplies a main function without a GUI application. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestParser)
#include "tst_parser.moc"
