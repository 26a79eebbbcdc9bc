/*
 * Checks the launcher log on disk and in memory, the ids and phase lines of update tasks, and how
 * progress and cancel requests pass between the controller and its tasks. Lines are written
 * through LauncherService::appendLog or the task journal and read back with logLines(), and
 * stripStamp() takes off the time. init() deletes the log file before each test, but the
 * LauncherLog instance keeps its lines for the whole run, so tests on it look at the newest lines
 * or at what was added. Tasks are mostly answered by a fake starter, which keeps them running
 * until the test ends them.
 */
#include "env/apppaths.h"
#include "env/launcherlog.h"
#include "update/tasks/updatetaskprogress.h"
#include "launchertestsupport.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QtConcurrent>
#include <QtTest>

#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// Splits at the platform's line end. "a" and "b", each with its line end, give "a", "b" and an
// empty last part, which is dropped; an empty text gives an empty list for the same reason.
QStringList logLines()
{
    const QString text = QString::fromUtf8(TestSupport::readFile(AppPaths::launcherLogPath()));
    QStringList lines = text.split(QLatin1String(TestSupport::kLineEnd));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Nineteen characters of date and time, a space, then the message as the capture, which may be
// empty.
const QRegularExpression kStamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)$"));

// Returns a null string for a line without a stamp. That compares equal to an empty message, so a
// test that may expect one has to check the stamp separately.
QString stripStamp(const QString &line)
{
    const QRegularExpressionMatch match = kStamped.match(line);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

class TestLauncherLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void linesAreStampedUtf8_data();
    void linesAreStampedUtf8();
    void stampIsLocalTime();
    // Has to stay before memoryKeepsTheNewestLinesTheFileAll, as Qt Test runs the slots in the
    // order they are declared. Once the memory is full its size no longer grows, and skipping the
    // lines kept before would leave nothing to compare.
    void linesFromManyThreadsStayWhole();
    void memoryKeepsTheNewestLinesTheFileAll();
    void unwritableLogIsIgnored();
    void pipeInPlaceOfTheLogDoesNotBlock();
    void taskIdsAndJournalLines_data();
    void taskIdsAndJournalLines();
    void phaseLinesMeasureTheirTime();
    void progressKeys_data();
    void progressKeys();
    void progressOnlyFromCurrentTask();
    void progressArrivesQueuedFromWorkers();
    void cancelWithoutTask();
    void cancelRunningTask();

private:
    std::unique_ptr<TestSupport::Sandbox> m_sandbox;
};

void TestLauncherLog::initTestCase()
{
    // Made before the first AppPaths call and kept until the test object goes, so the tests share
    // one log path.
    m_sandbox = std::make_unique<TestSupport::Sandbox>();
    QVERIFY(m_sandbox->isValid());
    AppPaths::ensureLayout();
}

void TestLauncherLog::init()
{
    // The result is ignored, as there may be no file yet. This removes a file or a pipe but not a
    // folder, so a test that puts a folder at this path must clear it away itself.
    QFile::remove(AppPaths::launcherLogPath());
}

void TestLauncherLog::linesAreStampedUtf8_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("expected"); // "*" prefix: the line carries a time stamp

    QTest::newRow("one-line") << QStringList({"Precheck passed for /p/a.yslib"})
                              << QStringList({"*Precheck passed for /p/a.yslib"});
    QTest::newRow("chinese-utf8") << QStringList({"修复模式下更新检查命中节流窗口（30 秒），跳过重复请求。"})
                                  << QStringList({"*修复模式下更新检查命中节流窗口（30 秒），跳过重复请求。"});
    // Only the first line of a message is stamped; the lines that follow are written as they are.
    QTest::newRow("three-line-message-one-stamp")
        << QStringList({"项目预检失败：\n[Error] scripts: 循环\n日志：/x/launcher.log"})
        << QStringList({"*项目预检失败：", "[Error] scripts: 循环", "日志：/x/launcher.log"});
    // Both stamps may be the same, so only the position in the file tells which came first.
    QTest::newRow("two-lines-same-second-keep-order") << QStringList({"first", "second"})
                                                       << QStringList({"*first", "*second"});
    // An empty message still makes a line: the stamp and the space after it.
    QTest::newRow("empty-message") << QStringList({""}) << QStringList({"*"});
}

