/*
 * Drives a real LauncherService through the component half of an update and checks which installer
 * scripts started, what the user is told and what the log holds. A typical test writes an offline
 * manifest or serves an online one, lets Scene::offer present it, runs Scene::apply with a
 * selection, and compares the outcome text, the log and the install record. The tests share one
 * scene, which is reset before each data row. Installers run as separate processes, so their
 * traces are polled for with the QTRY macros, while the outcome and the log are compared as soon
 * as the apply returns. Manifest, packages, faults and step hooks have to be in place before the
 * apply, because the launcher reads them while it works.
 */
#include "applyscene.h"
#include "env/settingsdatabase.h"
#include "update/net/downloadoptions.h"
#include "update/install/swapjournal.h"
#include "update/install/updatelock.h"
#include "update/tasks/updatestephook.h"
#include "update/trust/verifiedcopy.h"

#include <QtTest>

#include <cstring>

using ApplyFixture::Tree;
using namespace ApplyScene;

namespace {

// One installable component. The key serves both as its name in the manifest and as the name its
// script writes to the install record. setupUrl is relative, so the same value locates the file
// below the package folder and below the server's update path.
struct Component
{
    const char *key;
    const char *displayName;
    const char *setupUrl;
};

// In the order the installers start.
const Component kComponents[] = {
    {"pythonTools", "Python 工具", "setup/PythonToolsSetup_2.0.0.exe"},
    {"runtime", "Runtime", "setup/RuntimeSetup_2.0.0.exe"},
    {"editor", "Editor", "setup/EditorSetup_2.0.0.exe"},
    {"launcher", "Launcher", "setup/LauncherSetup_2.0.0.exe"},
};

// Finds a table entry by its manifest key. A key that is not in the table yields the first entry,
// pythonTools, and does not fail the test, so pass only keys listed above.
const Component &component(const QString &key)
{
    for (const Component &c : kComponents) {
        if (key == QLatin1String(c.key))
            return c;
    }
    return kComponents[0];
}

// Builds the line reported for a started installer. The file is the one in the package or the
// download cache, although the program that runs is a private copy; that path appears only in the
// separate "installer started:" log entry. displayName goes through fromUtf8 because it can hold
// Chinese text.
QString startedLine(const Component &c, const QString &file)
{
    return QStringLiteral("%1 安装包已自动启动：%2（组件版本将在安装程序完成后写入本地配置）")
        .arg(QString::fromUtf8(c.displayName), file);
}

// Turns component keys into the launcher's selection. The order of keys does not matter, since
// each one is only looked up. The arguments go project, runtime, launcher, editor, pythonTools,
// which is not the order of the table, so a swapped pair would compile and select the wrong
// component.
UpdateSelection selectionOf(const QStringList &keys, bool project = false)
{
    return selection(project, keys.contains(QStringLiteral("runtime")), keys.contains(QStringLiteral("launcher")),
                     keys.contains(QStringLiteral("editor")), keys.contains(QStringLiteral("pythonTools")));
}

// "…" stands for any text.
QRegularExpression pattern(const QString &text)
{
    // Splits at the ellipsis, escapes the pieces and joins them with ".*". For example "a.b（…）"
    // becomes "^a\.b（.*）$" apart from any further escaping, so dots and brackets in paths and
    // messages match only themselves.
    QStringList parts = text.split(QChar(0x2026));
    for (QString &part : parts)
        part = QRegularExpression::escape(part);
    // The anchors make the pattern cover the whole text, so an extra report line at either end
    // fails the match. The dot has to match newlines too, because the text behind an ellipsis may
    // span several lines.
    return QRegularExpression(QStringLiteral("^") + parts.join(QStringLiteral(".*")) + QStringLiteral("$"),
                              QRegularExpression::DotMatchesEverythingOption);
}

} // namespace

// Qt Test calls init and cleanup around every data row, not just every test function, so rows do
// not inherit each other's manifest or hook. initTestCase runs once, and the scene it sets up
// serves all tests.
class TestComponentSetup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void installersStartInOrder_data();
    void installersStartInOrder();
    void failingInstallerLeavesOthers_data();
    void failingInstallerLeavesOthers();
    void projectThenComponents();
    void installersWaitForAnotherLauncher();
    void packagesSwappedAfterTheCheck();
    void cancelSetup_data();
    void cancelSetup();
    void installerHasTheNamedFilesBesideIt();

