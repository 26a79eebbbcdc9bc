/*
 * Checks which names isValidParameterName() accepts and how YsDate behaves as a Qt value type.
 * Names are tested from two tables, one of hand-picked shapes and one of reserved words that must
 * be refused exactly as written. The YsDate case covers the default value, the registered type id
 * and a round trip through QVariant.
 */
#include "params/parameternames.h"
#include "params/ysdate.h"

#include <QtTest>

class TstParameterNames : public QObject
{
    Q_OBJECT

private slots:
    void validName_data();
    void validName();
    void reservedWord_data();
    void reservedWord();
    void ysDateValue();
};

void TstParameterNames::validName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("plain") << "gain" << true;
    QTest::newRow("underscore-letters-digit") << "_roi2" << true;
    QTest::newRow("single-underscore") << "_" << true;
    QTest::newRow("upper-case") << "ExposureTime" << true;
    // Reserved words are matched as whole words and by case, so "Int", "int_" and "point" pass
    // although "int" does not.
    QTest::newRow("reserved-word-capitalised") << "Int" << true;
    QTest::newRow("reserved-word-with-suffix") << "int_" << true;
    QTest::newRow("reserved-word-inside") << "point" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("leading-digit") << "1gain" << false;
    QTest::newRow("digits-only") << "42" << false;
    QTest::newRow("reserved-int") << "int" << false;
    QTest::newRow("hyphen") << "roi-x" << false;
    QTest::newRow("dot") << "cam.gain" << false;
    QTest::newRow("inner-space") << "my gain" << false;
    QTest::newRow("leading-space") << " gain" << false;
    // A pattern ending in "$" would also match before a final line break, so a check built that
    // way would let this name through.
    QTest::newRow("trailing-line-break") << "gain\n" << false;
    QTest::newRow("brackets") << "roi[2]" << false;
    // These are letters in Unicode terms, so a test such as QChar::isLetter() would accept them;
    // names are limited to ASCII letters, digits and underscore.
    QTest::newRow("chinese-letters") << QString::fromUtf8("增益") << false;
    QTest::newRow("accented-letter") << QString::fromUtf8("gainé") << false;
    QTest::newRow("full-width-letters") << QString::fromUtf8("ｇａｉｎ") << false;
    QTest::newRow("dollar") << "$gain" << false;
}

void TstParameterNames::validName()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(isValidParameterName(name), valid);
}

void TstParameterNames::reservedWord_data()
{
    QTest::addColumn<QString>("word");

    const char *const words[] = {
        "alignas", "alignof", "and", "and_eq", "asm", "atomic_cancel", "atomic_commit", "atomic_noexcept",
        "auto", "bitand", "bitor", "bool", "break", "case", "catch", "char", "char8_t", "char16_t", "char32_t",
        "class", "compl", "concept", "const", "consteval", "constexpr", "constinit", "const_cast", "continue",
        "co_await", "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast",
        "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if",
        "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq", "nullptr",
        "operator", "or", "or_eq", "private", "protected", "public", "reflexpr", "register",
        "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static", "static_assert",
        "static_cast", "struct", "switch", "synchronized", "template", "this", "thread_local", "throw", "true",
        "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile",
        "wchar_t", "while", "xor", "xor_eq",
    };
    // The word serves as row name too, so a failure names the word at fault. Keep the list free of
    // duplicates, or two rows share a name.
    for (const char *word : words)
        QTest::newRow(word) << QString::fromLatin1(word);
}

// Every reserved word is refused as it stands and accepted once its case differs.
void TstParameterNames::reservedWord()
{
    QFETCH(QString, word);
    QVERIFY(!isValidParameterName(word));
    // Only the first character changes: "and_eq" becomes "And_eq", which is enough to make it an
    // ordinary name.
    QString changedCase = word;
    changedCase[0] = changedCase.at(0).toUpper();
    QVERIFY(isValidParameterName(changedCase));
}

void TstParameterNames::ysDateValue()
{
    const YsDate empty;
    QVERIFY(!empty.value.isValid());
    // A default YsDate has no valid value, yet its type is 5 and not 0.
    QCOMPARE(empty.type, 5);

    const int id = YsDate::registerMetaType();
    QCOMPARE(QByteArray(QMetaType(id).name()), QByteArray("YsDate"));
    // Registering by hand and asking the template must give the same id, or the userType() check
    // below would fail.
    QCOMPARE(qMetaTypeId<YsDate>(), id);

    // The store's signals carry the value through QVariant copies on queued connections.
    const YsDate value(QVariant(QStringLiteral("cam1")), 3);
    const QVariant carried = QVariant::fromValue(value);
    QCOMPARE(carried.userType(), id);
    QVERIFY(carried.value<YsDate>() == value);
    // Same content but type 4 instead of 3: equality has to compare the type as well as the value.
    QVERIFY(carried.value<YsDate>() != YsDate(QVariant(QStringLiteral("cam1")), 4));
}

QTEST_GUILESS_MAIN(TstParameterNames)
#include "tst_parameternames.moc"