void TestLauncherLog::linesAreStampedUtf8()
{
    QFETCH(QStringList, messages);
    QFETCH(QStringList, expected);
    for (const QString &message : messages)
        LauncherService::appendLog(message);

    const QStringList lines = logLines();
    QCOMPARE(lines.size(), expected.size());
    for (int i = 0; i < lines.size(); ++i) {
        if (expected.at(i).startsWith(QLatin1Char('*'))) {
            // Checked apart from the text, since stripStamp() also returns an empty string for an
            // unstamped line and the empty message would then pass.
            QVERIFY2(kStamped.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
            QCOMPARE(stripStamp(lines.at(i)), expected.at(i).mid(1));
        } else {
            QCOMPARE(lines.at(i), expected.at(i));
        }
    }
    // The file was created by this very test, so its first bytes would show a UTF-8 byte order
    // mark if one were written.
    QVERIFY(!TestSupport::readFile(AppPaths::launcherLogPath()).startsWith("\xEF\xBB\xBF"));
}

void TestLauncherLog::stampIsLocalTime()
{
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    LauncherService::appendLog(QStringLiteral("x"));
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    const QString stamp = logLines().value(0).left(19);
    const QDateTime logged = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY2(logged.isValid(), qPrintable(stamp));
    // The stamp has whole seconds only, so the lower bound is cut to whole seconds as well. A line
    // logged at 12:00:05.700 reads 12:00:05, and the bound 12:00:04.700 becomes 12:00:04. A stamp
    // in UTC would miss this window wherever local time differs from it.
    QVERIFY(logged >= before.addMSecs(-before.time().msec()) && logged <= after);
}

void TestLauncherLog::linesFromManyThreadsStayWhole()
{
    const int threads = 8;
    const int linesPerThread = 150;
    // Long lines make it likelier that a write broken up by another thread shows as a line that
    // does not match the pattern.
    const QString padding(600, QLatin1Char('x'));
    // Earlier tests have left lines in memory; the comparison further down starts behind them.
    const int keptBefore = LauncherLog::instance().lines().size();
    QSignalSpy announced(&LauncherLog::instance(), &LauncherLog::lineAppended);
    std::vector<std::unique_ptr<QThread>> workers;
    for (int t = 0; t < threads; ++t) {
        // The number is captured by value because the loop changes it while the thread may still
        // be running.
        workers.emplace_back(QThread::create([t, padding] {
            for (int i = 0; i < linesPerThread; ++i)
                LauncherService::appendLog(QStringLiteral("thread=%1 line=%2 %3 end").arg(t).arg(i).arg(padding));
        }));
        workers.back()->start();
    }
    // The test's own thread writes along with the workers, which makes nine writers and 9 * 150 =
    // 1350 lines.
    for (int i = 0; i < linesPerThread; ++i)
        LauncherService::appendLog(QStringLiteral("thread=gui line=%1 %2 end").arg(i).arg(padding));
    // Reading starts only after the workers are done, and a QThread must not be destroyed while it
    // runs.
    for (auto &worker : workers)
        QVERIFY(worker->wait(60000));

    const QRegularExpression whole(QStringLiteral("^thread=(\\d+|gui) line=(\\d+) x{600} end$"));
    // The line number due next from each writer. value() gives 0 for one not seen yet, so each has
    // to start at 0 and rise by one; together with the total this rules out lost and repeated
    // lines.
    QHash<QString, int> nextLine;
    const QStringList lines = logLines();
    QCOMPARE(lines.size(), (threads + 1) * linesPerThread);
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = whole.match(stripStamp(line));
        QVERIFY2(match.hasMatch(), qPrintable(line.left(120)));
        // Each writer's lines appear in the order it wrote them.
        const QString writer = match.captured(1);
        QCOMPARE(match.captured(2).toInt(), nextLine.value(writer));
        nextLine[writer] = match.captured(2).toInt() + 1;
    }

    // The run's lines kept in memory and announced are the file's, in the file's order.
    const QStringList kept = LauncherLog::instance().lines().mid(keptBefore);
    // The file ends its lines as the platform does (CR LF on Windows).
    QCOMPARE(kept.join(QString()).replace(QLatin1String("\n"), QLatin1String(TestSupport::kLineEnd)),
             QString::fromUtf8(TestSupport::readFile(AppPaths::launcherLogPath())));
    // One announcement for each kept line. A kept line carries its own "\n", so the join above
    // needs no separator.
    QCOMPARE(announced.size(), kept.size());
    for (int i = 0; i < kept.size(); ++i)
        QCOMPARE(announced.at(i).at(0).toString(), kept.at(i));
}

