/*
 * Exercises the launch precheck in two ways on throwaway project folders: in-process through the
 * launcher service, and out of process through the command-line tool. A table row becomes files on
 * disk, the check runs, and its verdict, error text and new log entries are compared with the
 * expected ones. A second table has no expected results of its own and takes the service's answer
 * as the reference for the tool's JSON reply. The tests share one sandboxed home, plug-in folder
 * and log, so that set-up has to come first, and a case puts the plug-in file into the state it
 * needs before it runs.
 */
#include "envtestsupport.h"
#include "projectfixture.h"

#include "env/apppaths.h"
#include "launcher/launcherservice.h"

#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Decodes the literal's bytes as UTF-8, so the Chinese findings compare as Unicode text.
QString u(const char *text)
{
    return QString::fromUtf8(text);
}

// A log that does not exist yet has size 0, so its first entry is then read from the very start.
qint64 logSize()
{
    return QFileInfo(AppPaths::launcherLogPath()).size();
}

// The log written since `offset`, without the time stamps that start each entry.
QString logSince(qint64 offset)
{
    QFile file(AppPaths::launcherLogPath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The offset counts bytes, so the seek has to come before decoding; in the decoded text a
    // Chinese character is one unit instead of three bytes.
    file.seek(offset);
    QString text = QString::fromUtf8(file.readAll());
    // With the multiline option ^ also matches after a line break, so the stamps of later entries
    // go too, while continuation lines without a stamp stay as they are.
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "),
                                          QRegularExpression::MultilineOption);
    return text.remove(stamp);
}

// The exit code stays -1 when the process does not start or does not finish in time, which matches
// none of the codes 0, 1 and 2 that the tests expect.
struct ToolRun
{
    int exitCode = -1;
    QJsonObject output;
};

ToolRun runTool(const QStringList &arguments, const QString &home)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The tool runs without the test mode of the standard paths; this puts its data folder where ours is.
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.qttest/share"));
    process.setProcessEnvironment(environment);
    // The function library option goes in front of the caller's arguments, whose first item is the
    // subcommand.
    process.start(QStringLiteral(VANTREL_TOOL), QStringList{QStringLiteral("--function-lib"),
                                                            qEnvironmentVariable("VANTREL_SOURCE_DIR")
                                                                + QStringLiteral("/resources/config/FunctionLib.ini")}
                                                    + arguments);
    ToolRun run;
    // Waits up to 60 seconds; on a timeout the QProcess destructor kills the child as the function
    // returns.
    if (!process.waitForFinished(60000))
        return run;
    run.exitCode = process.exitCode();
    // Output that is not a JSON object becomes an empty one, so later lookups give false or empty
    // strings and the comparisons fail there.
    run.output = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    return run;
}

} // namespace

class TstLaunchPrecheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void controllerPrecheck_data();
    void controllerPrecheck();
    void failedLaunchEntersRepairMode();
    void toolPrecheckMatchesController_data();
    void toolPrecheckMatchesController();
    void toolValidate_data();
    void toolValidate();

private:
    // Created in initTestCase and kept until the test object goes, because later tool runs still
    // need its home folder.
    std::unique_ptr<TestSupport::Sandbox> m_sandbox;
};

// QtTest calls this before the test functions and runs none of them if a check here fails. The
// sandbox is made before the layout, so that the folders are created inside it.
void TstLaunchPrecheck::initTestCase()
{
    m_sandbox = std::make_unique<TestSupport::Sandbox>();
    QVERIFY(m_sandbox->isValid());
    AppPaths::ensureLayout();
    QVERIFY(loadShippedFunctionLibrary());
}

// Shared by the controller and tool tables: a project patch ("missing" for no file), the plug-in, the skip box.
static void addPrecheckColumns()
{
    // The names and types must match the QFETCH calls, and rows stream their values in this order;
    // controllerPrecheck_data adds two more columns behind these.
    QTest::addColumn<QByteArray>("patch");
    QTest::addColumn<bool>("pluginPresent");
    QTest::addColumn<bool>("skipPlugin");
}

static void writePrecheckCase(const ProjectFolder &folder, const QByteArray &patch, bool pluginPresent)
{
    folder.writeScripts();
    if (patch != "missing")
        folder.writeProject(folder.projectText(patch));
    // The plug-in folder outlives a row, so a file left by an earlier case must be removed when
    // this one wants it absent.
    const QString plugin = AppPaths::pluginsDir() + QStringLiteral("/CoreRoutines.dll");
    if (pluginPresent)
        TestSupport::writeFile(plugin, "MZ");
    else
        QFile::remove(plugin);
}

// The controller as the window leaves it before a launch: project chosen, skip box read.
static void prepareController(LauncherService &service, const ProjectFolder &folder, const QByteArray &patch,
                              bool pluginPresent, bool skipPlugin)
{
    // The files are complete before the service learns the path, so the result does not depend on
    // whether a setter already looks at them.
    writePrecheckCase(folder, patch, pluginPresent);
    service.setProjectPath(folder.projectPath());
    service.setSkipCorePluginPrecheck(skipPlugin);
}

