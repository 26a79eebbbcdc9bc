/*
 * Checks how expression text becomes a tree: its shape, the positions of its nodes, what happens
 * to faulty text and how deep nesting is cut off. Keywords are loaded once at the start and the
 * tests rely on that state of the shared catalog. The tables pair a source text with an expected
 * result, and shapes are compared through describeNode. Text that can't be made into a tree is
 * expected back whole in a Raw node.
 */
#include "scripttestsupport.h"

#include "script/expressionbuilder.h"
#include "script/parser.h"

#include <QtTest>

using namespace ast;
using ScriptTestSupport::describeNode;

// Qt Test runs the private slots in declaration order and feeds each test from the slot of the
// same name ending in _data, so the two names must be changed together.
class TestExpression : public QObject
{
    Q_OBJECT

private slots:
    // Runs before the tests. The row keyword-alone-is-raw needs int to be a keyword.
    void initTestCase() { ScriptTestSupport::loadAllKeywords(); }
    void trees_data();
    void trees();
    void nodePositions_data();
    void nodePositions();
    void makeExpressionKeepsTextAndPosition();
    void lexerErrorGivesRawAndMessage();
    void deepNestingStaysText_data();
    void deepNestingStaysText();
    void copiesShareTheTree();
};

void TestExpression::trees_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tree");

    // No text means no tree at all, which describeNode prints as "_"; this differs from text that
    // fails, which gives a Raw node.
    QTest::newRow("empty") << "" << "_";
    QTest::newRow("blank") << "  \t " << "_";
    QTest::newRow("precedence-mul-over-add") << "a + b * c" << "(+ a (* b c))";
    // Grouping from the left matters for the value: 7 - 2 - 1 is 4 this way, but 6 if grouped from
    // the right.
    QTest::newRow("left-associative") << "a - b - c" << "(- (- a b) c)";
    QTest::newRow("unary-binds-tighter-than-equality") << "!a == b" << "(== (! a) b)";
    // The operators run from the loosest to the tightest, so each one becomes the right child of
    // the one before it.
    QTest::newRow("full-precedence-ladder")
        << "a || b && c == d < e + f * g" << "(|| a (&& b (== c (< d (+ e (* f g))))))";
    // These comparisons share one precedence level and group from the left.
    QTest::newRow("comparison-operators") << "a <= b >= c > d" << "(> (>= (<= a b) c) d)";
    QTest::newRow("not-equal-and-modulo") << "a % 2 != 0" << "(!= (% a 2) 0)";
    QTest::newRow("parentheses-group") << "(a + b) * c" << "(* (+ a b) c)";
    QTest::newRow("call-with-arguments") << "f(1, x)" << "(call f 1 x)";
    QTest::newRow("call-without-arguments") << "f()" << "(call f)";
    // The comma opens a second slot that stays null, so the call has two arguments; f() above has
    // none.
    QTest::newRow("call-with-missing-argument") << "f(1, )" << "(call f 1 _)";
    QTest::newRow("nested-calls") << "GrabImage(cam, Threshold(img, 10))" << "(call GrabImage cam (call Threshold img 10))";
    QTest::newRow("index") << "a[2]" << "(index a 2)";
    QTest::newRow("index-missing-bracket") << "a[2" << "(index a 2)";
    QTest::newRow("member") << "obj.field" << "(member obj field)";
    // The object is kept as text with the index expression left out, hence "pts[]".
    QTest::newRow("member-of-index") << "pts[i].x" << "(member pts[] x)";
    QTest::newRow("member-of-call-has-empty-object") << "f().x" << "(member  x)";
    // A callee is a plain name. When something else is called, the callee stays empty but the
    // arguments are still kept.
    QTest::newRow("call-on-member-has-empty-callee") << "obj.field(3)" << "(call '' 3)";
    QTest::newRow("dot-without-name") << "a.1" << "a";
    QTest::newRow("postfix-increment") << "i++" << "(++post i)";
    QTest::newRow("prefix-decrement") << "--i" << "(--pre i)";
    QTest::newRow("prefix-of-nothing") << "++" << "(++pre _)";
    QTest::newRow("unary-chain") << "- -a" << "(- (- a))";
    QTest::newRow("plus-prefix") << "+a" << "(+ a)";
    // The replacement takes place in the tree and depends on the exact spelling: the next row
    // shows pi and PI staying identifiers.
    QTest::newRow("pi-is-replaced") << "Pi * r" << "(* 3.1415926 r)";
    QTest::newRow("pi-only-exact-word") << "pi + PI" << "(+ pi PI)";
    QTest::newRow("string-and-char-literals") << "\"a\" + 'b'" << "(+ \"a\" 'b')";
    QTest::newRow("float-literal") << "1.5 * 2." << "(* 1.5 2.)";
    QTest::newRow("true-is-identifier") << "true && false" << "(&& true false)";
    QTest::newRow("missing-close-paren") << "(a + b" << "(+ a b)";
    // Missing operands leave null children, so incomplete input still gives a usable tree rather
    // than a Raw node.
    QTest::newRow("missing-right-operand") << "1 +" << "(+ 1 _)";
    QTest::newRow("missing-left-operand") << "|| b" << "(|| _ b)";
    // Parsing stops after the first complete expression, and the tokens behind it leave no trace
    // in the tree.
    QTest::newRow("leftover-tokens-ignored") << "a b" << "a";
    QTest::newRow("keyword-alone-is-raw") << "int" << "raw[int]";
    QTest::newRow("operator-alone-has-no-operands") << "*" << "(* _ _)";
    QTest::newRow("closing-paren-alone-is-raw") << ")" << "raw[)]";
    QTest::newRow("empty-parentheses-are-raw") << "()" << "raw[()]";
    QTest::newRow("assign-is-no-operator") << "a = b" << "a";
    // The line break ends the argument list. The comma has already opened a slot, so it stays
    // null, and b is lost.
    QTest::newRow("newline-stops-the-arguments") << "f ( a , \n b )" << "(call f a _)";
    // A character the lexer rejects makes the whole text Raw, including the part before it.
    QTest::newRow("unknown-character-is-raw") << "a & b" << "raw[a & b]";
    QTest::newRow("text-is-trimmed-in-raw") << "  @x  " << "raw[@x]";
}