void TestLauncherLog::memoryKeepsTheNewestLinesTheFileAll()
{
    const qint64 droppedBefore = LauncherLog::instance().droppedLines();
    const int count = LauncherLog::kMaxKeptLines + 30;
    for (int i = 0; i < count; ++i)
        LauncherService::appendLog(QStringLiteral("kept line %1").arg(i));

    const QStringList kept = LauncherLog::instance().lines();
    QCOMPARE(kept.size(), LauncherLog::kMaxKeptLines);
    QCOMPARE(stripStamp(kept.first().trimmed()), QStringLiteral("kept line 30"));
    QCOMPARE(stripStamp(kept.last().trimmed()), QStringLiteral("kept line %1").arg(count - 1));
    // At least 30, because lines left by earlier tests are pushed out as well.
    QVERIFY(LauncherLog::instance().droppedLines() >= droppedBefore + 30);
    // The file loses nothing.
    const QStringList written = logLines();
    QCOMPARE(written.size(), count);
    QCOMPARE(stripStamp(written.first()), QStringLiteral("kept line 0"));
}

void TestLauncherLog::unwritableLogIsIgnored()
{
    // A folder at the log's path makes opening the file fail, and unlike permission bits it does
    // so for the superuser too.
    QVERIFY(QDir().mkpath(AppPaths::launcherLogPath()));
    LauncherService::appendLog(QStringLiteral("dropped"));
    // Lost on disk only: the window still shows it.
    QCOMPARE(stripStamp(LauncherLog::instance().lines().last().chopped(1)), QStringLiteral("dropped"));
    LauncherService service;
    service.cancelUpdateTask();
    QCOMPARE(service.statusText(), QStringLiteral("当前没有可取消的更新任务。"));
    // The log must not clear the folder away to make room for its file.
    QVERIFY(QFileInfo(AppPaths::launcherLogPath()).isDir());
    // Needed for the tests that follow: init() cannot remove a folder.
    QVERIFY(QDir(AppPaths::launcherLogPath()).removeRecursively());
}

void TestLauncherLog::pipeInPlaceOfTheLogDoesNotBlock()
{
#ifdef Q_OS_UNIX
    QVERIFY(::mkfifo(QFile::encodeName(AppPaths::launcherLogPath()).constData(), 0600) == 0);
    // Nobody reads the pipe: an open that waited for a reader would never come back.
    QFuture<void> logging = QtConcurrent::run([] { LauncherService::appendLog(QStringLiteral("into a pipe")); });
    // The write runs on a pool thread, so an open that blocks shows up here as a timeout and does
    // not stall the test's own thread.
    QTRY_VERIFY_WITH_TIMEOUT(logging.isFinished(), 5000);
    QCOMPARE(stripStamp(LauncherLog::instance().lines().last().chopped(1)), QStringLiteral("into a pipe"));
    QVERIFY(QFile::remove(AppPaths::launcherLogPath()));
#else
    QSKIP("named pipes are a POSIX matter");
#endif
}

void TestLauncherLog::taskIdsAndJournalLines_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("phase");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("phaseLine"); // %1 = task id

    QTest::newRow("check-found-nothing") << "check" << "check" << qint64(0) << "none"
                                         << "[task %1] phase=check elapsedMs=0 none";
    QTest::newRow("apply-with-message") << "apply" << "apply" << qint64(0) << "Project updated to 1.0.3"
                                        << "[task %1] phase=apply elapsedMs=0 Project updated to 1.0.3";
    // Without a detail the line ends right after the number, with no trailing space.
    QTest::newRow("setup-without-detail") << "setup" << "setup" << qint64(1234) << ""
                                          << "[task %1] phase=setup elapsedMs=1234";
}

void TestLauncherLog::taskIdsAndJournalLines()
{
    QFETCH(QString, kind);
    QFETCH(QString, phase);
    QFETCH(qint64, elapsed);
    QFETCH(QString, detail);
    QFETCH(QString, phaseLine);

    FakeTaskStarter tasks;
    UpdateTaskJournal journal(tasks);
    const QString id = journal.start(kind);
    // The id is the kind, an underscore and eight lowercase hex digits, in the form
    // check_0a1b2c3d.
    QVERIFY2(QRegularExpression(QStringLiteral("^%1_[0-9a-f]{8}$").arg(kind)).match(id).hasMatch(), qPrintable(id));
    QCOMPARE(journal.currentTaskId(), id);
    QVERIFY(!journal.cancel().isCancelled());

    journal.logPhase(phase, elapsed, detail);
    const QStringList lines = logLines();
    // The first line was written by start(), the second by logPhase().
    QCOMPARE(lines.size(), 2);
    QCOMPARE(stripStamp(lines.at(0)), QStringLiteral("[task %1] started kind=%2").arg(id, kind));
    QCOMPARE(stripStamp(lines.at(1)), phaseLine.arg(id));

    // A second task gets a fresh id.
    QVERIFY(journal.start(kind) != id);
}

