#include "ui/logpane.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

// The window's log pane: one line at a time, the newest kept, the end followed unless the
// operator scrolled up.

namespace {

QString stamped(int n)
{
    return QStringLiteral("2027-01-03 10:00:00 line %1\n").arg(n);
}

} // namespace

class TestLogPane : public QObject
{
    Q_OBJECT

private slots:
    void fallbackUntilTheFirstLine();
    void followsTheEndUnlessScrolledUp();
    void keepsTheNewestLines();
};

void TestLogPane::fallbackUntilTheFirstLine()
{
    LogPane pane;
    pane.showFallback(QStringLiteral("licence"));
    QCOMPARE(pane.toPlainText(), QStringLiteral("licence"));
    pane.appendLine(QStringLiteral("2027-01-03 10:00:00 Precheck failed:\n  [error] a\n\n"));
    QVERIFY(pane.hasLines());
    // The message keeps its own lines; the break that ends it is not a line of its own.
    QCOMPARE(pane.toPlainText(), QStringLiteral("2027-01-03 10:00:00 Precheck failed:\n  [error] a"));
    pane.showFallback(QStringLiteral("licence"));
    QCOMPARE(pane.toPlainText(), QStringLiteral("2027-01-03 10:00:00 Precheck failed:\n  [error] a"));
}

void TestLogPane::followsTheEndUnlessScrolledUp()
{
    LogPane pane;
    pane.resize(400, 120);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QScrollBar *bar = pane.verticalScrollBar();
    for (int n = 0; n < 200; ++n)
        pane.appendLine(stamped(n));
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(pane.followsEnd());

    // The operator scrolls up to read: new lines leave the view where it is.
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    const int reading = bar->value();
    QVERIFY(reading < bar->maximum());
    QVERIFY(!pane.followsEnd());
    for (int n = 200; n < 220; ++n)
        pane.appendLine(stamped(n));
    QCOMPARE(bar->value(), reading);

    // Back at the end, it follows again.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QVERIFY(pane.followsEnd());
    pane.appendLine(stamped(220));
    QCOMPARE(bar->value(), bar->maximum());

    // Hidden and shown again (the pane is seen only while counting down), it still shows the end.
    pane.hide();
    for (int n = 221; n < 260; ++n)
        pane.appendLine(stamped(n));
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(pane.toPlainText().endsWith(QStringLiteral("line 259")));
}

void TestLogPane::keepsTheNewestLines()
{
    LogPane pane;
    const int extra = 25;
    for (int n = 0; n < LogPane::kMaxLines + extra; ++n)
        pane.appendLine(stamped(n));
    QCOMPARE(pane.blockCount(), LogPane::kMaxLines);
    QCOMPARE(pane.document()->firstBlock().text(), stamped(extra).trimmed());
    QCOMPARE(pane.document()->lastBlock().text(), stamped(LogPane::kMaxLines + extra - 1).trimmed());
}

QTEST_MAIN(TestLogPane)
#include "tst_logpane.moc"