private:
    QJsonObject offlineRecords(const QStringList &keys);
    ApplyFixture::Tree offerProjectAnd(const QStringList &keys);
    // Where a downloaded installer ends up. Only the file name is kept:
    // "setup/RuntimeSetup_2.0.0.exe" is cached as "RuntimeSetup_2.0.0.exe" directly in the cache
    // folder, whereas packageFile keeps the "setup/" part.
    QString cacheFile(const Component &c) const
    {
        return AppPaths::updateCacheDir() + QLatin1Char('/') + QFileInfo(QString::fromLatin1(c.setupUrl)).fileName();
    }
    QString packageFile(const Component &c) const { return m_scene.packageDir() + QLatin1Char('/') + c.setupUrl; }
    static QString servedPath(const Component &c) { return QStringLiteral("/Vantrelr/Update/") + c.setupUrl; }

    Scene m_scene;
};

namespace {

// What an attacker with write access to the package folder puts there once the check is past.
struct Swap
{
    QString zip;
    QByteArray zipBytes;
    QString installer;
    QByteArray installerBytes;
    // Counts the checks passed so far. It selects which file is replaced next, and the test reads
    // it afterwards to prove that exactly two checks took place.
    int verified = 0;
};
// Global because the step hook is a plain function pointer and cannot carry data. Fill it before
// the hook is installed.
Swap g_swap;

// The zip is checked first, the installer after it; each is replaced right after its own check.
void swapPackagesAfterCheck(const char *step)
{
    // The hook is called for other steps as well, and those must not advance the counter.
    if (std::strcmp(step, "package-verified") != 0)
        return;
    // The post-increment makes the first check see 0 and replace the zip; the second sees 1 and
    // replaces the installer. A third check would write the installer again and show up as a count
    // of 3.
    if (g_swap.verified++ == 0)
        TestSupport::writeFile(g_swap.zip, g_swap.zipBytes);
    else
        TestSupport::writeFile(g_swap.installer, g_swap.installerBytes);
}

} // namespace

void TestComponentSetup::initTestCase()
{
    QString error;
    QVERIFY2(m_scene.setUp(&error), qPrintable(error));
}

void TestComponentSetup::init()
{
    m_scene.reset();
    TestSupport::writeCorePlugin(true);
}

void TestComponentSetup::cleanup()
{
    // Runs even after a failed check has left a test early, so a hook cannot carry over into the
    // next row.
    setUpdateStepHook(nullptr);
}

// Stand-in installers for the keys in the offline package, and their records.
QJsonObject TestComponentSetup::offlineRecords(const QStringList &keys)
{
    QJsonObject records;
    for (const QString &key : keys) {
        const Component &c = component(key);
        const QString file = m_scene.writePackageInstaller(c.setupUrl, key);
        // The hash is taken from the file just written, so these records pass verification. Tests
        // that need a failing one build the record themselves.
        records.insert(key, ApplyFixture::componentRecord("2.0.0", c.setupUrl, ApplyFixture::sha256Of(file)));
    }
    return records;
}

// The project at 2.0.0 as pkg/demo.zip and the installers of `keys`, in one offline manifest.
Tree TestComponentSetup::offerProjectAnd(const QStringList &keys)
{
    const Tree package = ApplyFixture::packagedProject(Scene::projectName(), "2.0.0");
    const QString zip = m_scene.writePackageZip(QStringLiteral("pkg/demo.zip"), package);
    QJsonObject manifest{{"schemaVersion", 1},
                         {"projects", QJsonArray{ApplyFixture::projectRecord(Scene::projectName(), "2.0.0",
                                                                             "pkg/demo.zip",
                                                                             ApplyFixture::sha256Of(zip))}}};
    const QJsonObject records = offlineRecords(keys);
    // Component records sit at the top level of the manifest, beside "projects", each under its
    // own key.
    for (auto it = records.begin(); it != records.end(); ++it)
        manifest.insert(it.key(), it.value());
    m_scene.writeOfflineManifest(manifest);
    return package;
}

void TestComponentSetup::installersStartInOrder_data()
{
    QTest::addColumn<QStringList>("selected");

    // The selections are listed in a different order from the one the installers start in; this
    // row is the exact reverse of it. A launcher that followed the order of the selection would
    // therefore not match the report.
    QTest::newRow("all-four") << QStringList{"launcher", "editor", "runtime", "pythonTools"};
    QTest::newRow("runtime-and-editor") << QStringList{"editor", "runtime"};
    QTest::newRow("only-launcher") << QStringList{"launcher"};
}

