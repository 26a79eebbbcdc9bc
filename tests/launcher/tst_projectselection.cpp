/*
 * Checks how the launcher picks, normalizes and switches projects. The start-up rows write a
 * default project, recent projects and a demo into a scratch settings database and projects
 * folder, then compare what LauncherService settles on. The path rows feed spellings of a path to
 * normalizeProjectPath and compare the result. The remaining tests call setProjectPath directly
 * and watch signals, status text and the pending update offer. The tests share one sandbox, and
 * the database is deleted and reopened before each of them, so settings must be written inside the
 * test that needs them.
 */
#include "env/apppaths.h"
#include "env/settingsdatabase.h"
#include "launchertestsupport.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

using Mode = LauncherState::UpdatePromptMode;

namespace {

// Goes through the connection that init() opened, so the database must be open first. The values
// are bound by position: path, base name ("lineB" for lineB/lineB.yslib), time of last opening.
void addRecent(const QString &path, qint64 lastOpened)
{
    QSqlQuery query(QSqlDatabase::database(SettingsDatabase::connectionName()));
    query.prepare(QStringLiteral("INSERT INTO recent_projects VALUES(?,?,?)"));
    query.addBindValue(path);
    query.addBindValue(QFileInfo(path).completeBaseName());
    query.addBindValue(lastOpened);
    query.exec();
}

} // namespace

// Qt Test runs the private slots in order of declaration and calls a slot once per row of its
// _data partner, with init() before each row.
class TestProjectSelection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void startProjectChoice_data();
    void startProjectChoice();
    void startProjectChoiceFromHandedOverSettings_data();
    void startProjectChoiceFromHandedOverSettings();
    void normalizeProjectPath_data();
    void normalizeProjectPath();
    void selectingSameProjectChangesNothing();
    void selectingAnotherProjectForgetsOffer();
    void selectingMissingFileKeepsAbsolutePath();

private:
    QString projects() const { return AppPaths::projectsDir(); }
    // The current row of startProjectChoice_data; `handOver`: the start reads the settings and
    // hands them over instead of initialize() opening and reading them again.
    void checkStartProjectChoice(bool handOver);

    std::unique_ptr<TestSupport::Sandbox> m_sandbox;
};

void TestProjectSelection::initTestCase()
{
    // The sandbox has to exist before the folder layout is created, and it stays alive as long as
    // the test object.
    m_sandbox = std::make_unique<TestSupport::Sandbox>();
    QVERIFY(m_sandbox->isValid());
    AppPaths::ensureLayout();
}

void TestProjectSelection::init()
{
    // A demo left by an earlier row would be picked up in "nothing-at-all", which expects no
    // project. Other project folders may stay: "no-settings-takes-demo" expects the demo even when
    // lineA is still on disk.
    QDir(projects() + QStringLiteral("/demo")).removeRecursively();
    QFile::remove(AppPaths::databasePath());
    QVERIFY(SettingsDatabase::instance().open());
}

void TestProjectSelection::startProjectChoice_data()
{
    QTest::addColumn<QString>("defaultPath");   // "" none; "<gone>" a deleted file; else below projects
    QTest::addColumn<QStringList>("recent");    // newest last, below projects; "<gone>" entries are missing files
    QTest::addColumn<bool>("demo");
    QTest::addColumn<QString>("expected");      // below projects, "" none

    QTest::newRow("stored-default-wins") << "lineA/lineA.yslib" << QStringList({"lineB/lineB.yslib"}) << true
                                         << "lineA/lineA.yslib";
    // lineB is stored with time 100 and lineC with 101, so lineC is the newest and wins once the
    // default turns out to be missing.
    QTest::newRow("deleted-default-takes-newest-recent")
        << "<gone>" << QStringList({"lineB/lineB.yslib", "lineC/lineC.yslib"}) << true << "lineC/lineC.yslib";
    // The missing file has time 101 and lineB has 100: the newest entry must be passed over for
    // the older one that exists.
    QTest::newRow("missing-recent-pruned-then-older-recent")
        << "" << QStringList({"lineB/lineB.yslib", "<gone>"}) << true << "lineB/lineB.yslib";
    QTest::newRow("no-settings-takes-demo") << "" << QStringList() << true << "demo/demo.yslib";
    QTest::newRow("nothing-at-all") << "" << QStringList() << false << "";
}

void TestProjectSelection::startProjectChoice()
{
    checkStartProjectChoice(false);
}

void TestProjectSelection::startProjectChoiceFromHandedOverSettings_data()
{
    // QFETCH looks up the rows of the running test function, so the second variant has to register
    // the same table under its own name.
    startProjectChoice_data();
}