void TestExpression::trees()
{
    QFETCH(QString, text);
    QFETCH(QString, tree);
    // The temporary pointer owns the tree until describeNode has returned its own string.
    QCOMPARE(describeNode(parseExpressionText(text).get()), tree);
}

void TestExpression::nodePositions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("path"); // children followed from the root: l r o a0 b i t
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");

    QTest::newRow("infix-stays-at-origin") << "x + y" << "" << 1 << 1;
    // Lines and columns count from 1: y is the fifth character of "x + y".
    QTest::newRow("right-operand") << "x + y" << "r" << 1 << 5;
    QTest::newRow("pi-literal-at-pi") << "2 * Pi" << "r" << 1 << 5;
    QTest::newRow("prefix-at-its-target") << "++i" << "" << 1 << 3;
    // The node takes the position of the last token of its target, here the closing bracket in
    // column 6, and not that of the ++ sign.
    QTest::newRow("prefix-at-last-token-of-target") << "++a[1]" << "" << 1 << 6;
    QTest::newRow("postfix-at-its-target") << "b + i++" << "r" << 1 << 5;
    QTest::newRow("call-at-callee") << "x * f(1)" << "r" << 1 << 5;
    QTest::newRow("call-argument") << "f(1, yy)" << "a1" << 1 << 6;
    QTest::newRow("index-at-base") << "- m[k]" << "o" << 1 << 3;
    QTest::newRow("index-expression") << "m[k]" << "i" << 1 << 3;
    QTest::newRow("member-at-object") << "1 + p.x" << "r" << 1 << 5;
    QTest::newRow("after-a-string-spanning-lines") << "\"x\ny\" + b" << "r" << 2 << 6;
}

// Follows the path letters down from the root, then checks the node reached. root has to stay
// alive during the walk because node merely borrows from it.
void TestExpression::nodePositions()
{
    QFETCH(QString, text);
    QFETCH(QString, path);
    QFETCH(int, line);
    QFETCH(int, column);
    const std::shared_ptr<ExprNode> root = parseExpressionText(text);
    const ExprNode *node = root.get();
    for (int i = 0; node && i < path.size(); ++i) {
        switch (path.at(i).toLatin1()) {
        case 'l': node = node->left.get(); break;
        case 'r': node = node->right().get(); break;
        case 'o': node = node->operand.get(); break;
        case 'i': node = node->index().get(); break;
        case 'a': {
            // The letter a takes the digit after it as the argument index, so "a1" is the second
            // argument. A character that is no digit gives -1, which as size_t is larger than the
            // argument count and ends in a null node.
            const size_t arg = size_t(path.at(++i).digitValue());
            node = arg < node->args().size() ? node->args().at(arg).get() : nullptr;
            break;
        }
        default: QFAIL("bad path");
        }
    }
    // A path that leads to a missing child fails here instead of dereferencing null.
    QVERIFY(node);
    QCOMPARE(node->line, line);
    QCOMPARE(node->column, column);
}

