/*
 * Tests the project rules one at a time: whether a path looks absolute, whether a referenced path
 * is acceptable and whether global variables in scripts are well named. The first is a plain
 * function of a string. The other two append to a ValidationIssues list and look at real files, so
 * their tests write a temporary folder and compare the findings as "E|field|message" or
 * "W|field|message" lines. Those comparisons cover the order of the findings too.
 */
#include "projectfixture.h"

#include "project/projectrules.h"

#include <QtTest>

namespace {

QString u(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

class TstProjectRules : public QObject
{
    Q_OBJECT

private slots:
    void looksAbsolute_data();
    void looksAbsolute();
    void referencedPath_data();
    void referencedPath();
    void globalNaming_data();
    void globalNaming();
};

// The verdict comes from the text alone, so Windows forms count as absolute on other platforms
// too.
void TstProjectRules::looksAbsolute_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("absolute");

    QTest::newRow("empty") << "" << false;
    QTest::newRow("plain-relative") << "scripts/a.ys" << false;
    QTest::newRow("dot-relative") << "./a.ys" << false;
    QTest::newRow("parent-with-backslashes") << "..\\other\\a.ys" << false;
    // A drive letter is not enough: "C:a.ys" has no separator after the colon and counts as
    // relative, unlike "C:/proj/a.ys".
    QTest::newRow("drive-without-separator") << "C:a.ys" << false;
    QTest::newRow("colon-later-without-slash") << "cam:1.ys" << false;
    QTest::newRow("drive-backslash") << "C:\\proj\\a.ys" << true;
    QTest::newRow("drive-slash") << "C:/proj/a.ys" << true;
    QTest::newRow("lower-case-drive") << "d:\\a.ys" << true;
    QTest::newRow("leading-slash") << "/opt/proj/a.ys" << true;
    QTest::newRow("leading-backslash") << "\\proj\\a.ys" << true;
    QTest::newRow("network-path") << "\\\\server\\share\\a.ys" << true;
    // A letter, a colon and a slash count wherever they stand: "e:/" in this row, "x:/" in the
    // next. In the last row a digit precedes the colon, so it does not match.
    QTest::newRow("url-like") << "file:/x.ys" << true;
    QTest::newRow("colon-slash-in-the-middle") << "scripts/x:/a.ys" << true;
    QTest::newRow("digit-before-colon") << "1:\\a.ys" << false;
}

void TstProjectRules::looksAbsolute()
{
    QFETCH(QString, path);
    QFETCH(bool, absolute);
    QCOMPARE(looksAbsolutePath(path), absolute);
}

void TstProjectRules::referencedPath_data()
{
    QTest::addColumn<QString>("path"); // "{dir}" stands for the project folder
    QTest::addColumn<bool>("required");
    QTest::addColumn<QStringList>("expected");

    // A warning, not an error, and given even when the file exists.
    const QString absolute = u("W|f|path 疑似绝对路径；请使用相对 yslib 目录的路径");
    QTest::newRow("empty-required") << "" << true << QStringList{u("E|f|缺少 path")};
    QTest::newRow("empty-optional") << "" << false << QStringList();
    QTest::newRow("relative-file") << "cameras/cam1.json" << true << QStringList();
    QTest::newRow("relative-folder") << "cameras" << true << QStringList();
    // `required` matters just for an empty path; a path that is given but leads nowhere is an
    // error even when optional.
    QTest::newRow("relative-missing-optional")
        << "cameras/none.json" << false << QStringList{u("E|f|引用的文件不存在：cameras/none.json")};
    // Leaving the project folder brings no finding of its own; the one error is for the missing
    // file.
    QTest::newRow("parent-segment") << "../outside.json" << true
                                    << QStringList{u("E|f|引用的文件不存在：../outside.json")};
    QTest::newRow("absolute-existing") << "{dir}/cameras/cam1.json" << true << QStringList{absolute};
    // Both findings are reported, the warning about the form before the error about the file.
    QTest::newRow("absolute-missing") << "{dir}/cameras/none.json" << false
                                      << QStringList{absolute, u("E|f|引用的文件不存在：{dir}/cameras/none.json")};
    QTest::newRow("drive-letter-missing") << "C:\\cams\\cam1.json" << true
                                          << QStringList{absolute, u("E|f|引用的文件不存在：C:\\cams\\cam1.json")};
    // The path must reach the message unchanged, though "%1" and "%2" look like arg()
    // placeholders.
    QTest::newRow("percent-in-path-kept") << "cam%1%2.json" << true
                                          << QStringList{u("E|f|引用的文件不存在：cam%1%2.json")};
}

void TstProjectRules::referencedPath()
{
    QFETCH(QString, path);
    QFETCH(bool, required);
    QFETCH(QStringList, expected);

    ProjectFolder folder;
    QVERIFY(folder.writeFiles({{"cameras/cam1.json", QByteArray("{}")}}));
    path.replace(QStringLiteral("{dir}"), folder.root());
    // The folder is filled into the expected messages as well, because they quote the path as it
    // was passed in.
    expected.replaceInStrings(QStringLiteral("{dir}"), folder.root());

    ValidationIssues issues;
    checkReferencedPath(issues, QStringLiteral("f"), folder.root(), path, required);
    QCOMPARE(issueLines(issues), expected);
}

// Declarations are found in the raw text of each registered script.
void TstProjectRules::globalNaming_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("badNames");