void TestComponentSetup::installersStartInOrder()
{
    QFETCH(QStringList, selected);

    // Every component is offered; only the selected ones are installed.
    QJsonObject manifest{{"schemaVersion", 1}};
    // QJsonObject sorts its keys, so the manifest lists editor, launcher, pythonTools, runtime.
    // The start order the test expects can come neither from the manifest nor from the selection.
    const QJsonObject records = offlineRecords({"pythonTools", "runtime", "editor", "launcher"});
    for (auto it = records.begin(); it != records.end(); ++it)
        manifest.insert(it.key(), it.value());
    m_scene.writeOfflineManifest(manifest);

    LauncherService service;
    QVERIFY(Scene::offer(service));
    QSignalSpy progress(&service, &LauncherService::updateTaskProgressChanged);
    const auto outcome = Scene::apply(service, selectionOf(selected));

    QStringList report{QStringLiteral("已跳过项目更新。")};
    QStringList ran;
    // Walking the table instead of the selection puts the expected lines in start order. For
    // {"editor", "runtime"} the report is the line about the skipped project, then Runtime, then
    // Editor.
    for (const Component &c : kComponents) {
        if (!selected.contains(QLatin1String(c.key)))
            continue;
        report << startedLine(c, packageFile(c));
        ran << QString::fromLatin1(c.key);
    }
    QCOMPARE(outcome, qMakePair(true, report.join(QLatin1Char('\n'))));
    // The scripts run concurrently and may write their records in any sequence, so only the sorted
    // set of names is compared. The start order is checked through the report and the log.
    ran.sort();
    QTRY_COMPARE(m_scene.installersRun(), ran);

    // The journal: one setup task, the start lines in the order of the components, the report.
    const QStringList log = Scene::logMessages();
    const QStringList started = log.filter(QRegularExpression(QStringLiteral("^\\[task setup_[0-9a-f]{8}\\] started kind=setup$")));
    QCOMPARE(started.size(), 1);
    // Cuts the task id out of "[task setup_0123abcd] started ...": the prefix "[task " is 6
    // characters long, and "setup_" with 8 hex digits makes 14.
    const QString id = started.first().mid(6, 14);
    // With two components selected the filter finds four entries: two written as the installers
    // started and the same two again when the report was logged.
    QCOMPARE(log.filter(QStringLiteral("安装包已自动启动")), report.mid(1) + report.mid(1)); // as started, in the report
    const int reportAt = log.indexOf(report.first());
    // Fails both when the line is absent (-1) and when it is the very first entry (0), since the
    // task's own start has to come before it.
    QVERIFY(reportAt > 0);
    // The report is logged one line per entry, without anything in between, and the entry directly
    // after it has to be the elapsed time of the phase.
    QCOMPARE(log.mid(reportAt, report.size()), report);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[task %1\\] phase=setup elapsedMs=\\d+$").arg(id))
                 .match(log.value(reportAt + report.size())).hasMatch(),
             qPrintable(log.value(reportAt + report.size())));
    QStringList tasks;
    QList<UpdateTaskProgress> seen;
    for (const QList<QVariant> &args : progress) {
        tasks << TestSupport::progressTaskOf(args);
        seen << TestSupport::progressOf(args);
    }
    const UpdateTaskProgress prepare(UpdateTaskProgress::Phase::Setup, UpdateTaskProgress::Detail::SetupPrepare);
    // Both progress signals must carry the id that the log shows, so the window and the log can be
    // matched to one task.
    QCOMPARE(tasks, (QStringList{id, id}));
    QCOMPARE(seen, (QList<UpdateTaskProgress>{prepare, prepare}));

    // The update is handled for this run, the project stays the default and the runtime starts.
    QVERIFY(!service.isUpdateAvailable());
    QCOMPARE(SettingsDatabase::instance().defaultProjectPath(), Scene::projectFile());
    QTRY_VERIFY(!m_scene.targetArguments().isEmpty());
    // The project was skipped, so the runtime is not told to reload its models.
    // projectThenComponents checks the opposite case.
    QVERIFY(!m_scene.targetArguments().contains(QStringLiteral("--reload-models")));
    // Repair mode asks for a check on the next turn of the event loop; a check would start a task.
    QSignalSpy taskActive(&service, &LauncherService::updateTaskActiveChanged);
    service.enterRepairMode();
    QVERIFY(handleDeferredCalls(&service));
    // Two proofs that no second check ran: no change of the active task was signalled after the
    // deferred call was handled, and the log still holds only the one check that was started for
    // the offer.
    QCOMPARE(taskActive.count(), 0);
    QCOMPARE(Scene::logMessages().filter(QRegularExpression(QStringLiteral("^\\[task check_\\w+\\] started"))).size(), 1);
}

