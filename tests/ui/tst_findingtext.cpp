/*
 * Checks two sets of Chinese templates, those of findings and those of log lines, from both ends.
 * The source files are scanned as text, and the Chinese strings found there must be among the
 * templates; the templates in turn must have an English entry with the same placeholders. Two
 * table-driven tests then put whole sentences through the translation, with and without the
 * English translator installed. The source folder and the catalogue are located through
 * environment variables, so the tests need both set.
 */
#include "project/findingtext.h"
#include "project/precheckreport.h"
#include "testsupport.h"
#include "ui/loglinetext.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTranslator>
#include <QtTest>

// The findings of the validator and the script analysis, and the Chinese lines of the log, in the
// English interface: every text the sources make has its English, with its values in place;
// without a translator nothing changes.

namespace {

// Covers the ideographs from U+4E00 to U+9FFF. Full-width punctuation such as the colon U+FF1A
// lies outside, so a string with nothing but such marks does not count as Chinese.
const QRegularExpression kChinese(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));

// The string literals of a C++ file, escapes read, that hold Chinese.
QStringList chineseLiterals(const QString &path)
{
    // A plain scan of the characters, not a parser: neighbouring literals that the compiler would
    // join are listed as separate entries, and have to be known separately.
    const QString code = QString::fromUtf8(TestSupport::readFile(path));
    QStringList found;
    for (int at = 0; at < code.size(); ++at) {
        // The second condition passes over the character literal '"', whose quote mark opens no
        // string.
        if (code.at(at) != QLatin1Char('"') || (at > 0 && code.at(at - 1) == QLatin1Char('\'')))
            continue;
        QString text;
        int pos = at + 1;
        while (pos < code.size() && code.at(pos) != QLatin1Char('"')) {
            // The backslash is dropped and the character after it taken as it stands. This keeps
            // an escaped quote mark in the text instead of letting it end the literal.
            if (code.at(pos) == QLatin1Char('\\') && pos + 1 < code.size())
                ++pos;
            text.append(code.at(pos++));
        }
        if (text.contains(kChinese))
            found << text;
        // Leaves the index on the closing quote; the loop's own step moves past it, so it is not
        // mistaken for the opening of another literal.
        at = pos;
    }
    return found;
}

// Sorted, so a translation may change the order of the values: "%2 in %1" and "%1 has %2" both
// give %1, %2. Repeats are kept, so a placeholder used twice in one text and once in the other
// makes a difference.
QStringList placeholders(const QString &text)
{
    QStringList found;
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("%\\d")).globalMatch(text);
    while (it.hasNext())
        found << it.next().captured();
    found.sort();
    return found;
}

} // namespace

class TestFindingText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyFindingOfTheSourcesIsKnown_data();
    void everyFindingOfTheSourcesIsKnown();
    void everyTemplateHasEnglish();
    void findingsInTheInterfaceLanguage_data();
    void findingsInTheInterfaceLanguage();
    void everyChineseLogLineIsKnown();
    void logLinesInTheInterfaceLanguage_data();
    void logLinesInTheInterfaceLanguage();

private:
    // Loaded once and installed only around single comparisons. installTranslator() does not take
    // ownership, so the translator has to live as long as it is installed.
    QTranslator m_english;
};

void TestFindingText::initTestCase()
{
    const QString catalogue = qEnvironmentVariable("VANTREL_TEST_BIN_DIR") + QStringLiteral("/translations/vantrel_en.qm");
    QVERIFY2(m_english.load(catalogue), qPrintable(catalogue));
}

void TestFindingText::everyFindingOfTheSourcesIsKnown_data()
{
    QTest::addColumn<QString>("file");
    for (const char *file : {"src/project/projectrules.cpp", "src/project/projectvalidator.cpp",
                             "src/script/scriptpass.cpp", "src/script/scriptanalysis.cpp"})
        QTest::newRow(file) << QString::fromLatin1(file);
}

void TestFindingText::everyFindingOfTheSourcesIsKnown()
{
    QFETCH(QString, file);
    const QString path = qEnvironmentVariable("VANTREL_SOURCE_DIR") + QLatin1Char('/') + file;
    const QStringList literals = chineseLiterals(path);
    // Without this, a file in which the scan finds nothing would pass, since the loop below would
    // have nothing to check.
    QVERIFY2(!literals.isEmpty(), qPrintable(path));
    const QStringList known = FindingText::templates();
    for (const QString &literal : literals)
        QVERIFY2(known.contains(literal), qPrintable(QStringLiteral("%1: %2").arg(file, literal)));
}

void TestFindingText::everyTemplateHasEnglish()
{
    // The first part is the translation context. The catalogue is looked up by context and text
    // together, so the same text under the other context would not be found.
    QList<QPair<const char *, QString>> all;
    for (const QString &text : FindingText::templates())
        all.append({"ProjectValidator", text});
    for (const QString &text : LogLineText::templates())
        all.append({"LauncherLog", text});
    for (const auto &entry : all) {
        const QString &text = entry.second;
        // The translator is asked directly, without being installed. It returns an empty string
        // where the catalogue has no entry, which the next check reports with the Chinese text.
        const QString english = m_english.translate(entry.first, text.toUtf8().constData());
        QVERIFY2(!english.isEmpty(), qPrintable(text));
        QVERIFY2(!english.contains(kChinese), qPrintable(english));
        // A lost or invented placeholder would drop a value or leave a bare %1 in front of the
        // operator.
        QCOMPARE(placeholders(english), placeholders(text));
    }
}

