#include "applyfixture.h"
#include "envtestsupport.h"

#include "env/apppaths.h"
#include "env/launcherlog.h"
#include "update/install/fileops.h"
#include "update/install/swapjournal.h"
#include "update/trust/verifiedcopy.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#endif

using ApplyFixture::Tree;

namespace {

const char kProject[] = "Demo";
const int kModelFiles = 12;

struct ChildRun
{
    QStringList steps;  // names, in the order announced
    bool paused = false;
    QString result;     // the "result ..." line of a run that was not stopped
};

void toLauncherLog(const QString &line)
{
    LauncherLog::append(line);
}

// The next start of the launcher, as main runs it on the sandbox's installation.
QStringList recoverAtStart()
{
    return recoverInterruptedUpdate(AppPaths::installation(), toLauncherLog);
}

QString journalPath()
{
    return defaultSwapJournalPath(AppPaths::dataDir());
}

} // namespace

// A project apply killed (SIGKILL) at each step of its backup and swap never leaves the operator
// without a whole project: the next start of the launcher finds the swap journal, puts the old
// tree back or keeps the new one when it is whole, and says in its log which.
class TestApplyKill : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedAtEveryStep_data();
    void killedAtEveryStep();
    void liveApplyOfAnotherLauncher_data();
    void liveApplyOfAnotherLauncher();
    void lockOfAnotherMachineIsStale();
    void recoveryRemovesOnlyItsOwnPartials_data();
    void recoveryRemovesOnlyItsOwnPartials();

private:
    bool useVolume(const QString &volume);
    void resetInstalledProject();
    // With `alive`, a child that paused is handed over running instead of being killed.
    ChildRun runChild(int stopAt, std::unique_ptr<QProcess> *alive = nullptr);
    QString projectFolder() const { return AppPaths::projectsDir() + QLatin1Char('/') + QLatin1String(kProject); }
    QString projectFile() const { return projectFolder() + QLatin1Char('/') + QLatin1String(kProject) + ".yslib"; }
    bool isNewTree(const Tree &tree) const;

    std::unique_ptr<TestSupport::Sandbox> m_sandbox;
    std::unique_ptr<QTemporaryDir> m_otherVolume;
    QTemporaryDir m_packages;
    QString m_manifestPath;
    Tree m_old;
    Tree m_newBeforeVersion; // the package with the old logs carried over
    Tree m_newFinal;         // the same after the version was recorded
    QStringList m_steps;     // the steps of an undisturbed run on the same volume
};

void TestApplyKill::initTestCase()
{
    m_sandbox = std::make_unique<TestSupport::Sandbox>(TestSupport::Sandbox::Installation::BesideExecutable);
    QVERIFY(m_sandbox->isValid());
    m_otherVolume = TreeFixture::otherVolumeDir();
    AppPaths::ensureLayout();

    const ApplyFixture::Signer signer;
    QVERIFY(signer.isValid());
    const QString keyPath = AppPaths::configDir() + QStringLiteral("/update.pub");
    QVERIFY(signer.installPublicKey(keyPath));
    QCOMPARE(AppPaths::updatePublicKeyPath(), keyPath);

    const QString folder = m_packages.path() + QStringLiteral("/VantrelrUpdate");
    const Tree package = ApplyFixture::packagedProject(kProject, "2.0.0", kModelFiles);
    QVERIFY(ApplyFixture::writeZip(folder + QStringLiteral("/pkg/demo.zip"), package));
    const QJsonObject manifest{
        {"schemaVersion", 1},
        {"projects", QJsonArray{ApplyFixture::projectRecord(kProject, "2.0.0", "pkg/demo.zip",
                                                           ApplyFixture::sha256Of(folder + "/pkg/demo.zip"))}},
    };
    m_manifestPath = folder + QStringLiteral("/manifest.json");
    QVERIFY(TestSupport::writeFile(m_manifestPath, signer.sign(manifest)));

    m_old = ApplyFixture::installedProject(kProject, "1.0.0", kModelFiles);
    m_newBeforeVersion = package;
    for (auto it = m_old.cbegin(); it != m_old.cend(); ++it) {
        if (it.key().startsWith(QLatin1String("logs/")))
            m_newBeforeVersion.insert(it.key(), it.value());
    }

    // One run to the end gives the finished tree.
    QVERIFY(useVolume(QStringLiteral("same")));
    resetInstalledProject();
    const ChildRun full = runChild(-1);
    QVERIFY2(full.result.startsWith(QLatin1String("result ok")), qPrintable(full.result));
    m_steps = full.steps;
    m_newFinal = TreeFixture::read(projectFolder());
    QCOMPARE(m_newFinal.value(QStringLiteral(".vantrel-installed-version")), TestSupport::withPlatformLineEnds("2.0.0\n"));
}

