/*
 * Tests how LauncherService chooses, starts, watches and ends a target process, using fake targets
 * written into the application folder. A fake target inherits its orders through environment
 * variables: one names the file where it records its arguments and working folder, the other says
 * how it ends. The cases then compare that record with the service's signals, state and status
 * text, the launcher log and the nonce file. The service runs inside the test process, so the
 * parent pid and the nonce file path come from the test's own pid. Environment and fake targets
 * must be in place before a launch.
 */
#include "env/apppaths.h"
#include "env/localemanager.h"
#include "launchertestsupport.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
#endif

namespace {

// Splitting text that ends in a line break leaves one empty string at the end, and splitting empty
// text gives just that string. Dropping it makes "a\nb\n" two lines and an empty file none, which
// the size checks below count on.
QStringList readLines(const QString &path)
{
    // Windows writes text files with CR LF.
    QStringList lines = QString::fromUtf8(TestSupport::readFile(path)).split(QRegularExpression(QStringLiteral("\r?\n")));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Returns the log without time stamps: "yyyy-MM-dd hh:mm:ss " is 19 characters and a space, so the
// text begins at index 20. A message with a line break in it has one stamp only, so its later
// lines lose 20 characters of real text; targetChoice() reads the raw log for that reason.
QStringList logMessages()
{
    QStringList messages;
    for (const QString &line : readLines(AppPaths::launcherLogPath()))
        messages << line.mid(20);
    return messages;
}

// The guard on pid matters on POSIX, where kill() with pid 0 addresses the caller's own process
// group and would succeed.
bool processAlive(qint64 pid)
{
#ifdef Q_OS_WIN
    HANDLE process = pid > 0 ? OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid)) : nullptr;
    if (!process)
        return false;
    // An ended process can still be opened while someone holds a handle to it, so opening it
    // proves nothing. A wait of 0 ms times out only while the process is running.
    const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
#else
    // Signal 0 delivers nothing and only tests that the pid exists. A child that has ended but has
    // not been reaped still counts as alive here.
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
#endif
}

} // namespace

// Qt Test calls init() and cleanup() around each data row, not just around each slot, so a row
// starts without the log, target record or fake programs of the row before. The sandbox, the
// locale and the nonce file outlive a row.
class TestTargetLaunch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void targetChoice_data();
    void targetChoice();
    void commandLine_data();
    void commandLine();
    void reloadModelsOnlyOnce();
    void nonceFileHoldsLatestNonce();
    void nonceWriteFailureIsLogged_data();
    void nonceWriteFailureIsLogged();
    void exitReport_data();
    void exitReport();
    void targetThatCannotStart();
    void closingLauncherEndsTarget();
    void launchWhileTargetRunsStartsNothing();

private:
    QString launchAndWait(LauncherService &service, QSignalSpy *exited = nullptr);

    std::unique_ptr<TestSupport::Sandbox> m_sandbox;
    // File in which the fake target records one argument per line and then "cwd=" with its working
    // folder. Its path reaches the target through FAKE_TARGET_OUT.
    QString m_out;
};

void TestTargetLaunch::initTestCase()
{
    m_sandbox = std::make_unique<TestSupport::Sandbox>();
    QVERIFY(m_sandbox->isValid());
    AppPaths::ensureLayout();
    QVERIFY2(!AppPaths::isRepositoryLayout(), "these cases expect a production layout around the tests");
    m_out = m_sandbox->home() + QStringLiteral("/target-args.txt");
    qputenv("FAKE_TARGET_OUT", m_out.toLocal8Bit());
}

void TestTargetLaunch::init()
{
    // Several cases read the last log line or take a missing record as proof that nothing started,
    // so leftovers from an earlier row would mislead them.
    QFile::remove(AppPaths::launcherLogPath());
    QFile::remove(m_out);
    // Puts back the plain exit with code 0 after cases that asked for a crash or a long sleep.
    qputenv("FAKE_TARGET_END", "0");
    qunsetenv("VANTREL_DEV");
}

void TestTargetLaunch::cleanup()
{
    // A failed check returns from the test function at once, so the clean-up has to stand here to
    // run in that case too. A runtime left behind would win the choice in the next row.
    TestSupport::removeFakeTargets();
    qunsetenv("VANTREL_DEV");
}