void TestComponentSetup::failingInstallerLeavesOthers_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("detail");   // %F the installer file; empty: none
    QTest::addColumn<bool>("runtimeRuns");
    QTest::addColumn<int>("downloads");    // requests for the runtime installer
    QTest::addColumn<QString>("logLine");  // one more line the log must hold; empty: none

    // Used inside longer messages. The ellipses cover the two hashes, and %F is filled in once the
    // test knows whether the file lies in the package or in the cache.
    const QString mismatch = QStringLiteral("SHA256 mismatch for %F (expected …, got …)");
    QTest::newRow("offline-hash-mismatch-not-fetched")
        << false << "wrong-hash" << "Runtime 安装包校验失败（" + mismatch + "），将继续使用当前版本。" << false << 0 << "";
    QTest::newRow("offline-no-expected-hash")
        << false << "no-hash" << "Runtime 安装包校验失败（expected SHA256 is empty），将继续使用当前版本。" << false << 0 << "";
    QTest::newRow("offline-file-gone") << false << "remove-file" << "Runtime 安装包不存在：%F，将继续使用当前版本。"
                                       << false << 0 << "";
    QTest::newRow("offline-cannot-start") << false << "bad-interpreter" << "Runtime 安装包启动失败：%F，请稍后手动执行。"
                                          << false << 0 << "";
    QTest::newRow("online-downloaded") << true << "" << "" << true << 1 << "";
    QTest::newRow("online-cached-good-not-fetched") << true << "cache-good" << "" << true << 0 << "";
    QTest::newRow("online-cached-corrupt-fetched-again")
        << true << "cache-corrupt" << "" << true << 1
        << "Runtime 安装包缓存命中但校验不一致，已自动重下并通过校验：%F";
    QTest::newRow("online-cached-corrupt-fetch-fails")
        << true << "cache-corrupt-server-404"
        << "Runtime 安装包校验失败且重下失败（校验：" + mismatch + "；重下：…），将继续使用当前版本。" << false << 1 << "";
    // The download itself refuses bytes that do not match: fetched once, nothing left in the cache.
    QTest::newRow("online-served-wrong-fetched-once")
        << true << "served-wrong" << "Runtime 安装包校验失败（" + mismatch + "），将继续使用当前版本。" << false << 1 << "";
    QTest::newRow("online-download-fails") << true << "server-404" << "Runtime 安装包下载失败（…），将继续使用当前版本。"
                                           << false << 1 << "";
    // The site's limit (the editor's size), read from the settings when the operator starts the update.
    QTest::newRow("online-larger-than-limit")
        << true << "limit"
        << "Runtime 安装包下载失败（download of … bytes is larger than the limit of … bytes URL: …），将继续使用当前版本。"
        << false << 1 << "";
    QTest::newRow("online-no-expected-hash-not-fetched-again")
        << true << "no-hash" << "Runtime 安装包校验失败（expected SHA256 is empty），将继续使用当前版本。" << false << 1 << "";
}