bool TestApplyKill::useVolume(const QString &volume)
{
    // The data folder is taken when the installation is prepared, so each volume prepares it anew.
    if (volume == QLatin1String("same")) {
        qputenv("HOME", m_sandbox->home().toLocal8Bit());
        AppPaths::ensureLayout();
        return true;
    }
    if (!m_otherVolume)
        return false;
    qputenv("HOME", m_otherVolume->path().toLocal8Bit());
    AppPaths::ensureLayout();
    return true;
}

void TestApplyKill::resetInstalledProject()
{
    QDir(projectFolder()).removeRecursively();
    QVERIFY(TreeFixture::write(projectFolder(), m_old));
    QDir(AppPaths::updateBackupDir()).removeRecursively();
    QDir(AppPaths::updateTempFilePath(QString())).removeRecursively();
    QDir().mkpath(AppPaths::updateBackupDir());
    QDir().mkpath(AppPaths::updateTempFilePath(QString()));
}

ChildRun TestApplyKill::runChild(int stopAt, std::unique_ptr<QProcess> *alive)
{
    ChildRun run;
    auto process = std::make_unique<QProcess>();
    QProcess &child = *process;
    child.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/applychild"));
    child.setArguments({m_manifestPath, projectFile(), QString::number(stopAt)});
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    if (!child.waitForStarted(10000))
        return run;

    static const QRegularExpression stepLine(QStringLiteral("^step (\\d+) (\\S+)$"));
    QByteArray pending;
    while (child.state() != QProcess::NotRunning || child.bytesAvailable() > 0) {
        if (!child.canReadLine() && !child.waitForReadyRead(30000) && child.state() == QProcess::NotRunning
            && child.bytesAvailable() == 0)
            break;
        while (child.canReadLine()) {
            const QString line = QString::fromUtf8(child.readLine()).trimmed();
            const QRegularExpressionMatch match = stepLine.match(line);
            if (match.hasMatch())
                run.steps << match.captured(2);
            else if (line == QLatin1String("paused"))
                run.paused = true;
            else if (line.startsWith(QLatin1String("result ")))
                run.result = line;
        }
        if (run.paused && alive) {
            *alive = std::move(process);
            return run;
        }
        if (run.paused) {
#ifdef Q_OS_UNIX
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
#else
            child.kill(); // TerminateProcess: no chance to clean up, as with SIGKILL
#endif
            child.waitForFinished(10000);
            return run;
        }
    }
    child.waitForFinished(10000);
    return run;
}

bool TestApplyKill::isNewTree(const Tree &tree) const
{
    if (tree == m_newBeforeVersion || tree == m_newFinal)
        return true;
    // Killed between writing the project file and writing the marker.
    const QString file = QLatin1String(kProject) + QStringLiteral(".yslib");
    Tree written = m_newBeforeVersion;
    written.insert(file, m_newFinal.value(file));
    return tree == written;
}

