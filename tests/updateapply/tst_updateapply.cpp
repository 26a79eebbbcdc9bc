/*
 * Takes a project update from the offered package to a finished, refused or cancelled task, and
 * checks the project folder, backups, log, launcher state and installer starts afterwards. Before
 * each row init() resets the scene and stores the installed tree in m_installed, the baseline for
 * "nothing changed". A test then writes a package and a signed manifest, lets a LauncherService
 * pick up the offer and applies it, or calls ProjectApply directly with a state it built. The
 * offer has to exist before the service looks for it. Faults come from altered packages, a step
 * hook, a StepGate that stops the task at a named step, or a refused rename.
 */
#include "applyscene.h"

#include "launcher/updatetaskrunner.h"
#include "update/install/installedversions.h"
#include "update/install/projectswapmove.h"
#include "update/tasks/updatecheck.h"

#include <QDirIterator>
#include <QScopeGuard>
#include <QtConcurrent>
#include <QtTest>

#include <algorithm>

using ApplyFixture::Tree;
using namespace ApplyScene;

namespace {

// Serves twice: as the place of the file below the package folder and as the relative zipUrl in
// the manifest. The two have to agree for the zip to be found.
const char kZip[] = "pkg/demo.zip";
const char kRuntimeSetup[] = "setup/RuntimeSetup_2.0.0.exe";

// Members of extra are inserted last and replace one of the same name, so a caller can override
// the basic members as well as add to them.
QJsonObject manifestWith(const QJsonObject &projectRecord, const QJsonObject &extra = QJsonObject())
{
    QJsonObject manifest{{"schemaVersion", 1}, {"publishedAt", "2024-06-01"}, {"projects", QJsonArray{projectRecord}}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        manifest.insert(it.key(), it.value());
    return manifest;
}

// The prefix with its slash takes the folder entry "logs/" and everything below it. This is the
// one part of the old project expected in the new folder.
Tree withLogsOf(Tree tree, const Tree &installed)
{
    for (auto it = installed.cbegin(); it != installed.cend(); ++it) {
        if (it.key().startsWith(QLatin1String("logs/")))
            tree.insert(it.key(), it.value());
    }
    return tree;
}

// The update writes the version into the project file and the marker, so neither matches the
// package byte for byte. Tests remove both from the two sides of a comparison and check the
// version on its own.
Tree withoutVersionFiles(Tree tree)
{
    tree.remove(QLatin1String(Scene::projectName()) + QStringLiteral(".yslib"));
    tree.remove(QStringLiteral(".vantrel-installed-version"));
    return tree;
}

// Looks for files as well as folders, so that a stray archive or journal with the same prefix
// counts as left over too.
QStringList stagingLeftovers()
{
    return QDir(AppPaths::updateTempFilePath(QString())).entryList({QStringLiteral("apply_*")}, QDir::AllEntries);
}

QFileInfoList backups()
{
    return QDir(AppPaths::updateBackupDir()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// "%T" the project folder, "%Z" the package zip; a trailing "…" compares only what comes before it.
bool matchesExpected(const QString &actual, QString expected, const QString &zip)
{
    // Works on a copy of the expected text. "update zip not found: %Z" becomes the full path of
    // the zip before the comparison.
    expected.replace(QStringLiteral("%T"), Scene::projectFolder()).replace(QStringLiteral("%Z"), zip);
    // The ellipsis is one UTF-16 unit, so chopping one character removes just that. "Extract
    // failed: …" then accepts whatever reason follows "Extract failed: ".
    if (expected.endsWith(QChar(0x2026)))
        return actual.startsWith(expected.chopped(1));
    return actual == expected;
}

// The installed project folder, refused as Windows refuses a folder with a file open inside.
QString g_heldFolder;

// Both paths are compared in canonical form, so a link somewhere above the project folder does not
// hide the match. Only a rename of the project folder itself is refused; moves of the staging
// folder go through.
bool refuseHeldFolder(const QString &from, const QString &, FolderRenameFailure *failure)
{
    if (QFileInfo(from).canonicalFilePath() != g_heldFolder)
        return false;
    failure->inUse = true;
    failure->text = QStringLiteral("Access is denied.");
    return true;
}

// A step hook that acts when the swap reports "done", which is after the new tree is in place and
// before the apply looks for its project file. The other steps pass unchanged.
void removeProjectFiles(const char *step)
{
    if (std::strcmp(step, "done") != 0)
        return;
    // Subfolders are searched as well, because findProjectFile also accepts a project file further
    // down and would otherwise still find one.
    QDirIterator it(Scene::projectFolder(), {QStringLiteral("*.yslib")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        QFile::remove(it.next());
}

} // namespace

// The tests share one scene, and with it one server and one set of folders. Counts such as server
// requests therefore run on from row to row and have to be compared with a value taken beforehand.
class TestUpdateApply : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void successfulApply_data();
    void successfulApply();
    void failedApplyLeavesProjectAlone_data();
    void failedApplyLeavesProjectAlone();
    void incompleteRecordRefused_data();
    void incompleteRecordRefused();
    void successMessage_data();
    void successMessage();
    void rollbackWhenSwapLeavesNoProjectFile();
    void cancelAtCheckPoint_data();
    void cancelAtCheckPoint();
    void cancelAfterLastCheckPointKeepsUpdate();
    void onlineApply_data();
    void onlineApply();
    void cancelDuringDownload();
    void projectFileChoice_data();
    void projectFileChoice();

private:
    // Returns the path of the zip, which the tests need for expected messages and for taking the
    // file away. Calling it again overwrites the earlier offer.
    QString offerPackage(const Tree &package, const QJsonObject &recordChanges = QJsonObject(),
                         const QByteArray &zipBytes = QByteArray());

    Scene m_scene;
    // The installed project as read from disk before the test acts. A test that changes the
    // project during its setup has to read it again.
    Tree m_installed;
};

// If this fails, Qt Test runs none of the tests, which is right because each of them needs the
// scene.
void TestUpdateApply::initTestCase()
{
    QString error;
    QVERIFY2(m_scene.setUp(&error), qPrintable(error));
}

// Runs before each row. The reset has to come first, since m_installed must describe the fresh
// project and not what the last row left.
void TestUpdateApply::init()
{
    m_scene.reset();
    m_installed = TreeFixture::read(Scene::projectFolder());
    TestSupport::writeCorePlugin(true);
}

// The hook is global to the process. Clearing it here covers a test that stopped at a failed check
// before clearing it itself.
void TestUpdateApply::cleanup()
{
    setUpdateStepHook(nullptr);
}

// The package as the offline folder's project zip (or the given bytes in its place), with a
// runtime installer beside it.
QString TestUpdateApply::offerPackage(const Tree &package, const QJsonObject &recordChanges, const QByteArray &zipBytes)
{
    // Empty bytes mean "build the zip from the package", so an empty file cannot be offered this
    // way.
    const QString zip = zipBytes.isEmpty() ? m_scene.writePackageZip(kZip, package)
                                           : m_scene.writePackageFile(kZip, zipBytes);
    const QString setup = m_scene.writePackageInstaller(kRuntimeSetup, QStringLiteral("runtime"));
    // The hash is taken from the file as written, whatever it holds. A broken archive thus passes
    // the hash check and fails later, at the extraction it is meant to test.
    QJsonObject record = ApplyFixture::projectRecord(Scene::projectName(), "2.0.0", kZip, ApplyFixture::sha256Of(zip));
    // Applied after the defaults, so a row can replace a correct value, for example zipSha256,
    // with another one.
    for (auto it = recordChanges.begin(); it != recordChanges.end(); ++it)
        record.insert(it.key(), it.value());
    const QJsonObject runtime = ApplyFixture::componentRecord("2.0.0", kRuntimeSetup, ApplyFixture::sha256Of(setup));
    // The runtime installer is part of each offer made here. That gives the failure tests
    // something that could have been started and must not be.
    m_scene.writeOfflineManifest(manifestWith(record, QJsonObject{{"runtime", runtime}}));
    return zip;
}

void TestUpdateApply::successfulApply_data()
{
    QTest::addColumn<bool>("upperCaseHash");
    QTest::addColumn<QJsonObject>("projectExtra"); // top-level members of the packaged project file
    QTest::addColumn<bool>("secondProjectFile");

    QTest::newRow("plain") << false << QJsonObject() << false;
    QTest::newRow("upper-case-hash") << true << QJsonObject() << false;
    // This member may draw a remark from the validator but no error, and the update has to go
    // through with it.
    QTest::newRow("warning-only") << false << QJsonObject{{"processGroups", QJsonArray{QJsonObject{{"aggregate", 1}}}}}
                                  << false;
    QTest::newRow("folder-name-project-file-preferred") << false << QJsonObject() << true;
}

void TestUpdateApply::successfulApply()
{
    QFETCH(bool, upperCaseHash);
    QFETCH(QJsonObject, projectExtra);
    QFETCH(bool, secondProjectFile);

    const QString file = QLatin1String(Scene::projectName()) + QStringLiteral(".yslib");
    // The packaged project file says 1.9.0 while the manifest offers 2.0.0. Reading 2.0.0 after
    // the update therefore proves that the version came from the record.
    Tree package = ApplyFixture::packagedProject(Scene::projectName(), "2.0.0");
    package.insert(file, ApplyFixture::projectJson(Scene::projectName(), "1.9.0", projectExtra));
    // "aaa.yslib" sorts before the file named after the project folder, so picking the first file
    // found would choose the wrong one.
    if (secondProjectFile)
        package.insert(QStringLiteral("aaa.yslib"), ApplyFixture::projectJson(QStringLiteral("aaa"), "0.1"));
    // Written once here to learn its hash and again by offerPackage. The upper-case row works only
    // because zipping the same tree twice gives the same bytes.
    const QString zip = m_scene.writePackageZip(kZip, package);
    QJsonObject changes;
    if (upperCaseHash)
        changes.insert(QStringLiteral("zipSha256"), ApplyFixture::sha256Of(zip).toUpper());
    offerPackage(package, changes);

    LauncherService service;
    QVERIFY(Scene::offer(service));
    // Created after the offer, so it records the progress of the apply and not that of the check
    // before it.
    QSignalSpy progress(&service, &LauncherService::updateTaskProgressChanged);
    const auto outcome = Scene::apply(service, selection(true));
    QCOMPARE(outcome, qMakePair(true, QStringLiteral("项目更新已完成。")));

    // The new tree with the old logs, the version recorded in the file and the marker.
    const Tree installed = TreeFixture::read(Scene::projectFolder());
    // The package's files and the old logs, nothing more. A file of the old version that the
    // package dropped would show as an extra entry.
    QCOMPARE(withoutVersionFiles(installed), withoutVersionFiles(withLogsOf(package, m_installed)));
    QCOMPARE(projectFileVersion(Scene::projectFile()), QStringLiteral("2.0.0"));
    // The marker is a text file, so its line end follows the platform.
    QCOMPARE(installed.value(QStringLiteral(".vantrel-installed-version")), TestSupport::withPlatformLineEnds("2.0.0\n"));
    if (secondProjectFile)
        QCOMPARE(installed.value(QStringLiteral("aaa.yslib")), package.value(QStringLiteral("aaa.yslib")));
    QCOMPARE(service.projectPath(), Scene::projectFile());
    // The choice is also stored in the settings, so it outlasts this service object.
    QCOMPARE(SettingsDatabase::instance().defaultProjectPath(), Scene::projectFile());

    // The old tree, hidden entries included, stays as the backup; the staging folder is gone.
    const QFileInfoList kept = backups();
    QCOMPARE(kept.size(), 1);
    // Project name, date and time, for example "Demo_20240601_101500".
    QVERIFY2(QRegularExpression(QStringLiteral("^Demo_\\d{8}_\\d{6}$")).match(kept.first().fileName()).hasMatch(),
             qPrintable(kept.first().fileName()));
    // Compared in full, without leaving out the version files: the backup has to be the old
    // project exactly, so that putting it back needs no repair.
    QCOMPARE(TreeFixture::read(kept.first().absoluteFilePath()), m_installed);
    QCOMPARE(stagingLeftovers(), QStringList());
    // The offered zip belongs to the package folder and has to survive, since it was copied and
    // not moved.
    QVERIFY(QFileInfo::exists(zip));

    // The journal of the one task, and its progress as the window saw it.
    const QStringList log = Scene::logMessages();
    // A single match shows that one press of the button ran one task.
    const QStringList started = log.filter(QRegularExpression(QStringLiteral("^\\[task apply_[0-9a-f]{8}\\] started kind=apply$")));
    QCOMPARE(started.size(), 1);
    // "[task " is six characters long, and "apply_" with its eight hex digits makes fourteen, so
    // mid(6, 14) is the bare id.
    const QString id = started.first().mid(6, 14);
    QCOMPARE(service.currentUpdateTaskId(), id);
    // The backup path is escaped because dots and backslashes mean something in a pattern. Both
    // values go in through one arg call, so a percent sign in the path is not taken for a place
    // marker.
    const QRegularExpression applied(QStringLiteral("^\\[task %1\\] phase=apply elapsedMs=(\\d+) Project updated to 2\\.0\\.0 in "
                                                    "(\\d+) ms\\. Backup: %2$")
                                         .arg(id, QRegularExpression::escape(kept.first().absoluteFilePath())));
    const int appliedAt = log.indexOf(applied);
    QVERIFY2(appliedAt >= 0, qPrintable(log.join(QLatin1Char('\n'))));
    // The phase took at least what the apply itself measured.
    const QRegularExpressionMatch times = applied.match(log.at(appliedAt));
    // The first number is the phase as the log measured it, the second the time the apply put into
    // its own message. The phase contains the apply, so it cannot be shorter.
    QVERIFY2(times.captured(1).toLongLong() >= times.captured(2).toLongLong(), qPrintable(log.at(appliedAt)));
    // Searching from the apply line onwards makes this a check of the order as well as of the
    // text.
    const int reportAt = log.indexOf(QStringLiteral("项目更新已完成。"), appliedAt);
    QVERIFY(reportAt > appliedAt);
    // log.value gives an empty string past the end, so a missing line fails the match and does not
    // crash the test.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[task %1\\] phase=setup elapsedMs=\\d+$").arg(id))
                 .match(log.value(reportAt + 1)).hasMatch(),
             qPrintable(log.value(reportAt + 1)));

    // The offline package is copied, with its percent, then extracted and validated; each step says so.
    using Phase = UpdateTaskProgress::Phase;
    using Detail = UpdateTaskProgress::Detail;
    // Reports with a copy percent go into a list of their own, because their number depends on how
    // the copy proceeds. The remaining steps are fixed and can be compared as a whole.
    QList<UpdateTaskProgress> seen;
    QList<int> copied;
    for (const QList<QVariant> &report : progress) {
        QCOMPARE(TestSupport::progressTaskOf(report), id);
        const UpdateTaskProgress step = TestSupport::progressOf(report);
        // The first copy report carries a negative percent, meaning that none is known yet. It
        // stays in "seen", which is why the expected steps include one for Copy.
        if (step.phase == Phase::Copy && step.percent >= 0) {
            QCOMPARE(step.detail, Detail::CopyProject);
            copied << step.percent;
            continue;
        }
        seen << step;
    }
    const QList<UpdateTaskProgress> expected{
        {Phase::Check, Detail::VerifyManifest},  {Phase::Copy, Detail::CopyProject},
        {Phase::Apply, Detail::ExtractProject},  {Phase::Apply, Detail::ValidateProject},
        {Phase::Verify, Detail::VerifyOk},       {Phase::Setup, Detail::SetupPrepare},
        {Phase::Setup, Detail::SetupPrepare},
    };
    QCOMPARE(seen, expected);
    QVERIFY(!copied.isEmpty());
    QCOMPARE(copied.first(), 0);
    QCOMPARE(copied.last(), 100);
    // Sorted order alone allows repeats: 0, 1, 1, 2 would pass. Together with the next check the
    // numbers have to rise strictly.
    QVERIFY(std::is_sorted(copied.begin(), copied.end()));
    QCOMPARE(std::adjacent_find(copied.begin(), copied.end()), copied.end()); // once per percent

    // The runtime reloads its models on the first start after the update only.
    QCOMPARE(service.state(), LauncherState::Monitor);
    // The launched program records its arguments in a file, which appears some time after the
    // launch, so the test polls for it.
    QTRY_VERIFY(m_scene.targetArguments().contains(QStringLiteral("--reload-models")));
    QVERIFY(m_scene.targetArguments().contains(QStringLiteral("--project=%1").arg(Scene::projectFile())));
    QTRY_COMPARE(service.state(), LauncherState::Failed);
    // Without this the arguments of the first run would still be there and be read as those of the
    // second.
    QFile::remove(m_scene.targetRecord());
    service.launchNow();
    // The record has to be there before the flag is looked for, since an empty list lacks the flag
    // as well and would pass too early.
    QTRY_VERIFY(!m_scene.targetArguments().isEmpty());
    QVERIFY(!m_scene.targetArguments().contains(QStringLiteral("--reload-models")));
}

// The rows follow the order of the apply: signature, zip, hash, extraction, project file,
// validation, replacement. Each is built to get past the steps before its own, so the message
// shows which check stopped it.
void TestUpdateApply::failedApplyLeavesProjectAlone_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("outcome"); // what the window titles its box by

    QTest::newRow("signature-rechecked") << "other-key" << "[verify] Apply pre-check signature failed: …"
                                         << int(UpdateOutcome::Verify);
    QTest::newRow("zip-gone") << "remove-zip" << "[network] Unable to resolve update zip: update zip not found: %Z"
                              << int(UpdateOutcome::Network);
    QTest::newRow("hash-mismatch") << "wrong-hash" << "[hash] Update zip hash failed: SHA256 mismatch for %Z …"
                                   << int(UpdateOutcome::Hash);
    QTest::newRow("unsafe-entry") << "unsafe-entry" << "Extract failed: unsafe zip entry: ../evil.txt"
                                  << int(UpdateOutcome::Extract);
    QTest::newRow("not-a-zip") << "not-a-zip" << "Extract failed: …" << int(UpdateOutcome::Extract);
    QTest::newRow("no-project-file") << "no-project-file" << "No yslib found in extracted package."
                                     << int(UpdateOutcome::Validate);
    QTest::newRow("invalid-project-file") << "invalid-project"
                                          << "Apply validator failed:\n[Error] project.name: 缺少 project.name"
                                          << int(UpdateOutcome::Validate);
    // The reason given by swapProjectFolder is passed on behind the fixed prefix, so both parts of
    // the text are checked together.
    QTest::newRow("replace-failed") << "logs-is-a-file"
                                    << "Replace failed, rolled back: source directory not found: %T/logs"
                                    << int(UpdateOutcome::Replace);
    // No program holds a file here, so the message names the folder.
    QTest::newRow("project-in-use") << "folder-held" << "Replace failed, rolled back: a file in the project is in use: %T"
                                    << int(UpdateOutcome::Replace);
}

void TestUpdateApply::failedApplyLeavesProjectAlone()
{
    QFETCH(QString, fault);
    QFETCH(QString, expected);
    QFETCH(int, outcome);

    // The fault lies in the installed project and not in the package, so the project is rewritten
    // and the snapshot from init() replaced. With the old snapshot the comparison at the end would
    // fail for the wrong reason.
    if (fault == QLatin1String("logs-is-a-file")) {
        Tree installed = ApplyFixture::installedProject(Scene::projectName(), QStringLiteral("1.0.0"));
        // keys() returns a list of its own, so entries can be removed from the tree inside the
        // loop.
        for (const QString &key : installed.keys()) {
            if (key.startsWith(QLatin1String("logs/")))
                installed.remove(key);
        }
        installed.insert(QStringLiteral("logs"), "not a folder\n");
        Scene::writeInstalledProject(installed);
        m_installed = TreeFixture::read(Scene::projectFolder());
    }

    Tree package = ApplyFixture::packagedProject(Scene::projectName(), "2.0.0");
    const QString file = QLatin1String(Scene::projectName()) + QStringLiteral(".yslib");
    if (fault == QLatin1String("no-project-file"))
        package.remove(file);
    // The JSON is well formed but its project object has no name. It is thus found and parsed, and
    // the validator is what refuses it.
    if (fault == QLatin1String("invalid-project"))
        package.insert(file, QByteArray(R"({"schemaVersion":1,"project":{"displayName":"Demo","createdAt":"x"},)"
                                        R"("scripts":[{"id":"main","path":"main.ys","role":"main"}],)"
                                        R"("tasks":{"main":{"entryScriptId":"main"}}})"));
    QJsonObject changes;
    // Sixty-four digits is the length of a SHA-256 in hex, so the value has the right form and
    // fails in the comparison, not as a missing field.
    if (fault == QLatin1String("wrong-hash"))
        changes.insert(QStringLiteral("zipSha256"), QString(64, QLatin1Char('0')));
    QByteArray zipBytes;
    if (fault == QLatin1String("not-a-zip"))
        zipBytes = "this is no archive\n";
    // Holds the proper project file next to an entry that climbs out of the folder, so the refusal
    // is due to that entry. The bytes are read inside the block because the temporary folder
    // vanishes at its end.
    if (fault == QLatin1String("unsafe-entry")) {
        QTemporaryDir dir;
        const QString built = dir.filePath(QStringLiteral("unsafe.zip"));
        QVERIFY(ZipFixture::write(built, {ZipFixture::file("Demo.yslib", package.value(file)),
                                          ZipFixture::file("../evil.txt", "outside")}));
        zipBytes = TestSupport::readFile(built);
    }
    const QString zip = offerPackage(package, changes, zipBytes);
    // The canonical path is stored before the seam is installed, because the seam compares with it
    // from its first call.
    if (fault == QLatin1String("folder-held")) {
        g_heldFolder = QFileInfo(Scene::projectFolder()).canonicalFilePath();
        setFolderRenameSeam(&refuseHeldFolder);
    }
    // Undoes the seam on each way out, failed checks included. cleanup() in this class clears the
    // step hook but not the rename seam.
    const auto noSeam = qScopeGuard([]() { setFolderRenameSeam(nullptr); });

    LauncherService service;
    QVERIFY(Scene::offer(service));
    // The key is exchanged after the offer was accepted with the right one. The update can then be
    // refused only if the apply checks the signature again by itself.
    if (fault == QLatin1String("other-key"))
        QVERIFY(ApplyFixture::Signer().installPublicKey(Scene::keyPath()));

    // The offer is checked again when the apply starts, so the zip goes once the task runs.
    std::unique_ptr<StepGate> gate;
    // The gate has to exist before the task is started, or the task could run past the step.
    if (fault == QLatin1String("remove-zip"))
        gate = std::make_unique<StepGate>("apply-start");
    QSignalSpy finished(&service, &LauncherService::applyUpdateFinished);
    QSignalSpy states(&service, &LauncherService::stateChanged);
    service.setUpdateSelection(selection(true, true));
    service.applySelectedUpdates();
    if (gate) {
        // The task stands still at its first step while the zip is removed, so the file is certain
        // to be gone when it is looked for.
        QVERIFY(gate->waitReached());
        QVERIFY(QFile::remove(zip));
        gate->resume();
    }
    QVERIFY(finished.wait(60000));
    const auto answer = qMakePair(finished.first().at(0).toBool(), finished.first().at(1).toString());
    QVERIFY2(!answer.first, qPrintable(answer.second));
    QVERIFY2(matchesExpected(answer.second, expected, zip), qPrintable(answer.second));
    QCOMPARE(int(service.updateRequestOutcome()), outcome);
    // A failed update leaves the launcher waiting for a decision, with the reason as status and
    // the offer still open for another try.
    QCOMPARE(service.state(), LauncherState::RepairMode);
    QCOMPARE(service.statusText(), answer.second);
    QVERIFY(service.isUpdateAvailable());
    // The log is a text file and has Windows line ends there, while the answer may span two lines,
    // as the validator's does. Without the replacement that message would not be found.
    QVERIFY2(QString::fromUtf8(TestSupport::readFile(AppPaths::launcherLogPath()))
                 .replace(QLatin1String("\r\n"), QLatin1String("\n"))
                 .contains(answer.second),
             qPrintable(answer.second));

    // Nothing installed changed, nothing was left behind, nothing else started.
    QCOMPARE(TreeFixture::read(Scene::projectFolder()), m_installed);
    QCOMPARE(stagingLeftovers(), QStringList());
    // Two places outside the staging folder where "../evil.txt" could have come out if the entry
    // had been followed.
    QVERIFY(!QFileInfo::exists(AppPaths::dataDir() + QStringLiteral("/update/evil.txt")));
    QVERIFY(!QFileInfo::exists(AppPaths::dataDir() + QStringLiteral("/evil.txt")));
    QCOMPARE(Scene::installerStarts(), QStringList());
    QVERIFY(Scene::logMessages().filter(QStringLiteral("安装包已自动启动")).isEmpty());
    // The spy was set before the start, so even a launch state that was entered and left again
    // would be noticed.
    QVERIFY(!sawLaunch(states));
    QCOMPARE(m_scene.installersRun(), QStringList());
    QVERIFY(!QFileInfo::exists(m_scene.targetRecord()));
}

void TestUpdateApply::incompleteRecordRefused_data()
{
    QTest::addColumn<QJsonObject>("changes"); // members of the project record; null removes
    QTest::addColumn<bool>("dropManifestText");
    QTest::addColumn<bool>("cancelFirst");
    QTest::addColumn<QString>("projectPath"); // "%P" the installed project file
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("kind");

    QTest::newRow("no-cached-manifest") << QJsonObject() << true << false << "%P" << "No cached manifest for apply."
                                        << "verify";
    // A null value stands for "remove this member", which covers an absent field. The blank rows
    // cover one that is there but holds white space, and both have to give the same message.
    QTest::newRow("zip-url-missing") << QJsonObject{{"zipUrl", QJsonValue()}} << false << false << "%P"
                                     << "Unable to resolve update zip: zipUrl is empty" << "network";
    QTest::newRow("zip-url-blank") << QJsonObject{{"zipUrl", " \t"}} << false << false << "%P"
                                   << "Unable to resolve update zip: zipUrl is empty" << "network";
    QTest::newRow("zip-sha-missing") << QJsonObject{{"zipSha256", QJsonValue()}} << false << false << "%P"
                                     << "zipSha256 is required in manifest." << "verify";
    QTest::newRow("zip-sha-blank") << QJsonObject{{"zipSha256", "  "}} << false << false << "%P"
                                   << "zipSha256 is required in manifest." << "verify";
    // The token is set before the call, so the very first check has to notice it.
    QTest::newRow("cancelled-before-start") << QJsonObject() << false << true << "%P" << "cancelled" << "cancelled";
    // Never the working folder in place of a project folder.
    QTest::newRow("no-project-path") << QJsonObject() << false << false << "" << "No project to update." << "";
    // White space alone counts as no path, and the failure has no kind, as for the empty path.
    QTest::newRow("blank-project-path") << QJsonObject() << false << false << "  " << "No project to update." << "";
}

// Calls ProjectApply directly with a state built by hand, so the refusal is checked on the result
// itself, without the service and its texts in between.
void TestUpdateApply::incompleteRecordRefused()
{
    QFETCH(QJsonObject, changes);
    QFETCH(bool, dropManifestText);
    QFETCH(bool, cancelFirst);
    QFETCH(QString, projectPath);
    QFETCH(QString, message);
    QFETCH(QString, kind);

    const QString zip = m_scene.writePackageZip(kZip, ApplyFixture::packagedProject(Scene::projectName(), "2.0.0"));
    QJsonObject record = ApplyFixture::projectRecord(Scene::projectName(), "2.0.0", kZip, ApplyFixture::sha256Of(zip));
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull())
            record.remove(it.key());
        else
            record.insert(it.key(), it.value());
    }
    UpdateManifestState state;
    // The manifest is signed with the altered record inside, so the signature holds and the
    // missing field is the first thing that can go wrong.
    state.manifestText = dropManifestText ? QString() : QString::fromUtf8(m_scene.signer().sign(manifestWith(record)));
    state.source = m_scene.packageDir() + QStringLiteral("/manifest.json");
    state.sourceDir = m_scene.packageDir();
    state.fromUsb = true;
    state.projectRecord = record;
    const CancelToken cancel;
    if (cancelFirst)
        cancel.requestCancel();
    // The process is moved into a folder with known content. If an empty project path were
    // resolved against the working folder, the apply would change or replace that folder and the
    // comparison below would show it.
    QTemporaryDir work;
    const Tree workingFolder{{"keep.txt", "the working folder\n"}};
    QVERIFY(TreeFixture::write(work.path(), workingFolder));
    const QString previousFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));

    const ApplyResult result = ProjectApply::applyProjectUpdate(
        Scene::installation(), state, projectPath.replace(QStringLiteral("%P"), Scene::projectFile()), cancel,
        UpdateTaskLink::logSink());
    // Restored before the first check, because a failed check returns at once and would leave the
    // process in a folder that is then deleted.
    QDir::setCurrent(previousFolder);
    QVERIFY(!result.success());
    QCOMPARE(result.message, message);
    QCOMPARE(result.failureKind(), kind);
    QCOMPARE(result.updatedProjectPath, QString());
    QCOMPARE(TreeFixture::read(Scene::projectFolder()), m_installed);
    QCOMPARE(TreeFixture::read(work.path()), workingFolder);
    QCOMPARE(stagingLeftovers(), QStringList());
    // A refusal comes before the swap, so there must be no backup either, not even an empty one.
    QCOMPARE(backups().size(), 0);
}