void TestProjectSelection::startProjectChoiceFromHandedOverSettings()
{
    checkStartProjectChoice(true);
}

// A failed comparison returns from this helper only, not from the calling slot. The callers
// therefore do nothing after it.
void TestProjectSelection::checkStartProjectChoice(bool handOver)
{
    QFETCH(QString, defaultPath);
    QFETCH(QStringList, recent);
    QFETCH(bool, demo);
    QFETCH(QString, expected);

    const QString gone = projects() + QStringLiteral("/gone/gone.yslib");
    // Turns a table entry into an absolute path. "<gone>" yields a path without writing a file
    // there; everything else is created on disk first.
    auto materialise = [&](const QString &relative) {
        if (relative == QLatin1String("<gone>"))
            return gone;
        return TestSupport::writeValidProject(projects() + QLatin1Char('/') + relative);
    };
    // With an empty entry the key is left out of the database altogether, rather than stored as
    // empty text.
    if (!defaultPath.isEmpty())
        SettingsDatabase::instance().setValue(QStringLiteral("default_project_path"), materialise(defaultPath));
    for (int i = 0; i < recent.size(); ++i)
        addRecent(materialise(recent.at(i)), 100 + i);
    if (demo)
        TestSupport::writeValidProject(projects() + QStringLiteral("/demo/demo.yslib"));

    LauncherService service;
    // Attached before initialize(), so that a state change during the start would be counted; the
    // test expects none.
    QSignalSpy states(&service, &LauncherService::stateChanged);
    if (handOver)
        service.initialize(SettingsDatabase::instance().readStartupSettings());
    else
        service.initialize();
    QCOMPARE(service.projectPath(), expected.isEmpty() ? QString() : projects() + QLatin1Char('/') + expected);
    QCOMPARE(service.state(), LauncherState::Idle);
    QCOMPARE(states.count(), 0);
    QCOMPARE(service.statusText(), expected.isEmpty()
                                       ? QStringLiteral("未选择项目。按 F8 进入修复模式。")
                                       : QStringLiteral("就绪，即将启动：%1").arg(service.projectPath()));
}

void TestProjectSelection::normalizeProjectPath_data()
{
    QTest::addColumn<QString>("input");    // <projects>, <outside> and <cwd> are filled in
    QTest::addColumn<QString>("expected"); // same placeholders; "" none

    QTest::newRow("inside-projects") << "<projects>/lineA/lineA.yslib" << "<projects>/lineA/lineA.yslib";
    QTest::newRow("inside-projects-unclean") << "<projects>/lineA/../lineA/./lineA.yslib"
                                             << "<projects>/lineA/lineA.yslib";
    QTest::newRow("relocated-from-other-installation") << "/mnt/old/USER/projects/lineA/lineA.yslib"
                                                       << "<projects>/lineA/lineA.yslib";
    // Backslashes and a differently cased "user\Projects" must still be recognized; the part after
    // it, lineA\lineA.yslib, is looked up below the current projects folder.
    QTest::newRow("relocated-windows-path-any-case") << "D:\\old\\user\\Projects\\lineA\\lineA.yslib"
                                                     << "<projects>/lineA/lineA.yslib";
    // No test writes lineZ, so moving the path below the projects folder finds no file and the
    // result is empty.
    QTest::newRow("relocation-target-missing") << "/mnt/old/USER/projects/lineZ/lineZ.yslib" << "";
    // The target two levels above the projects folder is written by the test. The empty result
    // thus shows that the path was refused, not that the file was missing.
    QTest::newRow("relocation-cannot-leave-projects") << "/mnt/old/USER/projects/..\\..\\escape.yslib" << "";
    QTest::newRow("existing-file-elsewhere") << "<outside>/elsewhere.yslib" << "<outside>/elsewhere.yslib";
    QTest::newRow("relative-to-working-folder") << "rel/relative.yslib" << "<cwd>/rel/relative.yslib";
    QTest::newRow("missing-file") << "<outside>/nothing.yslib" << "";
    QTest::newRow("blank") << "   " << "";
    QTest::newRow("empty") << "" << "";
}