void TestComponentSetup::failingInstallerLeavesOthers()
{
    QFETCH(bool, online);
    QFETCH(QString, fault);
    QFETCH(QString, detail);
    QFETCH(bool, runtimeRuns);
    QFETCH(int, downloads);
    QFETCH(QString, logLine);

    const Component &runtime = component(QStringLiteral("runtime"));
    const Component &editor = component(QStringLiteral("editor"));
    const QByteArray runtimeBytes = installerScript(QStringLiteral("runtime"));
    const QByteArray editorBytes = installerScript(QStringLiteral("editor"));
    // The package copy is written in the online rows too, because it supplies the hash for the
    // manifest. Online, the served runtime script has to match that hash.
    const QString goodSha = ApplyFixture::sha256Of(m_scene.writePackageFile(runtime.setupUrl, runtimeBytes));
    QString runtimeSha = goodSha;
    // Has the length of a SHA-256 in hex but does not belong to the file, so the check reaches the
    // comparison and fails there. The no-hash fault stops earlier, as there is nothing to compare
    // with.
    if (fault == QLatin1String("wrong-hash"))
        runtimeSha = QString(64, QLatin1Char('a'));
    if (fault == QLatin1String("no-hash"))
        runtimeSha = QString();
    QByteArray packaged = runtimeBytes;
    // The hash is taken from the broken script itself, so verification passes and the failure
    // comes only when the program is started.
    if (fault == QLatin1String("bad-interpreter")) {
        packaged = "#!/nonexistent/interpreter\n";
        runtimeSha = ApplyFixture::sha256Of(m_scene.writePackageFile(runtime.setupUrl, packaged));
    }

    QJsonObject manifest{{"schemaVersion", 1}};
    manifest.insert(QStringLiteral("runtime"), ApplyFixture::componentRecord("2.0.0", runtime.setupUrl, runtimeSha));
    const QString editorPackage = m_scene.writePackageInstaller(editor.setupUrl, QStringLiteral("editor"));
    manifest.insert(QStringLiteral("editor"), ApplyFixture::componentRecord("2.0.0", editor.setupUrl,
                                                                            ApplyFixture::sha256Of(editorPackage)));
    // The path that messages about the runtime installer name: the download cache online, the
    // package folder offline.
    const QString runtimeFile = online ? cacheFile(runtime) : packageFile(runtime);

    int before = 0;
    if (online) {
        TestResponse missing;
        missing.status = 404;
        missing.reason = "Not Found";
        // Matches both "server-404" and "cache-corrupt-server-404". In the same way, the test for
        // the prefix "cache-corrupt" further down applies to the rows with and without the 404.
        if (fault.contains(QLatin1String("404")))
            m_scene.server().setResponse(servedPath(runtime), missing);
        else
            m_scene.serveFile(servedPath(runtime), fault == QLatin1String("served-wrong") ? "tampered" : runtimeBytes);
        m_scene.serveFile(servedPath(editor), editorBytes);
        m_scene.serveOnline(manifest);
        if (fault == QLatin1String("cache-good"))
            QVERIFY(TestSupport::writeFile(runtimeFile, runtimeBytes));
        if (fault.startsWith(QLatin1String("cache-corrupt")))
            QVERIFY(TestSupport::writeFile(runtimeFile, "half a download"));
        // Requests are counted as a difference from this point, so earlier ones for the same path
        // do not disturb the expected number.
        before = m_scene.requestsFor(servedPath(runtime));
    } else {
        QVERIFY(TestSupport::writeFile(runtimeFile, packaged));
        // With the execute bit set, the start in the bad-interpreter row fails because of the
        // nonexistent interpreter and not for want of permission.
        QFile::setPermissions(runtimeFile, QFile::permissions(runtimeFile) | QFileDevice::ExeOwner);
        m_scene.writeOfflineManifest(manifest);
    }

    LauncherService service;
    QVERIFY(Scene::offer(service));
    // Removed only after the offer, so the launcher has already accepted the manifest and finds
    // the file gone when it wants to install it.
    if (fault == QLatin1String("remove-file"))
        QVERIFY(QFile::remove(runtimeFile));
    const QByteArray offlineBefore = online ? QByteArray() : TestSupport::readFile(runtimeFile);
    const QLatin1String limitKey(DownloadOptions::kMaxBytesKey);
    if (fault == QLatin1String("limit")) {
        // The limit equals the editor's size, so the larger runtime script is refused while the
        // editor, exactly at the limit, still has to download. Were the runtime script not larger,
        // the row would prove nothing.
        QVERIFY(runtimeBytes.size() > editorBytes.size());
        SettingsDatabase::instance().setValue(limitKey, QString::number(editorBytes.size()));
    }
    const auto outcome = Scene::apply(service, selectionOf({"runtime", "editor"}));
    // No check stands between setting and clearing the limit, so a failing row cannot return early
    // and leave it for the next one.
    SettingsDatabase::instance().setValue(limitKey, QString());

    // A failing installer is reported and skipped; the others and the launch go on.
    QVERIFY(outcome.first);
    QCOMPARE(service.updateRequestOutcome(), UpdateOutcome::Ok);
    const QString editorFile = online ? cacheFile(editor) : packageFile(editor);
    // The report lists the started installers first and the failures after them. A failed runtime
    // is therefore expected below the editor's line, although it was handled before the editor.
    QStringList lines{QStringLiteral("已跳过项目更新。")};
    if (runtimeRuns)
        lines << startedLine(runtime, runtimeFile);
    lines << startedLine(editor, editorFile);
    if (!detail.isEmpty())
        lines << QString(detail).replace(QStringLiteral("%F"), runtimeFile);
    // %F is replaced before the pattern is built, so the dots in the path are escaped along with
    // the rest of the text.
    const QRegularExpression expected = pattern(lines.join(QLatin1Char('\n')));
    QVERIFY2(expected.match(outcome.second).hasMatch(), qPrintable(outcome.second));

    QStringList ran{QStringLiteral("editor")};
    if (runtimeRuns)
        ran << QStringLiteral("runtime");
    ran.sort();
    // The number of starts is settled once the apply has returned and can be compared at once. The
    // scripts write their records in their own time, so the next check polls.
    QCOMPARE(Scene::installerStarts().size(), ran.size());
    QTRY_COMPARE(m_scene.installersRun(), ran);
    // Online, the request count shows whether the cache was used or the file fetched again.
    // Offline, unchanged bytes show that a failing package file is neither repaired nor replaced.
    if (online)
        QCOMPARE(m_scene.requestsFor(servedPath(runtime)) - before, downloads);
    else
        QCOMPARE(TestSupport::readFile(runtimeFile), offlineBefore);

    const QStringList log = Scene::logMessages();
    if (!detail.isEmpty()) {
        // The detail was appended last, so lines.last() is that message with its path filled in.
        const QRegularExpression detailLine = pattern(lines.last());
        QCOMPARE(log.filter(detailLine).size(), 2); // once as it happened, once in the report
    }
    if (!logLine.isEmpty())
        QVERIFY2(log.contains(QString(logLine).replace(QStringLiteral("%F"), runtimeFile)),
                 qPrintable(log.join(QLatin1Char('\n'))));
    QTRY_VERIFY(!m_scene.targetArguments().isEmpty());
}