void TestFindingText::findingsInTheInterfaceLanguage_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("finding");
    QTest::addColumn<QString>("shown");

    const QString missing = QStringLiteral("引用的文件不存在：sub/s0.ys");
    QTest::newRow("chinese-unchanged") << false << missing << missing;
    QTest::newRow("english-with-value") << true << missing << "referenced file does not exist: sub/s0.ys";
    QTest::newRow("english-without-value") << true << QStringLiteral("检测到 import 循环依赖") << "import cycle detected";
    QTest::newRow("english-two-values") << true << QStringLiteral("跨脚本 global 'cam1_x' 重复定义：a.ys, b.ys")
                                        << "global 'cam1_x' is defined in more than one script: a.ys, b.ys";
    // A value that looks like a placeholder is a value.
    QTest::newRow("english-value-holding-a-placeholder")
        << true << QStringLiteral("跨脚本 global '%2' 重复定义：%1.ys") << "global '%2' is defined in more than one script: %1.ys";
    QTest::newRow("english-multi-line-value") << true << QStringLiteral("JSON 无效：line 1\nline 2")
                                              << "invalid JSON: line 1\nline 2";
    QTest::newRow("unknown-text-unchanged") << true << QStringLiteral("某个新的发现") << QStringLiteral("某个新的发现");
    // Expects a text that goes on after "缺少 path" to come back untouched: agreeing with the
    // beginning of a template is not enough.
    QTest::newRow("prefix-only-is-no-match") << true << QStringLiteral("缺少 path 之外") << QStringLiteral("缺少 path 之外");
}

void TestFindingText::findingsInTheInterfaceLanguage()
{
    QFETCH(bool, english);
    QFETCH(QString, finding);
    QFETCH(QString, shown);

    if (english)
        QCoreApplication::installTranslator(&m_english);
    QCOMPARE(FindingText::translated(finding), shown);
    // The precheck report and the apply's validator message format findings this way.
    const ValidationIssues issues{{IssueSeverity::Error, QStringLiteral("scripts[0].path"), finding}};
    // Severity and location keep their form in both languages; what changes is the finding after
    // the colon.
    QCOMPARE(formatIssues(issues), QStringLiteral("[Error] scripts[0].path: ") + shown);
    QCoreApplication::removeTranslator(&m_english);
}

void TestFindingText::everyChineseLogLineIsKnown()
{
    const QStringList known = LogLineText::templates();
    for (const char *file : {"src/update/tasks/updatecheck.cpp", "src/launcher/updatecheckrun.cpp"}) {
        const QString path = qEnvironmentVariable("VANTREL_SOURCE_DIR") + QLatin1Char('/') + QLatin1String(file);
        const QString code = QString::fromUtf8(TestSupport::readFile(path));
        // The lines the log is handed (directly or through a task's log sink), not the operator's texts of tr().
        const QRegularExpression logged(
            QStringLiteral("(?:LauncherLog::append\\(|logLine\\(log, )QStringLiteral\\(\"([^\"]*)\"\\)"));
        // The first group holds the text between the quote marks, with its placeholders still in
        // it, which is the form templates() is compared in. A call that is handed a variable does
        // not match the pattern.
        QRegularExpressionMatchIterator it = logged.globalMatch(code);
        int chinese = 0;
        while (it.hasNext()) {
            const QString text = it.next().captured(1);
            if (!text.contains(kChinese))
                continue;
            ++chinese;
            QVERIFY2(known.contains(text), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(file), text)));
        }
        // Counted for each file, so a file whose log calls no longer fit the pattern fails here
        // instead of passing with nothing checked.
        QVERIFY2(chinese > 0, file);
    }
}

void TestFindingText::logLinesInTheInterfaceLanguage_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shown");

    // The stamp and the line break belong to the line: both must come through unchanged, with the
    // message between them translated.
    const QString online = QStringLiteral("2027-01-03 10:00:00 已读取在线 manifest：https://127.0.0.1/m.json\n");
    QTest::newRow("chinese-unchanged") << false << online << online;
    QTest::newRow("english") << true << online << "2027-01-03 10:00:00 Online manifest read: https://127.0.0.1/m.json\n";
    QTest::newRow("english-two-values")
        << true << QStringLiteral("2027-01-03 10:00:00 已读取 U 盘 manifest：/media/a/manifest.json（file_sha256=ab12）\n")
        << "2027-01-03 10:00:00 Offline manifest read: /media/a/manifest.json (file_sha256=ab12)\n";
    QTest::newRow("english-line-already-english") << true << "2027-01-03 10:00:00 Launching x\n"
                                                  << "2027-01-03 10:00:00 Launching x\n";
    // Five characters, where a stamp with its space takes 20: the text must come back as it is.
    QTest::newRow("too-short-for-a-stamp") << true << "short" << "short";
}

void TestFindingText::logLinesInTheInterfaceLanguage()
{
    QFETCH(bool, english);
    QFETCH(QString, line);
    QFETCH(QString, shown);

    if (english)
        QCoreApplication::installTranslator(&m_english);
    QCOMPARE(LogLineText::translated(line), shown);
    QCoreApplication::removeTranslator(&m_english);
}

// Supplies main() with the application object and runs the slots. The class with Q_OBJECT is
// declared in this source file, so the generated code is included below it.
QTEST_MAIN(TestFindingText)
#include "tst_findingtext.moc"
