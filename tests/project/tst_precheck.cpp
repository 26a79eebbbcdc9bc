/*
 * Checks how precheck findings become text and how a whole precheck is put together, without a
 * LauncherService. formatIssues() is fed hand-made issues, while report() builds a project folder
 * for each row and passes it to buildPrecheckReport(). Plug-in folder and log path are arguments
 * of that function, so a row keeps them inside its own temporary folder and shares no files with
 * other rows. The result is compared in three parts: the verdict, the report and the list of log
 * entries.
 */
#include "projectfixture.h"

#include "project/precheckreport.h"

#include <QtTest>

namespace {

QString u(const char *text)
{
    return QString::fromUtf8(text);
}

ValidationIssue issue(IssueSeverity severity, const char *field, const char *message)
{
    return ValidationIssue{severity, QString::fromUtf8(field), QString::fromUtf8(message)};
}

} // namespace

class TstPrecheck : public QObject
{
    Q_OBJECT

private slots:
    // The script-analysis-error row depends on this: its cycle can be found only when `import` is
    // a known keyword.
    void initTestCase() { QVERIFY(loadShippedFunctionLibrary()); }
    void formatIssues_data();
    void formatIssues();
    void report_data();
    void report();
};

void TstPrecheck::formatIssues_data()
{
    QTest::addColumn<ValidationIssues>("issues");
    QTest::addColumn<QString>("expected");

    QTest::newRow("none") << ValidationIssues() << QString();
    // Without a field the ": " separator goes too, giving "[Error] 坏了".
    QTest::newRow("error-without-field") << ValidationIssues{issue(IssueSeverity::Error, "", "坏了")}
                                         << u("[Error] 坏了");
    QTest::newRow("error-with-field") << ValidationIssues{issue(IssueSeverity::Error, "scripts[2].role", "缺少 script role")}
                                      << u("[Error] scripts[2].role: 缺少 script role");
    // Issues keep their given order, here a warning before an error, and are joined by line breaks
    // with none at the end.
    QTest::newRow("warning-and-error-lines")
        << ValidationIssues{issue(IssueSeverity::Warning, "processGroups[0]", "w"), issue(IssueSeverity::Error, "yslib", "e")}
        << u("[Warning] processGroups[0]: w\n[Error] yslib: e");
    // The cast makes a severity that is neither Error nor Warning; whatever is not Error is
    // labelled a warning.
    QTest::newRow("unknown-severity-is-a-warning")
        << ValidationIssues{ValidationIssue{static_cast<IssueSeverity>(7), QString(), QStringLiteral("odd")}}
        << u("[Warning] odd");
    // Guards against chained arg() calls: with the field "%1" inserted first, a second arg() would
    // put the message in its place.
    QTest::newRow("placeholders-in-text-kept")
        << ValidationIssues{issue(IssueSeverity::Error, "%1", "%2 %3")} << u("[Error] %1: %2 %3");
}

void TstPrecheck::formatIssues()
{
    QFETCH(ValidationIssues, issues);
    QFETCH(QString, expected);
    // The `::` is needed because the test slot of the same name hides the free function inside the
    // class.
    QCOMPARE(::formatIssues(issues), expected);
}