void TestApplyKill::killedAtEveryStep_data()
{
    QTest::addColumn<QString>("volume");
    QTest::addColumn<int>("stopAt");

    // The steps of an undisturbed run name the kill points: renames on one volume, copies (with a
    // point per copied entry) when the data folder is on another.
    for (const QString &volume : {QStringLiteral("same"), QStringLiteral("other")}) {
        if (!useVolume(volume)) {
            QTest::newRow("other/no-second-volume") << volume << -2;
            continue;
        }
        resetInstalledProject();
        const ChildRun dry = runChild(-1);
        QVERIFY2(dry.result.startsWith(QLatin1String("result ok")), qPrintable(dry.result));
        for (int i = 0; i < dry.steps.size(); ++i) {
            const QByteArray name = QStringLiteral("%1/%2-%3").arg(volume).arg(i, 3, 10, QLatin1Char('0'))
                                        .arg(dry.steps.at(i)).toUtf8();
            QTest::newRow(name.constData()) << volume << i;
        }
    }
}

void TestApplyKill::killedAtEveryStep()
{
    QFETCH(QString, volume);
    QFETCH(int, stopAt);
    if (stopAt == -2)
        QSKIP("no second volume on this machine");
    QVERIFY(useVolume(volume));
    resetInstalledProject();

    const ChildRun run = runChild(stopAt);
    QVERIFY2(run.paused, qPrintable(QStringLiteral("the apply did not reach step %1: %2").arg(stopAt).arg(run.result)));

    const bool journalLeft = QFileInfo::exists(journalPath());

    // The next start of the launcher, before it chooses a project.
    const QStringList recovered = recoverAtStart();
    const Tree installed = TreeFixture::read(projectFolder());
    const bool old = installed == m_old;
    const bool updated = isNewTree(installed);
    QVERIFY2(old || updated, qPrintable(QStringLiteral("after a kill at %1 and a new start the project is not whole: %2")
                                            .arg(run.steps.value(stopAt), recovered.join(QLatin1String(" | ")))));
    QVERIFY(!QFileInfo::exists(journalPath()));
    QCOMPARE(QDir(AppPaths::updateTempFilePath(QString())).entryList({QStringLiteral("apply_*")}, QDir::Dirs),
             QStringList());
    QCOMPARE(QDir(verifiedCopyFolder(AppPaths::dataDir())).entryList({QStringLiteral("project_*")}, QDir::Files), QStringList());

    // The log says which project the start found or put back.
    const QStringList said = recovered.filter(old ? QStringLiteral("the previous project")
                                                  : QStringLiteral("the updated project"));
    if (journalLeft)
        QVERIFY2(said.size() == 1, qPrintable(recovered.join(QLatin1String(" | "))));
    else
        QVERIFY2(said.isEmpty() && (old || run.steps.value(stopAt) != QLatin1String("move-in")),
                 qPrintable(recovered.join(QLatin1String(" | "))));
    for (const QString &line : said)
        QVERIFY(LauncherLog::instance().lines().filter(line).size() >= 1);
}

void TestApplyKill::liveApplyOfAnotherLauncher_data()
{
    QTest::addColumn<QString>("step");
    // The package copy and staging exist; the journal says the backup is whole; the one rename.
    for (const char *step : {"apply-after-extract", "backup-ready", "move-in"})
        QTest::newRow(step) << QString::fromLatin1(step);
}