void TestUpdateApply::successMessage_data()
{
    QTest::addColumn<QString>("version");

    QTest::newRow("plain") << "2.0.0";
    // The text looks like arg() place markers. If the message were filled in one arg call after
    // another, "%2" inside the version would be replaced by the time or the backup path.
    QTest::newRow("version-with-place-markers") << "2.0.0 %2 %3";
}

// The success line names the record's version as written, the time and the backup kept.
void TestUpdateApply::successMessage()
{
    QFETCH(QString, version);

    const QString zip = m_scene.writePackageZip(kZip, ApplyFixture::packagedProject(Scene::projectName(), "2.0.0"));
    QJsonObject record = ApplyFixture::projectRecord(Scene::projectName(), "2.0.0", kZip, ApplyFixture::sha256Of(zip));
    // Set before signing, so the record in the manifest and the one in the state agree.
    record.insert(QStringLiteral("version"), version);
    UpdateManifestState state;
    state.manifestText = QString::fromUtf8(m_scene.signer().sign(manifestWith(record)));
    state.source = m_scene.packageDir() + QStringLiteral("/manifest.json");
    state.sourceDir = m_scene.packageDir();
    state.fromUsb = true;
    state.projectRecord = record;

    const ApplyResult result = ProjectApply::applyProjectUpdate(Scene::installation(), state, Scene::projectFile(),
                                                                CancelToken(), UpdateTaskLink::logSink());
    QVERIFY2(result.success(), qPrintable(result.message));
    QCOMPARE(result.outcome, UpdateOutcome::Ok);
    QCOMPARE(result.updatedProjectPath, Scene::projectFile());
    const QFileInfoList kept = backups();
    QCOMPARE(kept.size(), 1);
    // The version is escaped along with the path, since the dots in "2.0.0" would otherwise match
    // other characters too.
    const QRegularExpression line(QStringLiteral("^Project updated to %1 in \\d+ ms\\. Backup: %2$")
                                      .arg(QRegularExpression::escape(version),
                                           QRegularExpression::escape(kept.first().absoluteFilePath())));
    QVERIFY2(line.match(result.message).hasMatch(), qPrintable(result.message));
    // The whole version text, markers included, has to reach the project file unchanged.
    QCOMPARE(projectFileVersion(Scene::projectFile()), version);
}