void TestComponentSetup::projectThenComponents()
{
    offerProjectAnd({"runtime", "launcher"});

    LauncherService service;
    QVERIFY(Scene::offer(service));
    const auto outcome = Scene::apply(service, selectionOf({"runtime", "launcher"}, true));
    const QStringList report{QStringLiteral("项目更新已完成。"),
                             startedLine(component(QStringLiteral("runtime")), packageFile(component(QStringLiteral("runtime")))),
                             startedLine(component(QStringLiteral("launcher")), packageFile(component(QStringLiteral("launcher"))))};
    QCOMPARE(outcome, qMakePair(true, report.join(QLatin1Char('\n'))));
    // Alphabetical for the comparison; the report above shows that runtime started first.
    QTRY_COMPARE(m_scene.installersRun(), (QStringList{"launcher", "runtime"}));

    // The setup carries on under the apply's task id.
    const QStringList log = Scene::logMessages();
    QCOMPARE(log.filter(QRegularExpression(QStringLiteral("^\\[task \\w+\\] started kind="))).size(), 2); // check, apply
    const QString id = service.currentUpdateTaskId();
    QVERIFY(id.startsWith(QLatin1String("apply_")));
    // One apply phase and one setup phase under the same id show that the installers did not get a
    // task of their own. In installersStartInOrder, where no project is selected, the id begins
    // with "setup_" instead.
    QCOMPARE(log.filter(QStringLiteral("[task %1] phase=apply").arg(id)).size(), 1);
    QCOMPARE(log.filter(QStringLiteral("[task %1] phase=setup").arg(id)).size(), 1);
    QTRY_VERIFY(m_scene.targetArguments().contains(QStringLiteral("--reload-models")));
}

// Another launcher on this data folder holds the update lock: no installer starts beside its
// work, the refusal is reported like a failing component, and the launch goes on.
void TestComponentSetup::installersWaitForAnotherLauncher()
{
    offerProjectAnd({"runtime", "launcher"});
    // Has to stay in scope until the apply is over, since it plays the other launcher. The project
    // is offered but not selected, so it is the setup that meets the held lock.
    UpdateLock other(UpdateLock::defaultPath(AppPaths::dataDir()), {});
    QVERIFY(other.tryLock());

    LauncherService service;
    QVERIFY(Scene::offer(service));
    const auto outcome = Scene::apply(service, selectionOf({"runtime", "launcher"}));
    const QString refusal =
        QStringLiteral("Another launcher is updating from this data folder; try again when it has finished.");
    // The apply still counts as successful, and the refusal takes the place of the start lines: a
    // single line, although two components were selected.
    QCOMPARE(outcome, qMakePair(true, QStringLiteral("已跳过项目更新。\n") + refusal));

    const QStringList log = Scene::logMessages();
    QCOMPARE(log.filter(refusal).size(), 2); // once as it happened, once in the report
    QCOMPARE(log.filter(QStringLiteral("安装包已自动启动")), QStringList());
    QTRY_VERIFY(!m_scene.targetArguments().isEmpty());
    QCOMPARE(m_scene.installersRun(), QStringList());
}

// Both files are replaced right after their hash matched: what is installed and what runs are
// still the signed bytes.
void TestComponentSetup::packagesSwappedAfterTheCheck()
{
    const Tree package = offerProjectAnd({"runtime"});
    const QString zip = m_scene.packageDir() + QStringLiteral("/pkg/demo.zip");

    // A copy of the same project with other contents for main.ys. The original tree is kept,
    // because its main.ys is what must be found in the installed project.
    Tree evil = package;
    evil.insert(QStringLiteral("main.ys"), "// not what was signed\n");
    // Written outside the package folder, so that it does not become one of the package's own
    // files.
    const QString evilZip = m_scene.packageDir() + QStringLiteral("/../evil.zip");
    QVERIFY(ApplyFixture::writeZip(evilZip, evil));
    g_swap = Swap{zip, TestSupport::readFile(evilZip), packageFile(component(QStringLiteral("runtime"))),
                  installerScript(QStringLiteral("unsigned")), 0};
    setUpdateStepHook(&swapPackagesAfterCheck);

    LauncherService service;
    QVERIFY(Scene::offer(service));
    const auto outcome = Scene::apply(service, selectionOf({"runtime"}, true));
    // Removed before the checks, so later file work cannot trigger another swap.
    setUpdateStepHook(nullptr);
    QVERIFY2(outcome.first, qPrintable(outcome.second));
    QCOMPARE(TestSupport::readFile(zip), g_swap.zipBytes); // the swap did happen
    // The zip on disk now holds the other main.ys, so the original contents can only come from
    // bytes that were secured before the swap. For the installer, the name in the install record
    // shows the same: "runtime" and not "unsigned".
    QCOMPARE(TestSupport::readFile(Scene::projectFolder() + QStringLiteral("/main.ys")), package.value("main.ys"));
    QCOMPARE(g_swap.verified, 2);
    QTRY_COMPARE(m_scene.installersRun(), QStringList{"runtime"});
}