// A second launcher starting on the same data folder while the first applies an update must not
// "recover" the first one's journal, staging and package copy; once the first is gone, it does.
void TestApplyKill::liveApplyOfAnotherLauncher()
{
    QFETCH(QString, step);
    QVERIFY(useVolume(QStringLiteral("same")));
    resetInstalledProject();
    const int stopAt = m_steps.indexOf(step);
    QVERIFY2(stopAt >= 0, qPrintable(m_steps.join(QLatin1Char(' '))));

    std::unique_ptr<QProcess> child;
    const ChildRun run = runChild(stopAt, &child);
    QVERIFY2(run.paused && child, qPrintable(run.result));

    const auto stagingFolders = []() {
        return QDir(AppPaths::updateTempFilePath(QString())).entryList({QStringLiteral("apply_*")}, QDir::Dirs);
    };
    const auto packageCopies = []() {
        return QDir(verifiedCopyFolder(AppPaths::dataDir())).entryList({QStringLiteral("project_*")}, QDir::Files);
    };
    const bool journal = QFileInfo::exists(journalPath());
    const QStringList staging = stagingFolders();
    const QStringList copies = packageCopies();
    const Tree installed = TreeFixture::read(projectFolder());
    QCOMPARE(copies.size(), 1);
    QCOMPARE(journal, step != QLatin1String("apply-after-extract"));

    const QStringList recovered = recoverAtStart();
    QCOMPARE(recovered.size(), 1);
    QVERIFY2(recovered.first().startsWith(QLatin1String("an update of another launcher is running")),
             qPrintable(recovered.first()));
    QVERIFY(LauncherLog::instance().lines().filter(recovered.first()).size() >= 1);
    QCOMPARE(QFileInfo::exists(journalPath()), journal);
    QCOMPARE(stagingFolders(), staging);
    QCOMPARE(packageCopies(), copies);
    QVERIFY(TreeFixture::read(projectFolder()) == installed);

    // Nor does a second apply start beside it.
    const ChildRun second = runChild(-1);
    QVERIFY2(second.result.startsWith(QLatin1String("result failed Another launcher is updating")),
             qPrintable(second.result));
    QVERIFY(TreeFixture::read(projectFolder()) == installed);
    QCOMPARE(packageCopies(), copies);

    // The first launcher dies: its lock is stale and the next start recovers.
#ifdef Q_OS_UNIX
    ::kill(static_cast<pid_t>(child->processId()), SIGKILL);
#else
    child->kill();
#endif
    QVERIFY(child->waitForFinished(10000));
    const QStringList afterDeath = recoverAtStart();
    QVERIFY2(afterDeath.filter(QStringLiteral("another launcher")).isEmpty(), qPrintable(afterDeath.join(" | ")));
    QVERIFY(!QFileInfo::exists(journalPath()));
    QCOMPARE(stagingFolders(), QStringList());
    QCOMPARE(packageCopies(), QStringList());
    const Tree whole = TreeFixture::read(projectFolder());
    QVERIFY(whole == m_old || isNewTree(whole));
}

// Killed at backup-ready, and the data folder then reached from another host name (a moved disk,
// a cloned image): the lock names a machine whose processes cannot be asked. It is stale here; the
// start recovers and says so, and the next apply runs.
void TestApplyKill::lockOfAnotherMachineIsStale()
{
    QVERIFY(useVolume(QStringLiteral("same")));
    resetInstalledProject();
    const int stopAt = m_steps.indexOf(QStringLiteral("backup-ready"));
    QVERIFY(stopAt >= 0);
    std::unique_ptr<QProcess> child;
    const ChildRun run = runChild(stopAt, &child);
    QVERIFY2(run.paused && child, qPrintable(run.result));
#ifdef Q_OS_UNIX
    ::kill(static_cast<pid_t>(child->processId()), SIGKILL);
#else
    child->kill();
#endif
    QVERIFY(child->waitForFinished(10000));
    // Its lock as the other machine would have written it (Windows keeps a live holder's lock file
    // shut, so it is rewritten once the child is gone). A live process number here tells nothing:
    // only the host decides.
    const QString lockPath = AppPaths::dataDir() + QStringLiteral("/update/update.lock");
    QList<QByteArray> lines = TestSupport::readFile(lockPath).split('\n');
    QVERIFY2(lines.size() >= 3, TestSupport::readFile(lockPath).constData());
    lines[0] = QByteArray::number(QCoreApplication::applicationPid());
    lines[2] = "cloned-image-host";
    if (lines.size() > 4)
        lines[3] = "0123456789abcdef0123456789abcdef"; // that machine's id, where Qt writes one
    QVERIFY(TestSupport::writeFile(lockPath, lines.join('\n')));

    const QStringList recovered = recoverAtStart();
    QVERIFY2(recovered.filter(QStringLiteral("another launcher")).isEmpty(), qPrintable(recovered.join(" | ")));
    QVERIFY(!QFileInfo::exists(journalPath()));
    QVERIFY(TreeFixture::read(projectFolder()) == m_old);
    QCOMPARE(LauncherLog::instance().lines().filter(QStringLiteral("was written on another machine (cloned-image-host, process ")).size(), 1);

    const ChildRun next = runChild(-1);
    QVERIFY2(next.result.startsWith(QLatin1String("result ok")), qPrintable(next.result));
}