void TestUpdateApply::rollbackWhenSwapLeavesNoProjectFile()
{
    offerPackage(ApplyFixture::packagedProject(Scene::projectName(), "2.0.0"));
    LauncherService service;
    QVERIFY(Scene::offer(service));

    // As if the package had put its project file where the swapped folder has none.
    setUpdateStepHook(&removeProjectFiles);
    // The swap itself succeeds here and the new tree is in place when the hook empties it of
    // project files. The rollback therefore has to bring the old tree back from the backup.
    const auto outcome = Scene::apply(service, selection(true, true));
    setUpdateStepHook(nullptr);

    QCOMPARE(outcome, qMakePair(false, QStringLiteral("No yslib after replace, rolled back.")));
    QCOMPARE(TreeFixture::read(Scene::projectFolder()), m_installed);
    QCOMPARE(service.state(), LauncherState::RepairMode);
    QCOMPARE(service.projectPath(), Scene::projectFile());
    QCOMPARE(stagingLeftovers(), QStringList());
    // The project was not updated, so the next start of the runtime does not reload its models.
    service.setSkipCorePluginPrecheck(true);
    // A real launch is the way to see that the rollback also withdrew the request to reload the
    // models.
    service.launchNow();
    QTRY_VERIFY_WITH_TIMEOUT(!m_scene.targetArguments().isEmpty(), 10000);
    QVERIFY2(!m_scene.targetArguments().contains(QStringLiteral("--reload-models")),
             qPrintable(m_scene.targetArguments().join(QLatin1Char(' '))));
    QCOMPARE(Scene::installerStarts(), QStringList());
    QCOMPARE(m_scene.installersRun(), QStringList());
}