// Columns: project patch and files, whether the plug-in is there and whether its check is skipped;
// the report ("{project}", "{plugins}" and "{log}" filled in) and the log entries.
void TstPrecheck::report_data()
{
    QTest::addColumn<QByteArray>("patch"); // "missing" writes no project file
    QTest::addColumn<QVariantMap>("files");
    QTest::addColumn<bool>("pluginPresent");
    QTest::addColumn<bool>("skipPlugin");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QStringList>("log");

    const QString passedLine = QStringLiteral("Precheck passed for {project}");
    const QString pluginMissing = QStringLiteral("Core plugin missing: {plugins}/CoreRoutines.dll");
    // Filled in two steps: arg() puts the findings at %1 here, and report() replaces "{log}" once
    // the folder is known.
    const QString failed = u("项目预检失败：\n%1\n日志：{log}");
    const QByteArray twoWarnings(R"({"processGroups": [{"aggregate": 1}, {"aggregate": 2}]})");
    const QString warningLines = u("[Warning] processGroups[0]: 不支持 aggregate 字段 (T9:A)；请使用 main 任务脚本\n"
                                   "[Warning] processGroups[1]: 不支持 aggregate 字段 (T9:A)；请使用 main 任务脚本");
    const QByteArray oneErrorTwoWarnings(R"({"schemaVersion": 2, "processGroups": [{"aggregate": 1}, {"aggregate": 2}]})");
    const QString versionError = u("[Error] schemaVersion: 不支持的 schemaVersion；期望值为 1");

    QTest::newRow("valid-with-plugin") << QByteArray() << QVariantMap() << true << false << true << QString()
                                       << QStringList{passedLine};
    QTest::newRow("plugin-missing-but-skipped") << QByteArray() << QVariantMap() << false << true << true
                                                << QString() << QStringList{passedLine};
    QTest::newRow("plugin-missing") << QByteArray() << QVariantMap() << false << false << false
                                    << failed.arg(pluginMissing) << QStringList{failed.arg(pluginMissing)};
    // Gives two log entries: both warnings together in the first, the pass line in the second. The
    // report stays empty because the precheck passed.
    QTest::newRow("only-warnings-pass-and-are-logged-once")
        << twoWarnings << QVariantMap() << true << false << true << QString()
        << QStringList{"Precheck warnings:\n" + warningLines, passedLine};
    QTest::newRow("error-and-warnings-report-only-the-error")
        << oneErrorTwoWarnings << QVariantMap() << true << false << false << failed.arg(versionError)
        << QStringList{failed.arg(versionError)};
    // A validator error does not cut the plug-in check short: both findings appear, the
    // validator's first, and the warnings are left out.
    QTest::newRow("validator-errors-before-missing-plugin")
        << oneErrorTwoWarnings << QVariantMap() << false << false << false
        << failed.arg(versionError + "\n" + pluginMissing) << QStringList{failed.arg(versionError + "\n" + pluginMissing)};
    // The base main.ys imports inspect.ys; replacing inspect.ys with a script that imports main.ys
    // closes the cycle.
    QTest::newRow("script-analysis-error")
        << QByteArray() << QVariantMap{{"scripts/inspect.ys", QByteArray("import \"main.ys\";\n")}} << true << true
        << false << failed.arg(u("[Error] scripts: 检测到 import 循环依赖"))
        << QStringList{failed.arg(u("[Error] scripts: 检测到 import 循环依赖"))};
    const QString notFound = QStringLiteral("Project file not found: {project}\nLog: {log}");
    // The plug-in is missing as well and not skipped, yet the report names just the project file,
    // so this check ends the precheck.
    QTest::newRow("project-missing-fails-first") << QByteArray("missing") << QVariantMap() << false << false
                                                 << false << notFound << QStringList{notFound};
    const QString unreadable = u("[Error] yslib: 无法读取 yslib：");
    // Nothing follows the colon: the file can be opened, so there is no system error text to add.
    QTest::newRow("empty-project-file") << QByteArray("empty") << QVariantMap() << true << false << false
                                        << failed.arg(unreadable) << QStringList{failed.arg(unreadable)};
}

void TstPrecheck::report()
{
    QFETCH(QByteArray, patch);
    QFETCH(QVariantMap, files);
    QFETCH(bool, pluginPresent);
    QFETCH(bool, skipPlugin);
    QFETCH(bool, passed);
    QFETCH(QString, report);
    QFETCH(QStringList, log);

    ProjectFolder folder;
    QVERIFY(folder.writeScripts(files));
    // "empty" must be caught before projectText(), which expects a patch to be a JSON object.
    if (patch == "empty")
        QVERIFY(folder.writeProject(QByteArray()));
    else if (patch != "missing")
        QVERIFY(folder.writeProject(folder.projectText(patch)));
    // Made for every row, so a plugin-missing row has the folder but not the file.
    const QString plugins = folder.path(QStringLiteral("bin/plugins"));
    QVERIFY(QDir().mkpath(plugins));
    if (pluginPresent)
        QVERIFY(folder.writeFiles({{"bin/plugins/CoreRoutines.dll", QByteArray("MZ")}}));
    // Just a path to be quoted in the report; its "data" folder is not created here, as the log
    // entries are returned in the result.
    const QString logPath = folder.path(QStringLiteral("data/launcher.log"));

    // Takes its text by value, so the fetched original stays unchanged and the filled copy is
    // returned.
    const auto fill = [&](QString text) {
        return text.replace(QStringLiteral("{project}"), folder.projectPath())
            .replace(QStringLiteral("{plugins}"), plugins)
            .replace(QStringLiteral("{log}"), logPath);
    };
    for (QString &entry : log)
        entry = fill(entry);

    const PrecheckReport result = buildPrecheckReport(folder.projectPath(), plugins, skipPlugin, logPath);
    QCOMPARE(result.passed, passed);
    QCOMPARE(result.report, fill(report));
    QCOMPARE(result.logEntries, log);
}

QTEST_GUILESS_MAIN(TstPrecheck)
#include "tst_precheck.moc"