void TestApplyKill::recoveryRemovesOnlyItsOwnPartials_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("targetMoved");     // the installed tree was moved aside (the backup is whole)
    QTest::addColumn<QString>("ourPartial");   // "target", "backup" or "": what the swap was building
    QTest::addColumn<bool>("oldJournal");      // written without the list of partials

    // On one volume the swap renames: a "<name>.partial" beside the project is the operator's.
    QTest::newRow("same-volume-backup-ready") << "backup-ready" << true << "" << false;
    QTest::newRow("same-volume-move-in") << "move-in" << true << "" << false;
    QTest::newRow("same-volume-old-journal") << "backup-ready" << true << "" << true;
    // Across volumes the copies are built under ".partial" names: those, and only those, go.
    QTest::newRow("killed-in-backup-copy") << "backup-copy" << false << "backup" << false;
    QTest::newRow("killed-in-copy-in") << "copy-in" << true << "target" << false;
    QTest::newRow("killed-in-copy-in-old-journal") << "copy-in" << true << "target" << true;
}

void TestApplyKill::recoveryRemovesOnlyItsOwnPartials()
{
    QFETCH(QString, step);
    QFETCH(bool, targetMoved);
    QFETCH(QString, ourPartial);
    QFETCH(bool, oldJournal);
    QVERIFY(useVolume(QStringLiteral("same")));
    resetInstalledProject();

    const QString target = projectFolder();
    const QString backup = AppPaths::updateBackupDir() + QStringLiteral("/Demo_20240501_080000");
    const QString staging = AppPaths::updateTempFilePath(QStringLiteral("apply_20240501_080000"));
    QVERIFY(TreeFixture::write(staging, m_newBeforeVersion));
    if (targetMoved)
        QVERIFY(QDir().rename(target, backup));
    const QString operatorsFolder = target + QStringLiteral(".partial");
    const QString halfCopy = ourPartial == QLatin1String("backup") ? backup + QStringLiteral(".partial") : operatorsFolder;
    if (ourPartial != QLatin1String("target"))
        QVERIFY(TestSupport::writeFile(operatorsFolder + QStringLiteral("/notes.txt"), "the operator's own"));
    if (!ourPartial.isEmpty())
        QVERIFY(TestSupport::writeFile(halfCopy + QStringLiteral("/models/half.model"), "half"));

    if (oldJournal) {
        const QJsonObject record{{"target", target}, {"backup", backup}, {"staging", staging},
                                 {"removeBackupAfter", false}, {"step", step}};
        QVERIFY(TestSupport::writeFile(journalPath(), QJsonDocument(record).toJson()));
    } else {
        SwapJournal journal(journalPath(), toLauncherLog);
        QVERIFY(journal.begin(target, backup, staging, false).ok());
        for (const QString &name : m_steps.mid(0, m_steps.indexOf(step) + 1))
            journal.step(name.toUtf8().constData());
        if (!m_steps.contains(step))
            journal.step(step.toUtf8().constData());
    }

    const QStringList recovered = recoverAtStart();
    const Tree installed = TreeFixture::read(target);
    QVERIFY2(installed == m_old || isNewTree(installed), qPrintable(recovered.join(QLatin1String(" | "))));
    QVERIFY(!QFileInfo::exists(journalPath()));
    if (ourPartial != QLatin1String("target"))
        QCOMPARE(TestSupport::readFile(operatorsFolder + QStringLiteral("/notes.txt")), QByteArray("the operator's own"));
    if (!ourPartial.isEmpty())
        QVERIFY(!QFileInfo::exists(halfCopy));
    QDir(operatorsFolder).removeRecursively();
}

QTEST_GUILESS_MAIN(TestApplyKill)
#include "tst_applykill.moc"