void TestUpdateApply::cancelAtCheckPoint_data()
{
    QTest::addColumn<QString>("point");

    // In the order in which the apply passes them, the last one just before the swap. Up to there
    // a cancel leaves no trace; the next test covers a cancel that comes later.
    for (const char *point : {"apply-start", "apply-resolve", "apply-before-extract", "apply-after-extract",
                              "apply-after-validate", "apply-before-swap"})
        QTest::newRow(point) << QString::fromLatin1(point);
}

void TestUpdateApply::cancelAtCheckPoint()
{
    QFETCH(QString, point);
    const QByteArray step = point.toLatin1();

    offerPackage(ApplyFixture::packagedProject(Scene::projectName(), "2.0.0"));
    LauncherService service;
    QVERIFY(Scene::offer(service));

    QSignalSpy finished(&service, &LauncherService::applyUpdateFinished);
    // The step name is held in a variable declared before the gate, so its characters outlive the
    // gate.
    StepGate gate(step.constData());
    service.setUpdateSelection(selection(true, true));
    service.applySelectedUpdates();
    QVERIFY(gate.waitReached());
    QCOMPARE(service.state(), LauncherState::ApplyingUpdate);
    // The task is still held at the gate, so the cancel is certain to be set when it goes on. The
    // status changes at once, before the task has noticed.
    service.cancelUpdateTask();
    QCOMPARE(service.statusText(), QStringLiteral("正在取消更新任务…"));
    gate.resume();
    QVERIFY(finished.wait(20000));

    QCOMPARE(finished.first().at(0).toBool(), false);
    QCOMPARE(finished.first().at(1).toString(), QStringLiteral("更新任务已取消。"));
    QCOMPARE(service.updateRequestOutcome(), UpdateOutcome::Cancelled);
    QCOMPARE(service.state(), LauncherState::RepairMode);
    QCOMPARE(service.statusText(), QStringLiteral("更新任务已取消。"));
    QVERIFY(!service.isUpdateTaskActive());

    const QStringList log = Scene::logMessages();
    const QString id = service.currentUpdateTaskId();
    const int cancelAt = log.indexOf(QStringLiteral("[task %1] cancel requested by user").arg(id));
    QVERIFY2(cancelAt >= 0, qPrintable(log.join(QLatin1Char('\n'))));
    // The closing line comes directly after the request: nothing else is logged once the user has
    // cancelled.
    QCOMPARE(log.indexOf(QStringLiteral("更新任务已取消。"), cancelAt), cancelAt + 1);

    QCOMPARE(TreeFixture::read(Scene::projectFolder()), m_installed);
    QCOMPARE(stagingLeftovers(), QStringList());
    // Even at the last point the old tree has not been moved, so there is no backup to find.
    QCOMPARE(backups().size(), 0);
    QCOMPARE(Scene::installerStarts(), QStringList());
    QCOMPARE(m_scene.installersRun(), QStringList());
}

