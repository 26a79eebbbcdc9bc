/*
 * Data-driven Qt tests that fix what Lexer makes of a script: token kinds and texts, token
 * positions, and the error for a character it does not accept. The _data slots fill rows that the
 * slot of the same name fetches, and a token list is compared as one blank-separated string, so a
 * failure shows the full sequence. Which words count as keywords depends on state outside the
 * Lexer, loaded before the first test; a test that changes it must load it again before it ends.
 */
#include "scripttestsupport.h"

#include "script/lexer.h"

#include <QtTest>

using namespace ast;
using ScriptTestSupport::describeTokens;

class TestLexer : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this once before the test slots. Without the keywords, a word like if would come
    // out as kind 2, a plain identifier, instead of 7.
    void initTestCase() { ScriptTestSupport::loadAllKeywords(); }
    void tokenKindsAndTexts_data();
    void tokenKindsAndTexts();
    void positions_data();
    void positions();
    void unknownCharacter_data();
    void unknownCharacter();
    void keywordsFollowTheCatalog();
};

void TestLexer::tokenKindsAndTexts_data()
{
    QTest::addColumn<QString>("source");
    // Expected tokens as kind:text, joined by blanks. The closing 0: is the End token, whose text
    // is empty and which is present even for an empty source.
    QTest::addColumn<QString>("tokens");

    QTest::newRow("empty") << "" << "0:";
    QTest::newRow("assignment-with-comment") << "x = 1 // set x\n" << "2:x 42:= 3:1 1:\n 0:";
    QTest::newRow("comment-at-end-of-file") << "// only a comment" << "0:";
    QTest::newRow("less-equal-joined") << "a<=b" << "2:a 47:<= 2:b 0:";
    // A blank splits an operator: the two characters give 45 and 42 here, where the joined form in
    // the row above gives the single kind 47.
    QTest::newRow("less-then-assign") << "a< =b" << "2:a 45:< 42:= 2:b 0:";
    QTest::newRow("two-char-operators")
        << "== != <= >= && || ++ --" << "43:== 44:!= 47:<= 48:>= 49:&& 50:|| 52:++ 53:-- 0:";
    QTest::newRow("single-char-operators")
        << "!%()*+,-./:;< =>[]{}" << "51:! 41:% 27:( 28:) 39:* 37:+ 34:, 38:- 36:. 40:/ 35:: 33:; 45:< 42:= 46:> "
                                    "31:[ 32:] 29:{ 30:} 0:";
    // Operators are matched longest first from the left, so i+++j reads as i ++ + j and not as i +
    // ++ j.
    QTest::newRow("triple-plus") << "i+++j" << "2:i 52:++ 37:+ 2:j 0:";
    QTest::newRow("no-block-comments") << "/* x */" << "40:/ 39:* 2:x 39:* 40:/ 0:";
    QTest::newRow("hash-include") << "#include <a.ys>" << "54:# 23:include 45:< 2:a 36:. 2:ys 46:> 0:";
    QTest::newRow("float-trailing-dot") << "1." << "4:1. 0:";
    // A number takes one dot at most: 1.2 ends at the second dot, which becomes a token of its
    // own, and 3 starts a new integer.
    QTest::newRow("float-two-dots") << "1.2.3" << "4:1.2 36:. 3:3 0:";
    QTest::newRow("leading-dot") << ".5" << "36:. 3:5 0:";
    QTest::newRow("no-sign-or-exponent") << "-1e5" << "38:- 3:1 2:e5 0:";
    QTest::newRow("word-with-digits-and-underscore") << "_cam1_area2" << "2:_cam1_area2 0:";
    QTest::newRow("chinese-identifier") << "面积 = 1" << "2:面积 42:= 3:1 0:";
    QTest::newRow("fullwidth-digits-are-digits") << "１２" << "3:１２ 0:";
    QTest::newRow("supplementary-letter") << QString::fromUtf8("𠀀x") << QString::fromUtf8("2:𠀀x 0:");
    QTest::newRow("escaped-quote-in-string") << R"(s = "a\"b")" << R"(2:s 42:= 5:"a\"b" 0:)";
    QTest::newRow("string-keeps-backslashes") << R"("c:\\d\n")" << R"(5:"c:\\d\n" 0:)";
    // An open string is not an error. It runs over the line end to the end of the input, so x = 1
    // becomes part of its text.
    QTest::newRow("unterminated-string") << "\"abc\nx = 1" << "5:\"abc\nx = 1 0:";
    QTest::newRow("string-ending-in-backslash") << "\"ab\\" << "5:\"ab\\ 0:";
    QTest::newRow("char-literal") << "'a'" << "6:'a' 0:";
    QTest::newRow("long-char-literal") << "'abc' x" << "6:'abc' 2:x 0:";
    QTest::newRow("unterminated-char") << "'ab\n" << "6:'ab\n 0:";
    // The backslash does not protect the quote here: the first literal closes at the second quote,
    // and the third quote opens another literal that takes the rest of the input.
    QTest::newRow("char-has-no-escapes") << R"('\'' x)" << R"(6:'\' 6:' x 0:)";
    QTest::newRow("crlf-line-end") << "a\r\nb" << "2:a 1:\n 2:b 0:";
    QTest::newRow("end-if-is-identifier") << "end_if" << "2:end_if 0:";
    QTest::newRow("keywords-are-case-sensitive") << "If iF if" << "2:If 2:iF 7:if 0:";
    QTest::newRow("all-keywords")
        << "if else for while switch case default break continue int bool float string char static global "
           "include import function return"
        << "7:if 8:else 9:for 10:while 11:switch 12:case 13:default 14:break 15:continue 16:int 17:bool "
           "18:float 19:string 20:char 21:static 22:global 23:include 24:import 25:function 26:return 0:";
}