void TstLaunchPrecheck::controllerPrecheck_data()
{
    addPrecheckColumns();
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("log"); // "{project}", "{plugins}" and "{log}" filled in

    const QString groupWarnings = u("[Warning] processGroups[0]: 不支持 aggregate 字段 (T9:A)；请使用 main 任务脚本\n"
                                    "[Warning] processGroups[1]: 不支持 aggregate 字段 (T9:A)；请使用 main 任务脚本");
    const QByteArray aggregates(R"({"processGroups": [{"aggregate": 1}, {"aggregate": 2}]})");
    QTest::newRow("passes-and-logs") << QByteArray() << true << false << true
                                     << QStringLiteral("Precheck passed for {project}\n");
    // Two groups with an aggregate key give one line each, with indexes 0 and 1, and the precheck
    // still passes.
    QTest::newRow("warnings-logged-as-one-entry")
        << aggregates << true << false << true
        << "Precheck warnings:\n" + groupWarnings + "\nPrecheck passed for {project}\n";
    // The string "1" is an error. The same two groups as above would give warnings, but neither
    // the report nor the log may mention them.
    QTest::newRow("error-stops-before-warnings-are-logged")
        << QByteArray(R"({"schemaVersion": "1", "processGroups": [{"aggregate": 1}, {"aggregate": 2}]})") << true
        << false << false
        << u("项目预检失败：\n[Error] schemaVersion: 不支持的 schemaVersion；期望值为 1\n日志：{log}\n");
    // The file is just as absent as in the next row; the skip box alone turns the failure into a
    // pass.
    QTest::newRow("skip-box-with-plugin-missing") << QByteArray() << false << true << true
                                                  << QStringLiteral("Precheck passed for {project}\n");
    QTest::newRow("plugin-missing")
        << QByteArray() << false << false << false
        << u("项目预检失败：\nCore plugin missing: {plugins}/CoreRoutines.dll\n日志：{log}\n");
    QTest::newRow("project-missing") << QByteArray("missing") << true << false << false
                                     << QStringLiteral("Project file not found: {project}\nLog: {log}\n");
}

void TstLaunchPrecheck::controllerPrecheck()
{
    QFETCH(QByteArray, patch);
    QFETCH(bool, pluginPresent);
    QFETCH(bool, skipPlugin);
    QFETCH(bool, passed);
    QFETCH(QString, log);

    ProjectFolder folder;
    LauncherService service;
    prepareController(service, folder, patch, pluginPresent, skipPlugin);

    // Taken after the preparation, so anything logged while the service was set up is not counted.
    const qint64 offset = logSize();
    QString error;
    QCOMPARE(service.runPrecheck(&error), passed);
    // The placeholders are filled in here because the folder's path is not known when the table is
    // built.
    log.replace(QStringLiteral("{project}"), folder.projectPath())
        .replace(QStringLiteral("{plugins}"), AppPaths::pluginsDir())
        .replace(QStringLiteral("{log}"), AppPaths::launcherLogPath());
    // The log is read as raw bytes without newline translation, so the expected text needs the
    // platform's line ends as well.
    QCOMPARE(logSince(offset), QString::fromUtf8(TestSupport::withPlatformLineEnds(log.toUtf8())));
    // On failure the error is the logged text without its last line feed; on success it must be
    // empty.
    QCOMPARE(error, passed ? QString() : log.chopped(1));
}

void TstLaunchPrecheck::failedLaunchEntersRepairMode()
{
    ProjectFolder folder;
    // The patch replaces the whole tasks object, so the unregistered id is the one finding, and
    // the plug-in is present so that it cannot be the cause of the failure.
    writePrecheckCase(folder, R"({"tasks": {"main": {"entryScriptId": "nope"}}})", true);
    LauncherService service;
    service.initialize();
    service.setProjectPath(folder.projectPath());
    // The spy is attached after the set-up, so the count of 1 below covers launchNow alone.
    QSignalSpy failed(&service, &LauncherService::precheckFailed);

    // The state is checked right after the call without running an event loop, so a failing
    // precheck has to be reported before launchNow returns.
    service.launchNow();
    const QString report = u("项目预检失败：\n[Error] tasks.main.entryScriptId: entryScriptId 'nope' 未在 scripts[] "
                             "中登记\n日志：%1").arg(AppPaths::launcherLogPath());
    QCOMPARE(service.state(), LauncherState::RepairMode);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), report);
    QCOMPARE(service.statusText(), report);
}

// No expected results here: the controller's verdict and text for the same row are the reference.
void TstLaunchPrecheck::toolPrecheckMatchesController_data()
{
    addPrecheckColumns();
    QTest::newRow("passes") << QByteArray() << true << false;
    QTest::newRow("validator-error") << QByteArray(R"({"scripts": [7]})") << true << false;
    QTest::newRow("plugin-missing") << QByteArray() << false << false;
    QTest::newRow("plugin-missing-skipped") << QByteArray() << false << true;
    QTest::newRow("project-missing") << QByteArray("missing") << true << false;
}