void TestUpdateApply::cancelAfterLastCheckPointKeepsUpdate()
{
    const Tree package = ApplyFixture::packagedProject(Scene::projectName(), "2.0.0");
    offerPackage(package);
    LauncherService service;
    QVERIFY(Scene::offer(service));

    QSignalSpy finished(&service, &LauncherService::applyUpdateFinished);
    {
        // This step lies inside the swap, past the last point where a cancel is looked at. The
        // block ends the gate before the launch further down.
        StepGate gate("move-in");
        service.setUpdateSelection(selection(true, true));
        service.applySelectedUpdates();
        QVERIFY(gate.waitReached());
        service.cancelUpdateTask();
        gate.resume();
        QVERIFY(finished.wait(20000));
    }

    // The swap ran to its end and counts; the installers that had not started yet do not run.
    QCOMPARE(finished.first().at(1).toString(), QStringLiteral("组件更新任务已取消。"));
    QCOMPARE(service.state(), LauncherState::RepairMode);
    // Stopping half way would leave neither the old nor the new project in place, so a late cancel
    // lets the swap finish and takes effect on what comes after it.
    QCOMPARE(withoutVersionFiles(TreeFixture::read(Scene::projectFolder())),
             withoutVersionFiles(withLogsOf(package, m_installed)));
    QCOMPARE(projectFileVersion(Scene::projectFile()), QStringLiteral("2.0.0"));
    QCOMPARE(service.projectPath(), Scene::projectFile());
    QVERIFY(!Scene::logMessages().filter(QRegularExpression(QStringLiteral("phase=apply elapsedMs=\\d+ Project updated to 2\\.0\\.0"))).isEmpty());
    QCOMPARE(Scene::installerStarts(), QStringList());
    QCOMPARE(m_scene.installersRun(), QStringList());

    service.skipUpdateAndLaunch();
    // The project did change, so the reload is due on the next start although the task as a whole
    // was cancelled.
    QTRY_VERIFY(m_scene.targetArguments().contains(QStringLiteral("--reload-models")));
}