    QTest::newRow("well-named-int") << QByteArray("global int cam1_count = 0\n") << QStringList();
    QTest::newRow("float-without-camera") << QByteArray("global float count = 0.5\n") << QStringList{"count"};
    QTest::newRow("every-examined-type")
        << QByteArray("global int a = 1\nglobal bool b\nglobal float c\nglobal string d = \"\"\nglobal char e\n")
        << QStringList{"a", "b", "c", "d", "e"};
    QTest::newRow("double-not-examined") << QByteArray("global double ratio = 1\n") << QStringList();
    QTest::newRow("word-ending-in-global") << QByteArray("myglobal int count = 1\n") << QStringList();
    QTest::newRow("global-as-suffix-of-identifier") << QByteArray("x_global int count\n") << QStringList();
    // No parsing takes place, so text in comments and string literals counts as a declaration too.
    QTest::newRow("inside-comment-and-string")
        << QByteArray("// global int old\nstring s = \"global bool flag\"\n") << QStringList{"old", "flag"};
    // Only "tight" is listed, because "spread_out" already has the wanted form with an underscore
    // between two parts.
    QTest::newRow("spaces-tabs-and-line-breaks")
        << QByteArray("global\tint\n  spread_out = 1\nglobal   int   tight\n") << QStringList{"tight"};
    QTest::newRow("type-prefix-is-not-the-type") << QByteArray("global integer cam\nglobal int\n") << QStringList();
    // "_cam_x" has nothing before its first underscore and "cam9_" nothing after it, so both are
    // bad. "9cam_x" starts with a digit and is not taken as a name, and "CAM2_Mean_3" is accepted
    // with capitals and a second underscore.
    QTest::newRow("underscore-start-and-digits")
        << QByteArray("global int _cam_x\nglobal int 9cam_x\nglobal int cam9_\nglobal int CAM2_Mean_3\n")
        << QStringList{"_cam_x", "cam9_"};
    QTest::newRow("case-sensitive-keyword") << QByteArray("Global int count\nglobal Int count\n") << QStringList();
    QTest::newRow("static-is-not-global") << QByteArray("static int count\n") << QStringList();
    // The comment holds bytes that are not valid UTF-8; the declaration after it must still be
    // found.
    QTest::newRow("gbk-text") << QByteArray("// \xb2\xe2\xca\xd4\nglobal int count\n") << QStringList{"count"};
}

void TstProjectRules::globalNaming()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, badNames);

    ProjectFolder folder;
    QVERIFY(folder.writeFiles({{"scripts/a.ys", script}}));
    // Only the first entry leads to a script. A missing file, an entry that is no object and one
    // without a path must be passed over without a finding.
    const QJsonArray scripts = QJsonDocument::fromJson(R"([
        {"id": "a", "path": "./scripts/a.ys", "role": "main"},
        {"id": "gone", "path": "scripts/gone.ys", "role": "sub"},
        7, {"id": "nopath"}
    ])").array();

    QStringList expected;
    // The field is the path as registered, with its leading "./", and not a cleaned form.
    for (const QString &name : badNames)
        expected.append(u("W|./scripts/a.ys|global 变量 '%1' 不符合 {camId}_{metric} 命名").arg(name));
    ValidationIssues issues;
    checkGlobalNaming(issues, folder.root(), scripts);
    QCOMPARE(issueLines(issues), expected);
}

QTEST_GUILESS_MAIN(TstProjectRules)
#include "tst_projectrules.moc"