// Starts the target through launchTarget() and waits until it has ended.
QString TestTargetLaunch::launchAndWait(LauncherService &service, QSignalSpy *exited)
{
    // The spy is connected before the launch so that no exit can be missed. A launch that failed
    // has already left Monitor when launchTarget() returns, so the wait is skipped instead of
    // running for its full 20 seconds.
    QSignalSpy own(&service, &LauncherService::targetExited);
    service.launchTarget();
    if (service.state() == LauncherState::Monitor)
        own.wait(20000);
    // Swaps the recorded signals, not the connections: the caller's spy ends up holding just the
    // exits seen during this launch. A timeout is not reported here; it shows as a count of 0 in
    // the caller.
    if (exited)
        exited->swap(own);
    return service.statusText();
}

void TestTargetLaunch::targetChoice_data()
{
    // The columns runtime and editor say which fake programs exist. An empty "started" means the
    // launch must fail with "failure"; otherwise "failure" is unused.
    QTest::addColumn<bool>("runtime");
    QTest::addColumn<bool>("editor");
    QTest::addColumn<QByteArray>("devValue"); // empty: unset
    QTest::addColumn<QString>("started");     // file name, or "" when the launch fails
    QTest::addColumn<QString>("failure");     // %1 = the application folder
    QTest::addColumn<bool>("fallbackLogged");

    const QString production = QStringLiteral(
        "VantrelRuntime.exe not found in %1.\nProduction layout requires Runtime (R2). Install Runtime beside Launcher.");
    const QString neither = QStringLiteral("Neither VantrelRuntime.exe nor VantrelEditor.exe was found in %1.\n"
                                           "Build the app target, then run scripts\\deploy_bin.ps1 before testing from bin\\.");

    // With both programs present the runtime is taken even in dev mode, and no fallback is logged.
    QTest::newRow("runtime-and-editor-runtime-wins") << true << true << QByteArray("1") << "VantrelRuntime.exe" << ""
                                                     << false;
    QTest::newRow("runtime-only") << true << false << QByteArray() << "VantrelRuntime.exe" << "" << false;
    QTest::newRow("editor-only-production") << false << true << QByteArray() << "" << production << false;
    // Only "1" and "true", the latter in either case, appear here as switching dev mode on. "yes"
    // is set but gives the same production message as an unset variable.
    QTest::newRow("editor-only-dev-yes-is-not-enough") << false << true << QByteArray("yes") << "" << production << false;
    QTest::newRow("editor-only-dev-1") << false << true << QByteArray("1") << "VantrelEditor.exe" << "" << true;
    QTest::newRow("editor-only-dev-TRUE") << false << true << QByteArray("TRUE") << "VantrelEditor.exe" << "" << true;
    QTest::newRow("nothing-production") << false << false << QByteArray() << "" << production << false;
    QTest::newRow("nothing-dev") << false << false << QByteArray("true") << "" << neither << false;
}