void TestUpdateApply::onlineApply_data()
{
    QTest::addColumn<QString>("zipUrl");     // as written in the manifest
    QTest::addColumn<QString>("servedPath"); // where the server has it; empty: nowhere
    QTest::addColumn<QString>("expected");   // empty: success

    // A relative zipUrl is resolved against the folder the manifest was fetched from, so
    // "pkg/demo.zip" is asked for below that folder.
    QTest::newRow("relative-to-manifest") << "pkg/demo.zip" << "/Vantrelr/Update/pkg/demo.zip" << "";
    QTest::newRow("absolute-url") << "%S/files/demo.zip" << "/files/demo.zip" << "";
    QTest::newRow("not-on-server") << "pkg/demo.zip" << "" << "[network] Unable to resolve update zip: …";
}

void TestUpdateApply::onlineApply()
{
    QFETCH(QString, zipUrl);
    QFETCH(QString, servedPath);
    QFETCH(QString, expected);

    const Tree package = ApplyFixture::packagedProject(Scene::projectName(), "2.0.0");
    const QString built = m_scene.writePackageZip(kZip, package);
    const QByteArray bytes = TestSupport::readFile(built);
    // The server's address is known only at run time, so the row carries "%S" in its place. Rows
    // with a relative URL are left as they are.
    zipUrl.replace(QStringLiteral("%S"), m_scene.server().httpsUrl(QString()).toString(QUrl::StripTrailingSlash));
    const QJsonObject record =
        ApplyFixture::projectRecord(Scene::projectName(), "2.0.0", zipUrl, ApplyFixture::sha256Of(built));
    if (!servedPath.isEmpty()) {
        m_scene.serveFile(servedPath, bytes);
    } else {
        TestResponse missing;
        missing.status = 404;
        missing.reason = "Not Found";
        m_scene.server().setResponse(QStringLiteral("/Vantrelr/Update/pkg/demo.zip"), missing);
    }
    m_scene.serveOnline(manifestWith(record));

    // A zip an earlier run left in the cache is fetched again, never trusted.
    const QString cached = AppPaths::updateCacheDir() + QStringLiteral("/demo.zip");
    // The file has the name the download will use but other content, so the hash would fail if it
    // were taken as it is.
    QVERIFY(TestSupport::writeFile(cached, "left over from an earlier run"));
    // The server counts over the whole run, so the test compares with the number before the apply.
    const int before = servedPath.isEmpty() ? 0 : m_scene.requestsFor(servedPath);

    LauncherService service;
    QVERIFY(Scene::offer(service));
    // The same zip also lies in the package folder. This makes sure that the offer came from the
    // server and that the download is what is tested.
    QVERIFY(!service.isUsbUpdate());
    const auto outcome = Scene::apply(service, selection(true));

    if (expected.isEmpty()) {
        QCOMPARE(outcome, qMakePair(true, QStringLiteral("项目更新已完成。")));
        // One request shows two things: the cached file was not used in place of a download, and
        // the zip was not fetched twice.
        QCOMPARE(m_scene.requestsFor(servedPath) - before, 1);
        QCOMPARE(TestSupport::readFile(cached), bytes);
        QCOMPARE(withoutVersionFiles(TreeFixture::read(Scene::projectFolder())),
                 withoutVersionFiles(withLogsOf(package, m_installed)));
    } else {
        QVERIFY2(matchesExpected(outcome.second, expected, cached), qPrintable(outcome.second));
        QVERIFY(!outcome.first);
        QCOMPARE(TreeFixture::read(Scene::projectFolder()), m_installed);
    }
}