void TestComponentSetup::cancelSetup_data()
{
    QTest::addColumn<QString>("point");  // where the cancel arrives
    QTest::addColumn<bool>("online");

    QTest::newRow("before-the-task-body") << "setup-start" << false;
    QTest::newRow("before-the-first-component") << "setup-component" << false;
    QTest::newRow("during-a-download") << "download" << true;
}

void TestComponentSetup::cancelSetup()
{
    QFETCH(QString, point);
    QFETCH(bool, online);

    const Component &runtime = component(QStringLiteral("runtime"));
    QJsonObject manifest{{"schemaVersion", 1}};
    const QJsonObject records = offlineRecords({"runtime", "editor"});
    for (auto it = records.begin(); it != records.end(); ++it)
        manifest.insert(it.key(), it.value());
    int before = 0;
    if (online) {
        TestResponse stalled;
        stalled.body = installerScript(QStringLiteral("runtime"));
        // The server stops partway through the body, which keeps the download open until the
        // cancel arrives. Without the stall the small script could be finished before that.
        stalled.stallAfter = 4;
        m_scene.server().setResponse(servedPath(runtime), stalled);
        m_scene.serveFile(servedPath(component(QStringLiteral("editor"))), installerScript(QStringLiteral("editor")));
        before = m_scene.requestsFor(servedPath(runtime));
        m_scene.serveOnline(manifest);
    } else {
        m_scene.writeOfflineManifest(manifest);
    }

    LauncherService service;
    QVERIFY(Scene::offer(service));
    // The spies are created before the apply so that no signal is lost. The state spy is examined
    // at the end for any sign of a launch.
    QSignalSpy finished(&service, &LauncherService::applyUpdateFinished);
    QSignalSpy states(&service, &LauncherService::stateChanged);
    const QByteArray step = point.toLatin1();
    {
        // Holds the task at the named step. Offline, the cancel is requested while the task stands
        // still and only then is the task released, so the cancel arrives at that point on every
        // run. Online, the stalled server fixes the moment and the test waits for the request to
        // reach it.
        StepGate gate(step.constData());
        service.setUpdateSelection(selectionOf({"runtime", "editor"}));
        service.applySelectedUpdates();
        if (online) {
            QTRY_COMPARE_WITH_TIMEOUT(m_scene.requestsFor(servedPath(runtime)), before + 1, 20000);
            service.cancelUpdateTask();
        } else {
            QVERIFY(gate.waitReached());
            service.cancelUpdateTask();
            gate.resume();
        }
        QVERIFY(finished.wait(20000));
    }

    QCOMPARE(finished.first(), (QList<QVariant>{false, QStringLiteral("组件更新任务已取消。")}));
    // Unlike a failing installer, a cancel ends the apply: the outcome is false, the launcher goes
    // to repair mode and the target is not started. The editor, which comes after the runtime,
    // does not start either.
    QCOMPARE(service.state(), LauncherState::RepairMode);
    QCOMPARE(service.statusText(), QStringLiteral("组件更新任务已取消。"));
    QVERIFY(!service.isUpdateTaskActive());
    QVERIFY(Scene::logMessages().contains(
        QStringLiteral("[task %1] cancel requested by user").arg(service.currentUpdateTaskId())));
    QCOMPARE(Scene::installerStarts(), QStringList());
    QVERIFY(!sawLaunch(states));
    QCOMPARE(m_scene.installersRun(), QStringList());
    QVERIFY(!QFileInfo::exists(m_scene.targetRecord()));
}