void TestTargetLaunch::targetChoice()
{
    QFETCH(bool, runtime);
    QFETCH(bool, editor);
    QFETCH(QByteArray, devValue);
    QFETCH(QString, started);
    QFETCH(QString, failure);
    QFETCH(bool, fallbackLogged);

    if (runtime)
        QVERIFY(TestSupport::writeFakeTarget(QStringLiteral("VantrelRuntime.exe")));
    if (editor)
        QVERIFY(TestSupport::writeFakeTarget(QStringLiteral("VantrelEditor.exe")));
    if (!devValue.isEmpty())
        qputenv("VANTREL_DEV", devValue);
    // The launcher reads its environment once, when it prepares the installation at start.
    AppPaths::ensureLayout();

    LauncherService service;
    service.setProjectPath(m_sandbox->home() + QStringLiteral("/p.yslib"));
    QSignalSpy failed(&service, &LauncherService::launchFailed);
    QSignalSpy states(&service, &LauncherService::stateChanged);
    launchAndWait(service);

    const QString fallbackLine = QStringLiteral("R1.5 dev fallback: launching VantrelEditor.exe (Runtime not present).");
    // Compared in both directions, so a fallback line in a row that should not have one fails as
    // well.
    QCOMPARE(logMessages().contains(fallbackLine), fallbackLogged);
    if (started.isEmpty()) {
        const QString message = failure.arg(TestSupport::Sandbox::appDir());
        QCOMPARE(service.state(), LauncherState::Failed);
        QCOMPARE(service.statusText(), message);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), message);
        // The pattern is anchored to the whole log, so the failure must be its single entry: one
        // stamp, then the message with its inner line break. The message is escaped because its
        // dots and backslashes would otherwise act as pattern syntax.
        const QRegularExpression logged(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d %1\\n$")
                                            .arg(QRegularExpression::escape(message)));
        const QString log = QString::fromUtf8(TestSupport::readFile(AppPaths::launcherLogPath()));
        QVERIFY(logged.match(QString(log).replace(QLatin1String("\r\n"), QLatin1String("\n"))).hasMatch());
        QVERIFY(!QFileInfo::exists(m_out));
    } else {
        QCOMPARE(failed.count(), 0);
        // The passing states are read from the spy, since by now the target has ended and state()
        // no longer shows them.
        QCOMPARE(states.at(0).at(0).value<LauncherState::State>(), LauncherState::Launch);
        QCOMPARE(states.at(1).at(0).value<LauncherState::State>(), LauncherState::Monitor);
        const QString exe = TestSupport::Sandbox::appDir() + QLatin1Char('/') + started;
        QVERIFY(logMessages().filter(QRegularExpression(QStringLiteral("^Launching %1 --parent-pid=")
                                                            .arg(QRegularExpression::escape(exe))))
                    .size() == 1);
        // The working folder is the last thing the target records, and it must be the application
        // folder whichever program was started.
        QCOMPARE(readLines(m_out).last(), QStringLiteral("cwd=%1").arg(TestSupport::Sandbox::appDir()));
    }
}

void TestTargetLaunch::commandLine_data()
{
    QTest::addColumn<QString>("projectRelative");
    QTest::addColumn<QString>("locale");

    QTest::newRow("plain-path-chinese-ui") << "lineA/lineA.yslib" << "zh_CN";
    QTest::newRow("path-with-spaces-stays-one-argument") << "line A/my project.yslib" << "zh_CN";
    QTest::newRow("path-with-quotes-and-chinese") << "线体 \"B\"/项目 'b'.yslib" << "zh_CN";
}

void TestTargetLaunch::commandLine()
{
    QFETCH(QString, projectRelative);
    QFETCH(QString, locale);
    QVERIFY(TestSupport::writeFakeTarget(QStringLiteral("VantrelRuntime.exe")));
    const QString project = TestSupport::writeValidProject(AppPaths::projectsDir() + QLatin1Char('/') + projectRelative);
    LocaleManager::instance().setLocale(locale);

    LauncherService service;
    service.setProjectPath(project);
    QSignalSpy exited(&service, &LauncherService::targetExited);
    launchAndWait(service, &exited);
    QCOMPARE(exited.count(), 1);

    const QStringList nonceFile = readLines(AppPaths::nonceFilePath(QCoreApplication::applicationPid()));
    QCOMPARE(nonceFile.size(), 2);
    const QStringList received = readLines(m_out);
    // The order is part of the check. Were "line A/my project.yslib" split at its two spaces, the
    // project would fill three lines instead of one, and the record would have at least seven
    // lines rather than five.
    QCOMPARE(received.mid(0, 4), QStringList({
                                     QStringLiteral("--parent-pid=%1").arg(QCoreApplication::applicationPid()),
                                     QStringLiteral("--nonce=%1").arg(nonceFile.at(0)),
                                     QStringLiteral("--project=%1").arg(project),
                                     QStringLiteral("--locale=%1").arg(locale),
                                 }));
    QCOMPARE(received.size(), 5); // the four arguments and the working folder
}