void TestUpdateApply::cancelDuringDownload()
{
    const Tree package = ApplyFixture::packagedProject(Scene::projectName(), "2.0.0");
    const QString built = m_scene.writePackageZip(kZip, package);
    const QString served = QStringLiteral("/stalled/demo.zip");
    TestResponse stalled;
    stalled.body = TestSupport::readFile(built);
    // The server sends 16 bytes and then nothing more, so the download cannot end by itself and
    // the cancel has to break it off.
    stalled.stallAfter = 16;
    m_scene.server().setResponse(served, stalled);
    m_scene.serveOnline(manifestWith(ApplyFixture::projectRecord(
        Scene::projectName(), "2.0.0", m_scene.server().httpsUrl(served).toString(), ApplyFixture::sha256Of(built))));
    const int requestsBefore = m_scene.requestsFor(served);

    LauncherService service;
    QVERIFY(Scene::offer(service));
    QSignalSpy finished(&service, &LauncherService::applyUpdateFinished);
    service.setUpdateSelection(selection(true));
    service.applySelectedUpdates();
    // Waits until the request has reached the server. A cancel before that would stop the task at
    // an earlier check and leave the download untested.
    QTRY_COMPARE_WITH_TIMEOUT(m_scene.requestsFor(served), requestsBefore + 1, 20000);
    QVERIFY(service.isUpdateTaskActive());
    QElapsedTimer clock;
    clock.start();
    service.cancelUpdateTask();
    QVERIFY(finished.wait(10000));
    // A cancel that had to wait for a network timeout would also end the task, but late. The limit
    // of five seconds tells the two apart.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));

    QCOMPARE(finished.first().at(1).toString(), QStringLiteral("更新任务已取消。"));
    QCOMPARE(service.state(), LauncherState::RepairMode);
    QCOMPARE(TreeFixture::read(Scene::projectFolder()), m_installed);
    // The 16 bytes that did arrive must not stay behind under the name of a finished download.
    QVERIFY(!QFileInfo::exists(AppPaths::updateCacheDir() + QStringLiteral("/demo.zip")));

    // The result behind that text names the download's cancel.
    const Installation installation = Scene::installation();
    // The service turns a cancel into its own text, so the second half fetches the manifest again
    // and runs the apply directly to see the result underneath.
    const UpdateManifestState state =
        UpdateCheck::run(installation, Scene::projectFile(), UpdateCheck::serverHostSetting(installation),
                         ManifestFreshness(), CancelToken(), UpdateTaskLink::logSink())
            .state;
    QVERIFY(!state.manifestText.isEmpty());
    const int before = m_scene.requestsFor(served);
    const CancelToken cancel;
    // The apply runs as a task of its own while this thread keeps handling events and can cancel
    // it. The lambda holds a copy of the token, and a cancel on the original has to reach that
    // copy, so copies share one state.
    QFuture<ApplyResult> direct = runUpdateTask(
        [installation, state, cancel]() {
            return ProjectApply::applyProjectUpdate(installation, state, Scene::projectFile(), cancel,
                                                    UpdateTaskLink::logSink());
        });
    QTRY_COMPARE_WITH_TIMEOUT(m_scene.requestsFor(served), before + 1, 20000);
    cancel.requestCancel();
    QTRY_VERIFY_WITH_TIMEOUT(direct.isFinished(), 10000);
    // The prefix comes from resolving the zip, so the text tells a cancel during the download from
    // one at a check point, whose message is just "cancelled". The outcome is the same for both.
    QCOMPARE(direct.result().message, QStringLiteral("Unable to resolve update zip: cancelled"));
    QCOMPARE(direct.result().outcome, UpdateOutcome::Cancelled);
}

