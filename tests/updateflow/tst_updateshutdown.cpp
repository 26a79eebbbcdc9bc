#include "updateflowfixture.h"

#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace UpdateFlow;

// Closing the launcher while update work runs. Run under AddressSanitizer and ThreadSanitizer:
// a worker that outlives its controller must not touch it.
class TestUpdateShutdown : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void closeDuringCheck_data();
    void closeDuringCheck();
    void closeDuringProjectApply();
    void lateProgressIsDropped();

private:
    FlowInstallation m_install;
    QString m_project;
};

void TestUpdateShutdown::initTestCase()
{
    QString error;
    QVERIFY2(m_install.setUp(&error), qPrintable(error));
}

void TestUpdateShutdown::init()
{
    m_install.reset();
    m_project = FlowInstallation::writeProject(QStringLiteral("demo"), QStringLiteral("demo.yslib"),
                                           QStringLiteral("demo"), QStringLiteral("1.0.2"));
    FlowInstallation::setInstalledVersions(R"({"runtimePackageVersion":"1.4.0"})");
}

void TestUpdateShutdown::cleanup()
{
    QThreadPool::globalInstance()->waitForDone();
}

void TestUpdateShutdown::closeDuringCheck_data()
{
    QTest::addColumn<bool>("outlives");       // the worker is still busy when the controller is gone
    QTest::addColumn<QString>("lateLogLine"); // written by the worker once it gets going again

    // The cancel flag reaches the request at once; the worker ends within the wait.
    QTest::newRow("request-cancelled") << false
                                       << "在线更新不可用（cancelled）。可使用 U 盘更新：VantrelrUpdate/manifest.json。";
    // The PowerShell fallback does not look at the flag; the controller stops waiting for it.
    QTest::newRow("fallback-outlives-controller") << true << "已读取在线 manifest：https://{closed}/Vantrelr/Update/manifest.json";
}

void TestUpdateShutdown::closeDuringCheck()
{
    QFETCH(bool, outlives);
    QFETCH(QString, lateLogLine);
    lateLogLine.replace(QStringLiteral("{closed}"), m_install.closedHost());

    const QByteArray offer = m_install.sign(merged(
        FlowInstallation::baseManifest(), object(R"({"runtime":{"version":"1.5.0","setupUrl":"R.exe","setupSha256":"aa"}})")));
    m_install.clearRequests();
    if (outlives) {
        m_install.setHost(m_install.closedHost());
        qputenv("STANDIN_EXIT", "200");
        qputenv("STANDIN_BODY", offer);
        qputenv("STANDIN_SLEEP", "5");
    } else {
        TestResponse hang;
        hang.hang = true;
        m_install.serve(hang);
    }

    auto *service = new LauncherService;
    service->initialize();
    service->setProjectPath(m_project);
    service->start();
    if (outlives)
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_install.standinLog()), 5000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(m_install.serverAskedSinceClear(), 5000);
    QVERIFY(service->isUpdateTaskActive());

    delete service;

    // Gone before the worker was done with it, when the worker is slow enough.
    QCOMPARE(!logMessages().contains(lateLogLine), outlives);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QVERIFY2(logMessages().contains(lateLogLine), qPrintable(logText()));
    // The result had nowhere to go: no phase line was written for the check.
    for (const QString &line : logMessages())
        QVERIFY2(!line.contains(QStringLiteral("phase=check")), qPrintable(line));
}

// The apply task keeps the link, not the controller: closing during a download ends cleanly.
void TestUpdateShutdown::closeDuringProjectApply()
{
    QJsonObject manifest = FlowInstallation::baseManifest();
    manifest.insert(QStringLiteral("projects"),
                    QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("demo")},
                                           {QStringLiteral("version"), QStringLiteral("1.0.3")},
                                           {QStringLiteral("zipUrl"), QStringLiteral("demo.zip")},
                                           {QStringLiteral("zipSha256"), QString(64, QLatin1Char('0'))}}});
    m_install.serve(m_install.sign(manifest));
    TestResponse hang;
    hang.hang = true;
    m_install.server().setResponse(QStringLiteral("/Vantrelr/Update/demo.zip"), hang);

    auto *service = new LauncherService;
    service->initialize();
    service->setProjectPath(m_project);
    service->start();
    QVERIFY(waitForCheck(*service));
    QVERIFY(service->isUpdateAvailable());
    const QString before = TestSupport::readFile(m_project);

    m_install.clearRequests();
    service->applySelectedUpdates();
    QCOMPARE(service->state(), LauncherState::ApplyingUpdate);
    QTRY_VERIFY_WITH_TIMEOUT(m_install.server().requestedPaths().contains(QStringLiteral("/Vantrelr/Update/demo.zip")),
                             5000);

    delete service;
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(QString(TestSupport::readFile(m_project)), before);
}

// Progress posted by a worker reaches a living controller and is dropped once it is gone.
void TestUpdateShutdown::lateProgressIsDropped()
{
    // A check that stays running, so that its link is the one the controller listens to.
    FakeTaskStarter tasks;
    auto *service = new LauncherService(tasks);
    service->initialize();
    service->enterRepairMode();
    QTRY_COMPARE(tasks.checks.size(), 1);
    const QString taskId = tasks.checks.at(0).taskId;
    const std::shared_ptr<UpdateTaskLink> link = tasks.checks.at(0).link;
    QSignalSpy progress(service, &LauncherService::updateTaskProgressChanged);

    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::thread worker([&]() {
        while (!stop.load()) {
            link->reportProgress(taskId, {UpdateTaskProgress::Phase::Download, posted.load() % 100, QStringLiteral("x")});
            ++posted;
            std::this_thread::yield();
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(progress.count() > 10, 5000);
    QCOMPARE(TestSupport::progressTaskOf(progress.first()), taskId);
    QCOMPARE(TestSupport::progressOf(progress.first()), UpdateTaskProgress(UpdateTaskProgress::Phase::Download, 0, QStringLiteral("x")));

    // Destroyed with reports still queued and the worker still posting (the check itself is over).
    tasks.finishPending();
    delete service;
    const int atClose = posted.load();
    QTRY_VERIFY_WITH_TIMEOUT(posted.load() > atClose + 100, 5000);
    QCoreApplication::processEvents();
    stop = true;
    worker.join();
    QCoreApplication::processEvents();
    QVERIFY(link->cancel.isCancelled()); // raised by the destructor, still readable
}

QTEST_GUILESS_MAIN(TestUpdateShutdown)
#include "tst_updateshutdown.moc"
