/*
 * Scans the program's C++ sources for texts handed to tr() and translate(), then looks up the
 * Chinese ones in the compiled English catalogue. The catalogue is loaded once, before the rows
 * run. The data function turns the scan into rows of context and text, and the check asks the
 * translator about one row at a time. Environment variables tell where the sources and the built
 * catalogue lie, so the test depends on both being set.
 */
#include "testsupport.h"

#include <QDirIterator>
#include <QTranslator>
#include <QtTest>

namespace {

struct SourceText
{
    QString context;
    QString text;
    QString where;
};

// Reads one C++ string literal starting at `pos` (at the opening quote), then any literals that
// directly follow it; returns false when the text there is not a plain literal.
bool readLiteral(const QString &code, int &pos, QString *text)
{
    // Stays false until a literal has been read, so tr(name) gives false, while "a" "b" gives true
    // and the joined text ab.
    bool any = false;
    while (true) {
        while (pos < code.size() && code.at(pos).isSpace())
            ++pos;
        if (pos >= code.size() || code.at(pos) != QLatin1Char('"'))
            return any;
        ++pos;
        while (pos < code.size() && code.at(pos) != QLatin1Char('"')) {
            QChar c = code.at(pos++);
            if (c == QLatin1Char('\\') && pos < code.size()) {
                const QChar escaped = code.at(pos++);
                // Newline and tab escapes become the real characters; for others the character
                // after the backslash is kept, so an escaped quote becomes a plain quote, as in
                // the text looked up at run time.
                c = escaped == QLatin1Char('n') ? QChar('\n') : escaped == QLatin1Char('t') ? QChar('\t') : escaped;
            }
            text->append(c);
        }
        ++pos;
        any = true;
    }
}

// Operator texts of the controller and the window: tr() in their folders and translate() with
// their context anywhere in the sources.
QList<SourceText> operatorTexts(const QString &sourceDir)
{
    // A tr() call names no context, so it is derived from the first folder below src; texts in
    // other folders are skipped.
    const QHash<QString, QString> folderContext = {
        {QStringLiteral("launcher"), QStringLiteral("LauncherService")},
        {QStringLiteral("ui"), QStringLiteral("LauncherWindow")},
    };
    QList<SourceText> texts;
    QDirIterator it(sourceDir + QStringLiteral("/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString area = QDir(sourceDir + QStringLiteral("/src")).relativeFilePath(path).section(QLatin1Char('/'), 0, 0);
        const QString code = QString::fromUtf8(TestSupport::readFile(path));
        const QString file = QFileInfo(path).fileName();
        for (int at = code.indexOf(QLatin1String("tr(")); at >= 0; at = code.indexOf(QLatin1String("tr("), at + 3)) {
            // A letter, digit or underscore before the match means a longer name that merely ends
            // in tr, such as qstr(.
            if (!folderContext.contains(area) || (at > 0 && (code.at(at - 1).isLetterOrNumber() || code.at(at - 1) == QLatin1Char('_'))))
                continue;
            int pos = at + 3;
            QString text;
            if (readLiteral(code, pos, &text))
                texts.append({folderContext.value(area), text, QStringLiteral("%1:%2").arg(file).arg(code.left(at).count(QLatin1Char('\n')) + 1)});
        }
        const QLatin1String translate("translate(\"");
        for (int at = code.indexOf(translate); at >= 0; at = code.indexOf(translate, at + 1)) {
            // The search text ends with the opening quote, so one step back from its end puts pos
            // where readLiteral has to start.
            int pos = at + translate.size() - 1;
            QString context;
            if (!readLiteral(code, pos, &context) || !folderContext.values().contains(context))
                continue;
            while (pos < code.size() && (code.at(pos).isSpace() || code.at(pos) == QLatin1Char(',')))
                ++pos;
            QString text;
            if (readLiteral(code, pos, &text))
                texts.append({context, text, QStringLiteral("%1:%2").arg(file).arg(code.left(at).count(QLatin1Char('\n')) + 1)});
        }
    }
    return texts;
}

bool isChinese(const QString &text)
{
    for (const QChar c : text) {
        // CJK punctuation begins at U+3000 and the ideographs lie above it: 修 (U+4FEE) counts, an
        // ellipsis (U+2026) does not.
        if (c.unicode() >= 0x3000)
            return true;
    }
    return false;
}

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyOperatorTextHasEnglish_data();
    void everyOperatorTextHasEnglish();

private:
    QTranslator m_translator;
};

void TestTranslations::initTestCase()
{
    const QString catalogue = qEnvironmentVariable("VANTREL_TEST_BIN_DIR") + QStringLiteral("/translations/vantrel_en.qm");
    QVERIFY2(m_translator.load(catalogue), qPrintable(catalogue));
}

void TestTranslations::everyOperatorTextHasEnglish_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("text");

    const QList<SourceText> texts = operatorTexts(qEnvironmentVariable("VANTREL_SOURCE_DIR"));
    // An empty scan would otherwise give no rows and hide that nothing was checked.
    QVERIFY(!texts.isEmpty());
    for (const SourceText &source : texts) {
        if (isChinese(source.text))
            QTest::newRow(qPrintable(source.where)) << source.context << source.text;
    }
}

void TestTranslations::everyOperatorTextHasEnglish()
{
    QFETCH(QString, context);
    QFETCH(QString, text);
    // QTranslator returns an empty string for a text it does not know, which the next check relies
    // on.
    const QString english = m_translator.translate(qPrintable(context), text.toUtf8().constData());
    QVERIFY2(!english.isEmpty(), qPrintable(QStringLiteral("no English for %1 \"%2\"").arg(context, text)));
    QVERIFY2(english != text, qPrintable(english));
    // Equal numbers of percent signs catch a lost placeholder: a text with %1 and %2 needs two in
    // English as well.
    QCOMPARE(english.count(QLatin1Char('%')), text.count(QLatin1Char('%')));
}

QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