void TstLaunchPrecheck::toolPrecheckMatchesController()
{
    QFETCH(QByteArray, patch);
    QFETCH(bool, pluginPresent);
    QFETCH(bool, skipPlugin);

    ProjectFolder folder;
    LauncherService service;
    prepareController(service, folder, patch, pluginPresent, skipPlugin);
    QString error;
    const bool passed = service.runPrecheck(&error);

    QStringList arguments{QStringLiteral("precheck"), QStringLiteral("--plugins-dir"), AppPaths::pluginsDir()};
    if (skipPlugin)
        arguments.append(QStringLiteral("--skip-core-plugin"));
    arguments.append(folder.projectPath());
    const ToolRun run = runTool(arguments, m_sandbox->home());
#ifdef Q_OS_WIN
    // The tool's per-user folder is the real one there: Windows reads no variable that would move it.
    const QString testLog = AppPaths::launcherLogPath();
    // With test mode off for a moment, the real log path can be worked out and put into the
    // expected text. It must go back on before the next row resolves its paths.
    QStandardPaths::setTestModeEnabled(false);
    error.replace(testLog, Installation::fromProcess().launcherLogPath());
    QStandardPaths::setTestModeEnabled(true);
#endif
    // A file that cannot be read is an I/O error for CI (2), with the report the operator would see.
    QCOMPARE(run.exitCode, passed ? 0 : patch == "missing" ? 2 : 1);
    QCOMPARE(run.output.value(QStringLiteral("ok")).toBool(), passed);
    // This also catches a reply that was not JSON: in a failing row the ok check would accept the
    // default false, but an empty project string differs from the path.
    QCOMPARE(run.output.value(QStringLiteral("project")).toString(), folder.projectPath());
    QCOMPARE(run.output.value(QStringLiteral("report")).toString(), error);
}

void TstLaunchPrecheck::toolValidate_data()
{
    QTest::addColumn<QStringList>("arguments"); // "{project}" is the project file of the row
    QTest::addColumn<QByteArray>("patch");      // "missing" writes no project file
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("issues");    // "severity|field|message"

    const QStringList validate{QStringLiteral("validate"), QStringLiteral("{project}")};
    QTest::newRow("clean") << validate << QByteArray() << 0 << QStringList();
    // Warnings are printed but leave the exit code at 0.
    QTest::newRow("warnings-only-exit-clean")
        << validate << QByteArray(R"({"processGroups": [{"aggregate": 1}]})") << 0
        << QStringList{u("Warning|processGroups[0]|不支持 aggregate 字段 (T9:A)；请使用 main 任务脚本")};
    // One error is enough for exit code 1, and the warning is still listed after it.
    QTest::newRow("error-and-warning")
        << validate << QByteArray(R"({"schemaVersion": 3, "processGroups": [{"aggregate": 1}]})") << 1
        << QStringList{u("Error|schemaVersion|不支持的 schemaVersion；期望值为 1"),
                       u("Warning|processGroups[0]|不支持 aggregate 字段 (T9:A)；请使用 main 任务脚本")};
    // A file that cannot be read is an I/O error, not a finding about the project.
    QTest::newRow("missing-file") << validate << QByteArray("missing") << 2 << QStringList();
    // Wrong usage shares exit code 2 with the unreadable file; the next two rows do the same for
    // an unknown format and an unknown option.
    QTest::newRow("usage-no-file") << QStringList{QStringLiteral("validate")} << QByteArray() << 2 << QStringList();
    QTest::newRow("usage-unknown-format")
        << QStringList{QStringLiteral("validate"), QStringLiteral("--format"), QStringLiteral("xml"),
                       QStringLiteral("{project}")}
        << QByteArray() << 2 << QStringList();
    QTest::newRow("precheck-usage-unknown-option")
        << QStringList{QStringLiteral("precheck"), QStringLiteral("--fast"), QStringLiteral("{project}")}
        << QByteArray() << 2 << QStringList();
}

void TstLaunchPrecheck::toolValidate()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, patch);
    QFETCH(int, exitCode);
    QFETCH(QStringList, issues);

    ProjectFolder folder;
    writePrecheckCase(folder, patch, true);
    arguments.replaceInStrings(QStringLiteral("{project}"), folder.projectPath());
    const ToolRun run = runTool(arguments, m_sandbox->home());
    QCOMPARE(run.exitCode, exitCode);
    // Rows with exit code 2 end here; their issue list is not compared.
    if (exitCode == 2)
        return;
    QStringList printed;
    const QJsonArray list = run.output.value(QStringLiteral("issues")).toArray();
    for (const QJsonValue &value : list) {
        const QJsonObject issue = value.toObject();
        // Joins an issue into the form of the table, such as "Error|schemaVersion|..." for a wrong
        // version; the order of the printed list is kept and compared too.
        printed.append(QStringList{issue.value(QStringLiteral("severity")).toString(),
                                   issue.value(QStringLiteral("field")).toString(),
                                   issue.value(QStringLiteral("message")).toString()}
                           .join(QLatin1Char('|')));
    }
    QCOMPARE(printed, issues);
}

// Runs without a GUI application. The moc output is included below because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(TstLaunchPrecheck)
#include "tst_launchprecheck.moc"