void TestProjectSelection::normalizeProjectPath()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);

    QTemporaryDir outside;
    TestSupport::writeValidProject(projects() + QStringLiteral("/lineA/lineA.yslib"));
    TestSupport::writeFile(outside.filePath(QStringLiteral("elsewhere.yslib")), "{}");
    TestSupport::writeFile(outside.filePath(QStringLiteral("rel/relative.yslib")), "{}");
    // Where an escape from the projects folder would land.
    TestSupport::writeFile(QDir::cleanPath(projects() + QStringLiteral("/../../escape.yslib")), "{}");

    // <outside> and <cwd> stand for the same folder, because the test makes it the working folder.
    // Text without a placeholder passes through unchanged.
    auto fill = [&](QString text) {
        text.replace(QStringLiteral("<projects>"), projects());
        text.replace(QStringLiteral("<outside>"), outside.path());
        text.replace(QStringLiteral("<cwd>"), outside.path());
        return text;
    };
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(outside.path()));
    const QString result = LauncherService::normalizeProjectPath(fill(input));
    // Restored before the comparison, since a failing QCOMPARE returns at once and would leave the
    // process in a temporary folder that is about to be deleted.
    QDir::setCurrent(previous);
    QCOMPARE(result, fill(expected));
}

void TestProjectSelection::selectingSameProjectChangesNothing()
{
    const QString project = TestSupport::writeValidProject(projects() + QStringLiteral("/lineA/lineA.yslib"));
    FakeTaskController controller;
    LauncherService &service = *controller.service;
    service.setProjectPath(project);
    service.enterRepairMode();
    // Waits in the event loop until the check is registered; finishCheck() needs one to answer.
    QTRY_COMPARE(controller.tasks.checks.size(), 1);
    controller.tasks.finishCheck(TestSupport::offerFound(false));
    QTRY_COMPARE(service.updatePromptMode(), LauncherState::OnlineBanner);
    const QString bannerText = service.statusText();
    QCOMPARE(bannerText, QStringLiteral("发现在线更新。请选择是否更新，或继续启动。"));

    // The spies start once the banner is up, so they count only what the second selection emits.
    QSignalSpy status(&service, &LauncherService::statusChanged);
    QSignalSpy prompt(&service, &LauncherService::updatePromptChanged);
    // The same file, written another way.
    service.setProjectPath(projects() + QStringLiteral("/lineA/./lineA.yslib"));
    QCOMPARE(status.count(), 0);
    QCOMPARE(prompt.count(), 0);
    QCOMPARE(service.statusText(), bannerText);
    QVERIFY(service.isUpdateAvailable());
    QCOMPARE(service.updatePromptMode(), LauncherState::OnlineBanner);
}

void TestProjectSelection::selectingAnotherProjectForgetsOffer()
{
    const QString first = TestSupport::writeValidProject(projects() + QStringLiteral("/lineA/lineA.yslib"));
    const QString second = TestSupport::writeValidProject(projects() + QStringLiteral("/lineB/lineB.yslib"));
    FakeTaskController controller;
    LauncherService &service = *controller.service;
    service.setProjectPath(first);
    service.enterRepairMode();
    QTRY_COMPARE(controller.tasks.checks.size(), 1);
    // The argument decides the kind of offer: true leads to the USB banner here, false to the
    // online banner in the test above.
    controller.tasks.finishCheck(TestSupport::offerFound(true));
    QTRY_COMPARE(service.updatePromptMode(), LauncherState::UsbBanner);
    QCOMPARE(service.state(), LauncherState::RepairMode);
    QVERIFY(service.isUsbUpdate());

    QSignalSpy prompt(&service, &LauncherService::updatePromptChanged);
    QSignalSpy states(&service, &LauncherService::stateChanged);
    service.setProjectPath(second);
    QCOMPARE(service.projectPath(), second);
    // Dropping the offer is announced exactly once, with None as the new mode, while the launcher
    // remains in repair mode.
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.at(0).at(0).value<Mode>(), LauncherState::None);
    QCOMPARE(service.updatePromptMode(), LauncherState::None);
    QVERIFY(!service.isUpdateAvailable());
    QVERIFY(!service.isUsbUpdate());
    QCOMPARE(service.updateSummary(), QString());
    QCOMPARE(service.statusText(), QStringLiteral("已选项目：%1").arg(second));
    QCOMPARE(states.count(), 0);
    // Nothing of the choice is stored.
    QCOMPARE(SettingsDatabase::instance().defaultProjectPath(), QString());
}

// Unlike normalizeProjectPath, which returns nothing for a missing file, setProjectPath keeps the
// path and makes it absolute. The working folder counts at the time of the call, so it can be
// restored before the comparison.
void TestProjectSelection::selectingMissingFileKeepsAbsolutePath()
{
    QTemporaryDir folder;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    LauncherService service;
    service.setProjectPath(QStringLiteral("not/there.yslib"));
    QDir::setCurrent(previous);
    QCOMPARE(service.projectPath(), folder.path() + QStringLiteral("/not/there.yslib"));
}

// Starts a QCoreApplication without a GUI, which still provides the event loop that the QTRY_
// checks rely on.
QTEST_GUILESS_MAIN(TestProjectSelection)
#include "tst_projectselection.moc"