void TestTargetLaunch::reloadModelsOnlyOnce()
{
    QVERIFY(TestSupport::writeFakeTarget(QStringLiteral("VantrelRuntime.exe")));
    FakeTaskController controller;
    LauncherService &service = *controller.service;
    service.setProjectPath(TestSupport::writeValidProject(AppPaths::projectsDir() + QStringLiteral("/r/r.yslib")));
    // A project update applied: the start after it reloads the models, as the setup that follows launches it.
    service.enterRepairMode();
    // The fake task lists only record requests; each step goes on when the test finishes it. The
    // order check, apply, setup must be kept, as each finish call answers a request that the step
    // before has caused.
    QTRY_COMPARE(controller.tasks.checks.size(), 1);
    controller.tasks.finishCheck(TestSupport::offerFound(false, true));
    QTRY_VERIFY(service.isUpdateAvailable());
    service.setUpdateSelection(TestSupport::selectionOf(true, false));
    service.applySelectedUpdates();
    QCOMPARE(controller.tasks.applies.size(), 1);
    // Connected before the apply is finished, because the service launches the target by itself
    // once the setup is done and launchAndWait() is not involved.
    QSignalSpy exited(&service, &LauncherService::targetExited);
    controller.tasks.finishApply(ApplyResult());
    QTRY_COMPARE(controller.tasks.setups.size(), 1);
    controller.tasks.finishSetup();
    QVERIFY(exited.wait(10000));
    QStringList received = readLines(m_out);
    QCOMPARE(received.filter(QStringLiteral("--reload-models")).size(), 1);
    // Index 4 follows the four fixed arguments, so the flag comes after the locale.
    QCOMPARE(received.at(4), QStringLiteral("--reload-models"));

    // The record still holds the flag from the first run until the second target rewrites it, so
    // finding none also shows that the file was written anew.
    launchAndWait(service);
    received = readLines(m_out);
    QCOMPARE(received.filter(QStringLiteral("--reload-models")).size(), 0);
}

void TestTargetLaunch::nonceFileHoldsLatestNonce()
{
    QVERIFY(TestSupport::writeFakeTarget(QStringLiteral("VantrelRuntime.exe")));
    LauncherService service;
    service.setProjectPath(TestSupport::writeValidProject(AppPaths::projectsDir() + QStringLiteral("/n/n.yslib")));
    const QString nonceFile = AppPaths::nonceFilePath(QCoreApplication::applicationPid());
    // The path depends only on this process's pid, so an earlier case may have left a nonce there.
    QFile::remove(nonceFile);

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    launchAndWait(service);
    const QStringList first = readLines(nonceFile);
    launchAndWait(service);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    // Read as raw bytes because readLines() would hide a missing final line break. The pattern
    // wants 32 lowercase hex digits on one line and a decimal number on the next.
    const QByteArray bytes = TestSupport::readFile(nonceFile);
    const QStringList second = readLines(nonceFile);

    const QRegularExpression shape(QStringLiteral("^[0-9a-f]{32}\\r?\\n\\d+\\r?\\n$"));
    QVERIFY2(shape.match(QString::fromUtf8(bytes)).hasMatch(), bytes.constData());
    QVERIFY(first.at(0) != second.at(0));
    // The two clock readings enclose both launches, so the stored time must be that of a launch
    // made here.
    QVERIFY(second.at(1).toLongLong() >= before && second.at(1).toLongLong() <= after);
    QCOMPARE(readLines(m_out).at(1), QStringLiteral("--nonce=%1").arg(second.at(0)));
}

void TestTargetLaunch::nonceWriteFailureIsLogged_data()
{
    QTest::addColumn<int>("blockedForMs"); // -1: for good
    QTest::newRow("blocked-for-good-no-start") << -1;
    // After 150 ms the path is free again. The expected start then depends on the launch still
    // trying to write at that point.
    QTest::newRow("blocked-briefly-started-with-new-nonce") << 150;
}