void TestLexer::tokenKindsAndTexts()
{
    QFETCH(QString, source);
    QFETCH(QString, tokens);
    QString error;
    const QVector<Token> result = Lexer(source).tokenize(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(describeTokens(result), tokens);
}

void TestLexer::positions_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("positions"); // line:column of every token, End included

    QTest::newRow("empty") << "" << "1:1";
    QTest::newRow("letter-and-newline") << "a\n" << "1:1 1:2 2:1";
    QTest::newRow("tab-counts-one-column") << "\tx" << "1:2 1:3";
    // The carriage return gives no token but still takes column 2, which puts the line end at 1:3.
    QTest::newRow("carriage-return-counts-one-column") << "a\r\nb" << "1:1 1:3 2:1 2:2";
    QTest::newRow("comment-keeps-newline-position") << "x // c\ny" << "1:1 1:7 2:1 2:2";
    // The string is placed where it starts, 1:1. The line end inside it still advances the line
    // count, so c lands at 2:4.
    QTest::newRow("string-spanning-lines-moves-line") << "\"a\nb\" c" << "1:1 2:4 2:5";
    QTest::newRow("surrogate-pair-is-two-columns") << QString::fromUtf8("𠀀 x") << "1:1 1:4 1:5";
    QTest::newRow("end-after-trailing-blanks") << "a  " << "1:1 1:4";
}

void TestLexer::positions()
{
    QFETCH(QString, source);
    QFETCH(QString, positions);
    QStringList actual;
    for (const Token &token : Lexer(source).tokenize())
        actual << QStringLiteral("%1:%2").arg(token.line).arg(token.column);
    QCOMPARE(actual.join(QLatin1Char(' ')), positions);
}

void TestLexer::unknownCharacter_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("error");

    QTest::newRow("lone-ampersand") << "a &b" << "Unknown character '&' at 1:3";
    QTest::newRow("lone-bar") << "a | b" << "Unknown character '|' at 1:3";
    QTest::newRow("dollar-on-second-line") << "x = 1\n  $y" << "Unknown character '$' at 2:3";
    QTest::newRow("at-sign") << "@" << "Unknown character '@' at 1:1";
    QTest::newRow("caret") << "a^b" << "Unknown character '^' at 1:2";
    QTest::newRow("tilde") << "~a" << "Unknown character '~' at 1:1";
    QTest::newRow("question-mark") << "a ? b" << "Unknown character '?' at 1:3";
    QTest::newRow("backslash") << "\\" << "Unknown character '\\' at 1:1";
    QTest::newRow("backquote") << "`" << "Unknown character '`' at 1:1";
    QTest::newRow("fullwidth-semicolon") << "x = 1；" << "Unknown character '；' at 1:6";
    QTest::newRow("control-character") << QString(QChar(0x01)) << QStringLiteral("Unknown character '\x01' at 1:1");
    QTest::newRow("form-feed") << "\f" << "Unknown character '\f' at 1:1";
    QTest::newRow("lone-surrogate") << QString(QChar(0xD800)) + "x" << QString("Unknown character '") + QChar(0xD800) + "' at 1:1";
    QTest::newRow("after-a-valid-statement") << "int a = 1\nb = a @ 2" << "Unknown character '@' at 2:7";
}

void TestLexer::unknownCharacter()
{
    QFETCH(QString, source);
    QFETCH(QString, error);
    QString actual;
    const QVector<Token> tokens = Lexer(source).tokenize(&actual);
    QCOMPARE(actual, error);
    // An error discards the whole result, including valid tokens read before the bad character.
    QVERIFY(tokens.isEmpty());
    QVERIFY(Lexer(source).tokenize(nullptr).isEmpty());
}

void TestLexer::keywordsFollowTheCatalog()
{
    ScriptTestSupport::loadNoKeywords();
    QCOMPARE(describeTokens(Lexer("if int function").tokenize()), QStringLiteral("2:if 2:int 2:function 0:"));
    // Loading the keywords again shows that a new Lexer picks up the change, and leaves the state
    // as initTestCase set it.
    ScriptTestSupport::loadAllKeywords();
    QCOMPARE(describeTokens(Lexer("if int function").tokenize()), QStringLiteral("7:if 16:int 25:function 0:"));
}

QTEST_GUILESS_MAIN(TestLexer)
#include "tst_lexer.moc"