// The text is trimmed, but line and column are stored as passed in and do not move past the blanks
// removed. An empty text has no root yet keeps its position.
void TestExpression::makeExpressionKeepsTextAndPosition()
{
    const Expression expression = makeExpression(QStringLiteral("  a + 1 \n"), 7, 9);
    QCOMPARE(expression.text.toString(), QStringLiteral("a + 1"));
    QCOMPARE(expression.line, 7);
    QCOMPARE(expression.column, 9);
    QCOMPARE(describeNode(expression.root.get()), QStringLiteral("(+ a 1)"));

    const Expression empty = makeExpression(QString(), 3, 4);
    QVERIFY(empty.text.isEmpty());
    QVERIFY(!empty.root);
    QCOMPARE(empty.line, 3);
}

// The message points at the bad character in column 3, while the Raw node covers the whole text
// and so starts at 1:1. A successful parse does not touch the error string, so an old message
// would remain in it.
void TestExpression::lexerErrorGivesRawAndMessage()
{
    QString error;
    const auto node = parseExpressionText(QStringLiteral("a $ b"), &error);
    QCOMPARE(error, QStringLiteral("Unknown character '$' at 1:3"));
    QCOMPARE(int(node->kind), int(ExprKind::Raw));
    QCOMPARE(node->text().toString(), QStringLiteral("a $ b"));
    QCOMPARE(node->line, 1);
    QCOMPARE(node->column, 1);

    QString untouched = QStringLiteral("keep");
    parseExpressionText(QStringLiteral("a + b"), &untouched);
    QCOMPARE(untouched, QStringLiteral("keep"));
}

// Rows marked false must come back as Raw text instead of a very deep tree, which recursive code
// such as describeNode would have to follow level by level.
void TestExpression::deepNestingStaysText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parses");

    const int limit = Parser::kMaxNestingDepth;
    auto repeat = [](const QString &part, int count) { return part.repeated(count); };
    QTest::newRow("parentheses-at-the-limit") << ScriptTestSupport::nestedParentheses(limit - 1) << true;
    QTest::newRow("parentheses-100000") << ScriptTestSupport::nestedParentheses(100000) << false;
    QTest::newRow("unclosed-parentheses-100000") << repeat("(", 100000) << false;
    QTest::newRow("not-chain-100000") << repeat("!", 100000) + "a" << false;
    QTest::newRow("increment-chain-100000") << repeat("++ ", 100000) + "a" << false;
    // Nothing is nested in the source here, but grouping from the left makes the tree one level
    // deeper with each term, so the limit applies as well.
    QTest::newRow("sum-of-100000-terms") << "a" + repeat(" + a", 100000) << false;
    QTest::newRow("sum-within-the-limit") << "a" + repeat(" + a", limit - 1) << true;
    QTest::newRow("index-chain-100000") << "a" + repeat("[0]", 100000) << false;
    QTest::newRow("postfix-chain-100000") << "a" + repeat("++", 100000) << false;
    QTest::newRow("nested-calls-100000") << repeat("f(", 100000) + "x" + repeat(")", 100000) << false;
    QTest::newRow("nested-index-100000") << repeat("a[", 100000) + "0" + repeat("]", 100000) << false;
    // Arguments lie side by side in one call node and a member's object is plain text, so neither
    // of these two rows builds depth.
    QTest::newRow("many-arguments-are-flat") << "f(" + repeat("a, ", 100000) + "a)" << true;
    QTest::newRow("member-chain-is-flat") << "a" + repeat(".b", 100000) << true;
}

void TestExpression::deepNestingStaysText()
{
    QFETCH(QString, text);
    QFETCH(bool, parses);
    const Expression expression = makeExpression(text, 1, 1);
    QVERIFY(expression.root);
    // Looks at the root alone, so the check itself does not descend into a deep tree.
    QCOMPARE(expression.root->kind == int(ExprKind::Raw), !parses);
    if (!parses)
        QCOMPARE(expression.root->text().toString(), text.trimmed());
}

// Copying an Expression copies the pointer, not the nodes, so a change made to the tree through
// one copy would show in the other. The count of 2 also shows that nothing else still holds the
// tree. The 2L matches the long returned by use_count, as QCOMPARE wants equal types.
void TestExpression::copiesShareTheTree()
{
    const Expression original = makeExpression(QStringLiteral("f(a)"), 1, 1);
    const Expression copy = original;
    QCOMPARE(copy.root.get(), original.root.get());
    QCOMPARE(copy.root.use_count(), 2L);
}

// Starts a QCoreApplication, so no display is needed. The moc include after it is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestExpression)
#include "tst_expression.moc"