// The runtime installer needs what the package holds beside it: the installer files the manifest
// names there (the editor's, hashed like itself) are copied, verified, next to its private copy,
// and nothing else is. The log names the program that started; the next start removes the copies.
void TestComponentSetup::installerHasTheNamedFilesBesideIt()
{
    const Component &runtime = component(QStringLiteral("runtime"));
    const Component &editor = component(QStringLiteral("editor"));
    // The script lists its own folder, taken from $0, and so shows what lay beside the copy that
    // was really started. It writes "runtime" last, which marks the record as complete.
    const QByteArray lister = TestSupport::installerStandIn(
        "#!/bin/sh\nfor f in \"$(dirname \"$0\")\"/*; do printf 'beside %s\\n' \"$(basename \"$f\")\" "
        ">> \"$INSTALL_RECORD\"; done\nprintf 'runtime\\n' >> \"$INSTALL_RECORD\"\n",
        "list");
    const QString runtimeFile = m_scene.writePackageFile(runtime.setupUrl, lister);
    QFile::setPermissions(runtimeFile, QFile::permissions(runtimeFile) | QFileDevice::ExeOwner);
    const QString editorFile = m_scene.writePackageInstaller(editor.setupUrl, QStringLiteral("editor"));
    m_scene.writePackageFile(QStringLiteral("setup/unsigned.dll"), "not named by the manifest");
    // Named, but its bytes are not the ones signed: it stays out.
    m_scene.writePackageFile(QStringLiteral("setup/python.exe"), "changed after signing");
    // A project zip is the apply's, never an installer's.
    const QString zip = m_scene.writePackageZip(QStringLiteral("setup/demo.zip"),
                                                ApplyFixture::packagedProject(Scene::projectName(), "2.0.0"));
    QJsonObject manifest{{"schemaVersion", 1},
                         {"projects", QJsonArray{ApplyFixture::projectRecord(Scene::projectName(), "2.0.0", "setup/demo.zip",
                                                                             ApplyFixture::sha256Of(zip))}}};
    // The manifest decides which files are copied, the selection which installer runs: editor and
    // pythonTools are both named here, but only the runtime is selected.
    manifest.insert(QStringLiteral("runtime"), ApplyFixture::componentRecord("2.0.0", runtime.setupUrl,
                                                                            ApplyFixture::sha256Of(runtimeFile)));
    manifest.insert(QStringLiteral("editor"), ApplyFixture::componentRecord("2.0.0", editor.setupUrl,
                                                                           ApplyFixture::sha256Of(editorFile)));
    manifest.insert(QStringLiteral("pythonTools"),
                    ApplyFixture::componentRecord("2.0.0", "setup/python.exe", QString(64, QLatin1Char('0'))));
    m_scene.writeOfflineManifest(manifest);

    LauncherService service;
    QVERIFY(Scene::offer(service));
    const auto outcome = Scene::apply(service, selectionOf({"runtime"}));
    QCOMPARE(outcome, qMakePair(true, QStringLiteral("已跳过项目更新。\n") + startedLine(runtime, runtimeFile)));
    // Waits for the closing line first, because the record could otherwise be compared while the
    // script is still writing. The shell expands "*" in sorted order, so the editor is listed
    // before the runtime.
    QTRY_VERIFY(TestSupport::readFile(m_scene.installRecord()).contains("runtime\n"));
    QCOMPARE(QString::fromUtf8(TestSupport::readFile(m_scene.installRecord())),
             QStringLiteral("beside EditorSetup_2.0.0.exe\nbeside RuntimeSetup_2.0.0.exe\nruntime\n"));

    const QStringList started = Scene::logMessages().filter(QStringLiteral("installer started: "));
    QCOMPARE(started.size(), 1);
    // Both paths are escaped because they contain dots. They go into one arg() call, which fills
    // the placeholders in a single pass, so a "%2" within the first path would not be replaced.
    const QRegularExpression line(QStringLiteral("^installer started: %1/setup_\\w+/RuntimeSetup_2\\.0\\.0\\.exe "
                                                 "\\(the verified copy of %2\\)$")
                                      .arg(QRegularExpression::escape(verifiedCopyFolder(AppPaths::dataDir())),
                                           QRegularExpression::escape(runtimeFile)));
    QVERIFY2(line.match(started.first()).hasMatch(), qPrintable(started.first()));
    // Three files stay out of the folder (unsigned.dll, python.exe and demo.zip), but only one
    // such entry is logged.
    QCOMPARE(Scene::logMessages().filter(QStringLiteral("not copied beside the installer ")).size(), 1);

    // The next start of the launcher clears what the installers were started from.
    const QStringList copies = QDir(verifiedCopyFolder(AppPaths::dataDir())).entryList({QStringLiteral("setup_*")}, QDir::Dirs);
    // The copy is still there after the apply, since the installer runs on its own and may need
    // its folder for longer.
    QCOMPARE(copies.size(), 1);
    // Called directly in place of a new launcher start. It returns the messages about what it
    // cleaned up.
    const QStringList recovered =
        recoverInterruptedUpdate(AppPaths::installation(), [](const QString &text) { LauncherLog::append(text); });
    QCOMPARE(recovered.filter(QStringLiteral("removed the installer copy of an earlier update: ")).size(), 1);
    // Lists every kind of entry, not only setup_ folders, so nothing at all may be left behind.
    QCOMPARE(QDir(verifiedCopyFolder(AppPaths::dataDir())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// Runs the tests with a core application only, so no display is needed. The moc file is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestComponentSetup)
#include "tst_componentsetup.moc"
