/*
 * Checks the text rules for paths: which count as absolute, how backslashes are turned, and when
 * one path lies within another. The slots ending in _data fill tables, and Qt Test runs the slot
 * of the matching name once per row, which fetches its columns by name and compares the answers.
 * The tests create none of the paths they name.
 */
#include "fs/pathrules.h"

#include <QtTest>

class TestPathRules : public QObject
{
    Q_OBJECT

private slots:
    void absolutePath_data();
    void absolutePath();
    void forwardSlashes();
    void containment_data();
    void containment();
};

// The same answer on every platform: the paths come from Windows machines.
void TestPathRules::absolutePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("absolute");

    QTest::newRow("posix-root") << "/opt/x" << true;
    QTest::newRow("backslash-root") << "\\x\\y" << true;
    QTest::newRow("unc-share") << "\\\\server\\share\\x" << true;
    QTest::newRow("drive-slash") << "C:/pkg/x.exe" << true;
    QTest::newRow("drive-backslash") << "d:\\pkg\\x.exe" << true;
    // On Windows a drive letter with no slash after it is relative to the current folder of that
    // drive, so this is not absolute.
    QTest::newRow("drive-relative") << "C:x.exe" << false;
    QTest::newRow("drive-only") << "C:" << false;
    // é is a letter as well, so a drive check that accepted letters beyond A to Z would wrongly
    // pass this row.
    QTest::newRow("non-ascii-letter-drive") << QStringLiteral("é:/x") << false;
    QTest::newRow("relative") << "sub/x.ys" << false;
    QTest::newRow("dot-relative") << "./x" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("url") << "https://host/x" << false;
}

void TestPathRules::absolutePath()
{
    QFETCH(QString, path);
    QFETCH(bool, absolute);
    QCOMPARE(PathRules::isAbsolutePath(path), absolute);
}

void TestPathRules::forwardSlashes()
{
    // Slashes are swapped one for one and runs are not folded, so the doubled backslash comes out
    // as a doubled slash.
    QCOMPARE(PathRules::withForwardSlashes(QStringLiteral("a\\b/c\\\\d")), QStringLiteral("a/b/c//d"));
}

void TestPathRules::containment_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<bool>("inside");
    QTest::addColumn<bool>("sameOrInside");

    QTest::newRow("child") << "/a/b/c" << "/a/b" << true << true << true;
    QTest::newRow("same") << "/a/b" << "/a/b" << true << false << true;
    // /a/bc begins with the text /a/b, but the match stops in the middle of a name, so a bare
    // prefix comparison would give the wrong answer.
    QTest::newRow("sibling-with-prefix") << "/a/bc" << "/a/b" << true << false << false;
    // The folder may already end in a slash; blindly adding another would look for /a/b// and miss
    // the child.
    QTest::newRow("folder-with-slash") << "/a/b/c" << "/a/b/" << true << true << true;
    QTest::newRow("root-folder") << "/a" << "/" << true << true << true;
    QTest::newRow("other-case-sensitive") << "/A/b/c" << "/a/b" << true << false << false;
    QTest::newRow("other-case-insensitive") << "/A/B/c" << "/a/b" << false << true << true;
    QTest::newRow("parent") << "/a" << "/a/b" << true << false << false;
    // An empty folder contains nothing, although every path starts with the empty string.
    QTest::newRow("empty-folder") << "/a" << "" << true << false << false;
}

void TestPathRules::containment()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(bool, caseSensitive);
    QFETCH(bool, inside);
    QFETCH(bool, sameOrInside);
    const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    QCOMPARE(PathRules::isInside(path, folder, cs), inside);
    QCOMPARE(PathRules::isSameOrInside(path, folder, cs), sameOrInside);
}

QTEST_APPLESS_MAIN(TestPathRules)
#include "tst_pathrules.moc"