void TestLauncherLog::phaseLinesMeasureTheirTime()
{
    FakeTaskStarter tasks;
    UpdateTaskJournal journal(tasks);
    const QString id = journal.start(QStringLiteral("apply"));
    QElapsedTimer clock;
    clock.start();
    // The work of a phase takes time; the line names what it took, not 0.
    QThread::msleep(150);
    journal.logPhase(QStringLiteral("apply"), journal.phaseElapsedMs(), QStringLiteral("Project updated"));
    // Read after the phase was logged, so it bounds the logged time from above; the 150 ms sleep
    // bounds it from below.
    const qint64 applyMs = clock.elapsed();
    journal.logPhase(QStringLiteral("setup"), journal.phaseElapsedMs(), QString());

    // The id holds only letters, digits and an underscore, so it can go into the pattern
    // unescaped.
    const QRegularExpression phase(QStringLiteral("^\\[task %1\\] phase=(\\w+) elapsedMs=(\\d+)").arg(id));
    const QStringList lines = logLines();
    QCOMPARE(lines.size(), 3);
    const QRegularExpressionMatch apply = phase.match(stripStamp(lines.at(1)));
    const QRegularExpressionMatch setup = phase.match(stripStamp(lines.at(2)));
    QVERIFY2(apply.hasMatch() && setup.hasMatch(), qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(apply.captured(1), QStringLiteral("apply"));
    QVERIFY2(apply.captured(2).toLongLong() >= 150 && apply.captured(2).toLongLong() <= applyMs,
             qPrintable(lines.at(1)));
    // Each phase from the end of the one before: the setup that follows at once took next to nothing.
    QCOMPARE(setup.captured(1), QStringLiteral("setup"));
    QVERIFY2(setup.captured(2).toLongLong() < 150, qPrintable(lines.at(2)));
}

void TestLauncherLog::progressKeys_data()
{
    using Phase = UpdateTaskProgress::Phase;
    QTest::addColumn<QString>("phaseKey");
    // Carried as an int and cast back to the enum in progressKeys().
    QTest::addColumn<int>("phase");

    // The names the task journal's "phase=" lines give; a changed one would break whoever reads the log.
    QTest::newRow("check") << "check" << int(Phase::Check);
    QTest::newRow("download") << "download" << int(Phase::Download);
    QTest::newRow("copy") << "copy" << int(Phase::Copy);
    QTest::newRow("verify") << "verify" << int(Phase::Verify);
    QTest::newRow("apply") << "apply" << int(Phase::Apply);
    QTest::newRow("setup") << "setup" << int(Phase::Setup);
}

void TestLauncherLog::progressKeys()
{
    QFETCH(QString, phaseKey);
    QFETCH(int, phase);

    QCOMPARE(UpdateTaskProgress::phaseKey(UpdateTaskProgress::Phase(phase)), phaseKey);
}

// Leads the controller from a finished check to a running setup, then reports progress for both.
// Only the reports of the task that is current may come out as signals.
void TestLauncherLog::progressOnlyFromCurrentTask()
{
    FakeTaskController controller;
    LauncherService &service = *controller.service;
    QSignalSpy progress(&service, &LauncherService::updateTaskProgressChanged);
    QSignalSpy active(&service, &LauncherService::updateTaskActiveChanged);
    service.enterRepairMode();
    // The check may start only once the event loop runs, so the test waits for the order instead
    // of expecting it at once.
    QTRY_COMPARE(controller.tasks.checks.size(), 1);
    const UpdateTaskOrder check = controller.tasks.checks.at(0);
    QCOMPARE(check.taskId, service.currentUpdateTaskId());
    QCOMPARE(active.count(), 1);
    QCOMPARE(active.at(0).at(0).toBool(), true);
    controller.tasks.finishCheck(TestSupport::offerFound(true));
    QTRY_VERIFY(service.isUpdateAvailable());

    // Only the runtime is selected, which the controller answers with a setup task and not an
    // apply.
    service.setUpdateSelection(TestSupport::selectionOf(false, true));
    service.applySelectedUpdates();
    QCOMPARE(controller.tasks.setups.size(), 1);
    const UpdateTaskOrder setup = controller.tasks.setups.at(0);
    QVERIFY(setup.taskId != check.taskId);
    // A late report of the finished check must not reach the window.
    using Phase = UpdateTaskProgress::Phase;
    using Detail = UpdateTaskProgress::Detail;
    // The sink of the finished check can still be called. This report goes first, so if it were
    // let through it would show up ahead of the setup's own.
    check.progressSink()({Phase::Download, 50, QStringLiteral("late")});
    setup.progressSink()({Phase::Setup, Detail::SetupPrepare, 40});
    // Three signals: the opening reports of the check and of the setup, which come from the
    // controller's side as the fake starter sends none, and the 40 percent report above.
    QTRY_COMPARE(progress.count(), 3);
    // Gives a stray fourth signal the chance to arrive before the count is checked again.
    QCoreApplication::processEvents();

    QCOMPARE(progress.count(), 3);
    QStringList tasks;
    QList<UpdateTaskProgress> seen;
    for (const QList<QVariant> &args : progress) {
        tasks << TestSupport::progressTaskOf(args);
        seen << TestSupport::progressOf(args);
    }
    QCOMPARE(tasks, (QStringList{check.taskId, setup.taskId, setup.taskId}));
    QCOMPARE(seen, (QList<UpdateTaskProgress>{{Phase::Check, Detail::FetchManifest},
                                              {Phase::Setup, Detail::SetupPrepare},
                                              {Phase::Setup, Detail::SetupPrepare, 40}}));
}

void TestLauncherLog::progressArrivesQueuedFromWorkers()
{
    FakeTaskController controller;
    LauncherService &service = *controller.service;
    service.enterRepairMode();
    QTRY_COMPARE(controller.tasks.checks.size(), 1);
    const UpdateTaskOrder check = controller.tasks.checks.at(0);
    // Made only after the check has started, so that the first signal it records is the worker's.
    QSignalSpy progress(&service, &LauncherService::updateTaskProgressChanged);
    QThread *guiThread = QThread::currentThread();
    // The way a task reports: through the sink its link hands out.
    const UpdateProgressSink sink = check.progressSink();
    QThread *worker = QThread::create([sink] {
        sink({UpdateTaskProgress::Phase::Verify, UpdateTaskProgress::Detail::VerifyOk, 100});
    });
    QThread *deliveredOn = nullptr;
    // A direct connection runs the lambda in the thread that emits the signal. A queued one would
    // always land in the receiver's thread and prove nothing.
    connect(&service, &LauncherService::updateTaskProgressChanged, this,
            [&deliveredOn] { deliveredOn = QThread::currentThread(); }, Qt::DirectConnection);
    worker->start();
    QVERIFY(worker->wait(10000));
    delete worker;
    // Waiting for the worker did not run the event loop, so a queued report is still to come here.
    // QSignalSpy::wait() counts new signals only: a report delivered straight from the worker
    // would already have passed, and this would fail.
    QVERIFY(progress.wait(5000));
    QCOMPARE(TestSupport::progressTaskOf(progress.at(0)), check.taskId);
    QCOMPARE(TestSupport::progressOf(progress.at(0)),
             UpdateTaskProgress(UpdateTaskProgress::Phase::Verify, UpdateTaskProgress::Detail::VerifyOk, 100));
    QCOMPARE(deliveredOn, guiThread);
}

void TestLauncherLog::cancelWithoutTask()
{
    FakeTaskController controller;
    LauncherService &service = *controller.service;
    QSignalSpy status(&service, &LauncherService::statusChanged);
    service.cancelUpdateTask();
    QCOMPARE(service.statusText(), QStringLiteral("当前没有可取消的更新任务。"));
    QCOMPARE(status.count(), 1);
    // A request with nothing to cancel changes the status text but writes no log line, so the file
    // init() deleted is not made again.
    QVERIFY(!QFileInfo::exists(AppPaths::launcherLogPath()));
    QVERIFY(controller.tasks.checks.isEmpty());
}

void TestLauncherLog::cancelRunningTask()
{
    FakeTaskController controller;
    LauncherService &service = *controller.service;
    service.enterRepairMode();
    QTRY_COMPARE(controller.tasks.checks.size(), 1);
    const UpdateTaskOrder check = controller.tasks.checks.at(0);
    QVERIFY(!check.link->cancel.isCancelled());
    service.cancelUpdateTask();
    // The running task sees the request through the token it was handed.
    QVERIFY(check.link->cancel.isCancelled());
    // The text says that cancelling is under way: the task has only been asked to stop. The fake
    // one goes on running until the controller's holder is destroyed and ends it.
    QCOMPARE(service.statusText(), QStringLiteral("正在取消更新任务…"));
    QCOMPARE(stripStamp(logLines().last()), QStringLiteral("[task %1] cancel requested by user").arg(check.taskId));
}

// Runs under a QCoreApplication: the queued signals need an event loop, but no display is
// required.
QTEST_GUILESS_MAIN(TestLauncherLog)
#include "tst_launcherlog.moc"