void TestUpdateApply::projectFileChoice_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<Tree>("tree");
    QTest::addColumn<QString>("expected");

    // The file named after its folder wins over "aaa.yslib", which comes first by name.
    QTest::newRow("own-name-first") << "Demo" << Tree{{"aaa.yslib", "{}"}, {"Demo.yslib", "{}"}} << "Demo.yslib";
    // The preference for the folder's own name applies at the top level. A file further down is
    // still found when there is none above it.
    QTest::newRow("own-name-only-at-top") << "Demo" << Tree{{"sub/Demo.yslib", "{}"}} << "sub/Demo.yslib";
    // A staging folder's name matches no project file, so whichever one the package holds has to
    // do.
    QTest::newRow("staging-folder") << "apply_20240601_101500" << Tree{{"Line/Line.yslib", "{}"}} << "Line/Line.yslib";
    // The ending has to be exactly ".yslib", so a backup copy named "Demo.yslib.bak" does not
    // count.
    QTest::newRow("none") << "Demo" << Tree{{"main.ys", ""}, {"Demo.yslib.bak", "{}"}} << "";
}

void TestUpdateApply::projectFileChoice()
{
    QFETCH(QString, folder);
    QFETCH(Tree, tree);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    // The tree goes into a subfolder with the row's name, because findProjectFile judges by the
    // folder's name and the temporary folder has a random one.
    const QString root = dir.filePath(folder);
    QVERIFY(TreeFixture::write(root, tree));
    // The result is the full path of the file, or an empty string when there is none.
    QCOMPARE(ProjectApply::findProjectFile(root), expected.isEmpty() ? QString() : root + QLatin1Char('/') + expected);
}

QTEST_GUILESS_MAIN(TestUpdateApply)
#include "tst_updateapply.moc"