void TestTargetLaunch::nonceWriteFailureIsLogged()
{
    QFETCH(int, blockedForMs);
    QVERIFY(TestSupport::writeFakeTarget(QStringLiteral("VantrelRuntime.exe")));
    LauncherService service;
    service.setProjectPath(TestSupport::writeValidProject(AppPaths::projectsDir() + QStringLiteral("/n/n.yslib")));
    // A folder where the file should go: no replace can succeed while it is there.
    const QString nonceFile = AppPaths::nonceFilePath(QCoreApplication::applicationPid());
    QFile::remove(nonceFile);
    QVERIFY(QDir().mkpath(nonceFile));
    std::thread release;
    if (blockedForMs >= 0) {
        // The removal needs a thread of its own because launchTarget() has settled success or
        // failure by the time it returns. The values are captured by copy, so the thread does not
        // refer to locals of this function.
        release = std::thread([nonceFile, blockedForMs]() {
            std::this_thread::sleep_for(std::chrono::milliseconds(blockedForMs));
            QDir(nonceFile).removeRecursively();
        });
    }
    QSignalSpy failed(&service, &LauncherService::launchFailed);
    launchAndWait(service);
    // Destroying a thread that is still joinable ends the program. No check that can return early
    // may therefore stand between starting the thread and this join.
    if (release.joinable())
        release.join();
    // Must be read before the removal in the next statement. That removal comes ahead of the
    // checks, so a failing one cannot leave the folder to block later launches under the same pid.
    // In the brief row the path is a file by now, which QDir does not see as a folder, so the
    // nonce survives.
    const bool blockedForGood = QFileInfo(nonceFile).isDir();
    QDir(nonceFile).removeRecursively();

    const QString prefix = QStringLiteral("could not write the launch nonce file %1: ").arg(nonceFile);
    const QStringList lines = logMessages().filter(QStringLiteral("could not write the launch nonce file"));
    if (blockedForMs >= 0) {
        QVERIFY(lines.isEmpty());
        QCOMPARE(failed.count(), 0);
        const QStringList written = readLines(nonceFile);
        QCOMPARE(written.size(), 2);
        QCOMPARE(readLines(m_out).at(1), QStringLiteral("--nonce=%1").arg(written.at(0)));
        return;
    }
    QVERIFY(blockedForGood);
    // The runtime would have read a stale nonce: nothing was started and the operator is told why.
    QVERIFY(!QFileInfo::exists(m_out));
    QCOMPARE(service.state(), LauncherState::Failed);
    QCOMPARE(failed.count(), 1);
    const QString message = failed.at(0).at(0).toString();
    QVERIFY2(message.startsWith(prefix) && message.endsWith(QStringLiteral("; the runtime was not started")),
             qPrintable(message));
    // Longer than prefix and ending together means that some reason text stands between them.
    QVERIFY(message.size() > prefix.size() + int(qstrlen("; the runtime was not started")));
    QCOMPARE(service.statusText(), message);
    QCOMPARE(lines, QStringList{message});
}

void TestTargetLaunch::exitReport_data()
{
    QTest::addColumn<QByteArray>("end");
    QTest::addColumn<QString>("suffix");

    // Code 1 carries the note about outside termination while code 7 carries none, so the note
    // belongs to that code and not to nonzero codes in general.
    QTest::newRow("code-0") << QByteArray("0") << "";
    QTest::newRow("code-1-external-termination") << QByteArray("1") << "（可能被外部终止，如任务管理器）";
    QTest::newRow("code-7-plain") << QByteArray("7") << "";
    QTest::newRow("crash") << QByteArray("crash") << "（进程崩溃）";
}

void TestTargetLaunch::exitReport()
{
    QFETCH(QByteArray, end);
    QFETCH(QString, suffix);
    QVERIFY(TestSupport::writeFakeTarget(QStringLiteral("VantrelRuntime.exe")));
    qputenv("FAKE_TARGET_END", end);
    LocaleManager::instance().setLocale(QStringLiteral("zh_CN"));

    LauncherService service;
    service.setProjectPath(TestSupport::writeValidProject(AppPaths::projectsDir() + QStringLiteral("/e/e.yslib")));
    QSignalSpy exited(&service, &LauncherService::targetExited);
    launchAndWait(service, &exited);
    QCOMPARE(exited.count(), 1);

    // The number reported for a crash is left open, so it is taken from the signal and then used
    // to build the expected texts. The other rows must match exactly what the target was told to
    // return.
    const int code = exited.at(0).at(0).toInt();
    if (end != "crash")
        QCOMPARE(code, end.toInt());
    // Code 7 with an empty suffix gives "代码 7。" with no gap. The last three values go into one
    // arg() call, so a percent sign in a path cannot be taken for a placeholder.
    const QString details = QStringLiteral("目标进程已退出，代码 %1%2。\n日志：%3\nDump 目录：%4")
                                .arg(code).arg(suffix, AppPaths::launcherLogPath(), AppPaths::dumpsDir());
    QCOMPARE(exited.at(0).at(1).toString(), details);
    QCOMPARE(service.statusText(), details);
    // Expected in all four rows: even an exit with code 0 leaves the service in Failed.
    QCOMPARE(service.state(), LauncherState::Failed);
    QCOMPARE(logMessages().last(),
             QStringLiteral("Target exited with code %1%2. Log: %3").arg(code).arg(suffix, AppPaths::launcherLogPath()));
}

void TestTargetLaunch::targetThatCannotStart()
{
    QVERIFY(TestSupport::writeFakeTarget(QStringLiteral("VantrelRuntime.exe")));
    const QString exe = TestSupport::Sandbox::appDir() + QStringLiteral("/VantrelRuntime.exe");
#ifdef Q_OS_WIN
    // Windows has no execute bit: a file that is no program cannot start either.
    QVERIFY(TestSupport::writeFile(exe, "not a program"));
#else
    QVERIFY(QFile::setPermissions(exe, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
#endif

    LauncherService service;
    service.setProjectPath(m_sandbox->home() + QStringLiteral("/p.yslib"));
    QSignalSpy failed(&service, &LauncherService::launchFailed);
    // Called directly rather than through launchAndWait(), since the failure must be visible as
    // soon as the call returns.
    service.launchTarget();
    QCOMPARE(service.state(), LauncherState::Failed);
    QCOMPARE(failed.count(), 1);
    const QString message = failed.at(0).at(0).toString();
    QVERIFY2(message.startsWith(QStringLiteral("Failed to start %1: ").arg(exe)), qPrintable(message));
    QVERIFY(message.size() > QStringLiteral("Failed to start %1: ").arg(exe).size());
    QCOMPARE(service.statusText(), message);
    QCOMPARE(logMessages().last(), message);
}

// The inner scope destroys the service while its target sleeps. The pid is copied out first, and
// the check afterwards does not wait, so the destructor must have finished ending the target by
// then.
void TestTargetLaunch::closingLauncherEndsTarget()
{
    QVERIFY(TestSupport::writeFakeTarget(QStringLiteral("VantrelRuntime.exe")));
    qputenv("FAKE_TARGET_END", "sleep");
    qint64 pid = 0;
    {
        LauncherService service;
        service.setProjectPath(TestSupport::writeValidProject(AppPaths::projectsDir() + QStringLiteral("/c/c.yslib")));
        QSignalSpy exited(&service, &LauncherService::targetExited);
        service.launchTarget();
        QCOMPARE(service.state(), LauncherState::Monitor);
        // Wait until the script has become the sleeping process.
        QTRY_VERIFY_WITH_TIMEOUT(readLines(m_out).size() == 5, 10000);
        pid = service.targetProcessId();
        QVERIFY(processAlive(pid));
    }
    QVERIFY(!processAlive(pid));
    // Ending the target on close must not be logged as an exit the way exitReport() expects.
    QVERIFY(!logMessages().last().startsWith(QStringLiteral("Target exited")));
}

void TestTargetLaunch::launchWhileTargetRunsStartsNothing()
{
    QVERIFY(TestSupport::writeFakeTarget(QStringLiteral("VantrelRuntime.exe")));
    qputenv("FAKE_TARGET_END", "sleep");
    LauncherService service;
    service.setProjectPath(TestSupport::writeValidProject(AppPaths::projectsDir() + QStringLiteral("/w/w.yslib")));
    service.launchTarget();
    QCOMPARE(service.state(), LauncherState::Monitor);
    QTRY_VERIFY_WITH_TIMEOUT(readLines(m_out).size() == 5, 10000);
    const qint64 pid = service.targetProcessId();
    const QString nonceFile = AppPaths::nonceFilePath(QCoreApplication::applicationPid());
    const QByteArray nonce = TestSupport::readFile(nonceFile);

    // These spies are made after the first launch, so they count only what the second call does.
    QSignalSpy failed(&service, &LauncherService::launchFailed);
    QSignalSpy states(&service, &LauncherService::stateChanged);
    service.launchTarget();
    QCOMPARE(states.count(), 0);
    QCOMPARE(service.state(), LauncherState::Monitor);
    QCOMPARE(service.targetProcessId(), pid);
    // The running target was given this nonce on its command line, so a skipped launch must not
    // replace it in the file.
    QCOMPARE(TestSupport::readFile(nonceFile), nonce);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(service.statusText(), QStringLiteral("正在监护目标进程。日志：%1").arg(AppPaths::launcherLogPath()));
    QCOMPARE(logMessages().last(), QStringLiteral("Launch skipped: %1/VantrelRuntime.exe is still running (pid %2).")
                                       .arg(TestSupport::Sandbox::appDir())
                                       .arg(pid));
}

// Creates a QCoreApplication without a GUI; the signal waits above need its event loop.
QTEST_GUILESS_MAIN(TestTargetLaunch)
#include "tst_targetlaunch.moc"
