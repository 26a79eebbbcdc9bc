/*
 * Swaps real folder trees on disk and compares them entry by entry, so that a lost, extra or
 * half-moved file shows up. swapProjectFolder and restoreDirectoryFromBackup are called directly,
 * with target, staging and backup laid out from the fixed trees kOld and kNew. A rename can be
 * refused through refuseAsWindows, which a test installs with setFolderRenameSeam and steers
 * through two globals. Those globals have to be set before the swap and are reset by cleanup(),
 * otherwise one row's refusals would reach the next. A second volume is either a real one from
 * initTestCase() or a plain folder that the seam declares foreign.
 */
#include "applyfixture.h"
#include "fulldisk.h"

#include "update/install/fileops.h"
#include "update/install/projectswap.h"
#include "update/install/projectswapmove.h"
#include "update/install/swapjournal.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

#include <iterator>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using ApplyFixture::Tree;

namespace {

// The installed project. It holds a file that also exists in kNew with other content, the
// preserved logs folder, a hidden file, a hidden folder and a nested file. withFolders adds the
// folder entries themselves, such as "logs/", because a tree read back from disk lists them too.
const Tree kOld = TreeFixture::withFolders({
    {"Demo.yslib", "old project"},
    {"logs/run.log", "kept\n"},
    {".vantrel-installed-version", "1.0.0\n"},
    {".settings/local.ini", "hidden folder\n"},
    {"models/a.bin", "aaaa"},
});

// The package has no logs folder, so logs found in the target after a swap can have come from the
// old tree alone. main.ys and .note are missing from kOld and show whether the new tree is in
// place.
const Tree kNew = TreeFixture::withFolders({
    {"Demo.yslib", "new project"},
    {"main.ys", "// new\n"},
    {".note", "hidden in the package\n"},
});

// What the seam below treats as another volume, and (POSIX, which locks nothing) the tree that a
// program holds open.
QString g_otherVolume;
// Compared as a whole path with the source of the rename, so renaming the tree itself is refused
// while renames of its neighbours go through.
QString g_heldTree;

// Renames refused the way Windows refuses them: across volumes, and while anything below the
// folder is held open (Wine allows that rename, so it is decided here from the same handles).
bool refuseAsWindows(const QString &from, const QString &to, FolderRenameFailure *failure)
{
    // The slash on both sides keeps the match to whole path parts: with "/t/volume2" as the other
    // volume, "/t/volume2/backup" and "/t/volume2" itself match, but "/t/volume22" does not.
    if (!g_otherVolume.isEmpty() && (to + QLatin1Char('/')).startsWith(g_otherVolume + QLatin1Char('/'))) {
        // This flag tells the swap to fall back to a copy, where inUse below makes it give up. It
        // is decided first, so a move onto the other volume reports crossVolume even while the
        // tree is held.
        failure->crossVolume = true;
        failure->text = QStringLiteral("The system cannot move the file to a different disk drive.");
        return true;
    }
#ifdef Q_OS_WIN
    // An empty answer means that no entry below the folder is open. The helper process from Holder
    // is what makes it non-empty here.
    const bool held = !findEntryHeldOpen(from).isEmpty();
#else
    const bool held = !g_heldTree.isEmpty() && from == g_heldTree;
#endif
    // False means the seam has no objection and the real rename takes place.
    if (!held)
        return false;
    failure->inUse = true;
    failure->text = QStringLiteral("Access is denied.");
    return true;
}

// A program holding one entry open until it is destroyed.
class Holder
{
public:
    // Returns true once the helper has reported that it holds the entry. A started process is not
    // enough: the swap could otherwise run before the file is open, and the test would pass or
    // fail by timing.
    bool start(const QString &mode, const QString &path)
    {
        // The helper program is looked up beside the test binary, so both have to be built into
        // the same folder.
        m_process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/fileholder"));
        m_process.setArguments({mode, path});
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        // The ten seconds apply to each wait for more output and not to the loop as a whole. A
        // helper that exits without the word ends the loop as well, since waitForReadyRead then
        // fails.
        while (!m_process.readAllStandardOutput().contains("holding")) {
            if (!m_process.waitForReadyRead(10000))
                return false;
        }
        return true;
    }
    // Reading empties the buffer, so a second call returns just what was written since the first.
    QString errors() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }
    // Closing the helper's standard input is the signal to let go. Waiting for its exit matters:
    // when the destructor returns, the handles are gone and the test can read or delete the tree.
    // After ten seconds the process is killed.
    ~Holder()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }

private:
    QProcess m_process;
};

} // namespace

// The folder swap on its own: what ends where, on one volume and across two, and the failures that
// must leave the installed tree as it was.
class TestProjectSwap : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs a slot once for each row that its partner ending in _data adds, and the columns
    // are fetched by name with QFETCH.
    void swapKeepsOldTreeAsBackup_data();
    void swapKeepsOldTreeAsBackup();
    void failuresLeaveTargetAlone_data();
    void failuresLeaveTargetAlone();
    void unrecordedSwapDoesNotStart();
    void restore_data();
    void restore();
    void exactCopyKeepsLinksAndHiddenEntries();
    void specialEntriesInLogs_data();
    void specialEntriesInLogs();
    void heldOpenLeavesProjectAlone_data();
    void heldOpenLeavesProjectAlone();
    void restoreRefusedWhileHeld();
    void backupOntoFullDisk();
    void undecodableNames_data();
    void undecodableNames();
    void cleanup();

private:
    // Falls back to the first folder when there is no second volume. A test that needs two real
    // volumes therefore has to skip on a null m_other before it relies on this path.
    QString root(bool otherVolume) const
    {
        return otherVolume && m_other ? m_other->path() : m_dir.path();
    }

    // Shared by all tests of the class. They keep apart by working in differently named
    // subfolders, so a new test needs a name of its own.
    QTemporaryDir m_dir;
    // Stays null on a machine that offers no second volume.
    std::unique_ptr<QTemporaryDir> m_other;
};

void TestProjectSwap::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The result is not verified: without a second volume the rows that need one skip themselves,
    // and the other rows still run.
    m_other = TreeFixture::otherVolumeDir();
}

void TestProjectSwap::swapKeepsOldTreeAsBackup_data()
{
    QTest::addColumn<bool>("otherVolume"); // staging and backup on another volume than the project
    QTest::addColumn<bool>("installed");   // a project is there to be replaced
    QTest::addColumn<bool>("staleBackup"); // a folder of the backup's name is in the way

    QTest::newRow("one-volume") << false << true << false;
    QTest::newRow("two-volumes") << true << true << false;
    // A first install has no old tree, so there is nothing to back up and no logs to carry over.
    QTest::newRow("nothing-installed-yet") << false << false << false;
    QTest::newRow("stale-backup-replaced") << false << true << true;
    QTest::newRow("two-volumes-stale-backup") << true << true << true;
}

void TestProjectSwap::swapKeepsOldTreeAsBackup()
{
    QFETCH(bool, otherVolume);
    QFETCH(bool, installed);
    QFETCH(bool, staleBackup);
    if (otherVolume && !m_other)
        QSKIP("no second volume on this machine");

    const QString target = m_dir.filePath(QStringLiteral("projects/Demo"));
    const QString staging = root(otherVolume) + QStringLiteral("/temp/apply_1");
    const QString backup = root(otherVolume) + QStringLiteral("/backup/Demo_1");
    // Rows share these three paths. Without the clean-up the backup of one row would be a stale
    // backup in the next, and an old target would make the row without an installed project
    // meaningless.
    QDir(target).removeRecursively();
    QDir(root(otherVolume) + QStringLiteral("/temp")).removeRecursively();
    QDir(root(otherVolume) + QStringLiteral("/backup")).removeRecursively();
    if (installed)
        QVERIFY(TreeFixture::write(target, kOld));
    QVERIFY(TreeFixture::write(staging, kNew));
    // The stale tree holds a file that kOld lacks. If the swap merged the backup into it and did
    // not replace it, other.txt would break the comparison with kOld below.
    if (staleBackup)
        QVERIFY(TreeFixture::write(backup, {{"other.txt", "some other tree"}}));

    // The list names the entries carried from the old tree into the new one. The empty last
    // argument is the log callback, which specialEntriesInLogs fills in.
    const Result<void> swapped = swapProjectFolder(staging, target, {QStringLiteral("logs")}, backup, {});
    QVERIFY2(swapped.ok(), qPrintable(swapped.error()));

    // The result is the package plus the old logs and nothing else: models/ and .settings/ of the
    // old tree are found in the backup, not in the target.
    Tree expected = kNew;
    if (installed) {
        expected.insert(QStringLiteral("logs/"), QByteArray());
        expected.insert(QStringLiteral("logs/run.log"), "kept\n");
    }
    QCOMPARE(TreeFixture::read(target), expected);
    QVERIFY(!QFileInfo::exists(staging));
    // The whole old tree goes to the backup, logs included, although the logs are carried into the
    // new tree as well. With nothing installed, a backup folder may exist only if the test put it
    // there.
    if (installed)
        QCOMPARE(TreeFixture::read(backup), kOld);
    else
        QCOMPARE(QFileInfo::exists(backup), staleBackup);
    // In the two-volume rows both moves cross a volume, staging to target and target to backup, so
    // an unfinished copy could be left at either end.
    QVERIFY(!QFileInfo::exists(backup + QStringLiteral(".partial")));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".partial")));
}

void TestProjectSwap::failuresLeaveTargetAlone_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("stagingAt"); // below the test's folder
    QTest::addColumn<QString>("backupAt");
    QTest::addColumn<QString>("error");     // %S staging, %T target, %B backup

    const QString staging = QStringLiteral("fail/apply_1");
    const QString backup = QStringLiteral("fail/backup/Demo_1");
    QTest::newRow("staging-missing") << "no-staging" << staging << backup << "staging directory not found: %S";
    // In this row logs is a plain file in the installed tree, so the preserved entry cannot be
    // carried as a folder and the swap has to refuse.
    QTest::newRow("preserved-entry-is-a-file") << "logs-file" << staging << backup
                                               << "source directory not found: %T/logs";
    // A project file picked from a folder that holds the launcher's own data.
    QTest::newRow("backup-inside-target") << "" << staging << "fail/Demo/update/backup/Demo_1"
                                          << "backup directory lies inside the target: %B";
    // Being the same folder counts as lying inside it: backup and target are both "fail/Demo"
    // here.
    QTest::newRow("backup-is-target") << "" << staging << "fail/Demo" << "backup directory lies inside the target: %B";
    QTest::newRow("staging-inside-target") << "" << "fail/Demo/update/tmp/apply_1" << backup
                                           << "staging directory lies inside the target: %S";
    // The nesting is refused in the other direction too. The backup path "fail" is the parent of
    // "fail/Demo", so replacing a folder of that name would take the target with it.
    QTest::newRow("target-inside-backup") << "" << staging << "fail" << "target lies inside the backup directory: %T";
    QTest::newRow("target-inside-staging") << "" << "fail" << backup
                                           << "target lies inside the staging directory: %T";
}

void TestProjectSwap::failuresLeaveTargetAlone()
{
    QFETCH(QString, fault);
    QFETCH(QString, stagingAt);
    QFETCH(QString, backupAt);
    QFETCH(QString, error);

    const QString target = m_dir.filePath(QStringLiteral("fail/Demo"));
    const QString staging = m_dir.filePath(stagingAt);
    const QString backup = m_dir.filePath(backupAt);
    QDir(m_dir.filePath(QStringLiteral("fail"))).removeRecursively();
    // The logs-file fault has to drop the folder entry "logs/" along with its file, because a
    // folder and a file of the same name cannot both be written.
    Tree old = kOld;
    if (fault == QLatin1String("logs-file")) {
        old.remove(QStringLiteral("logs/"));
        old.remove(QStringLiteral("logs/run.log"));
        old.insert(QStringLiteral("logs"), "a file\n");
    }
    // A staging folder inside the target is part of the target's tree. It is written through the
    // target's own tree below, so that the comparison with "old" at the end accounts for it.
    const bool stagingInTarget = staging.startsWith(target + QLatin1Char('/'));
    if (fault != QLatin1String("no-staging") && !stagingInTarget)
        QVERIFY(TreeFixture::write(staging, kNew));
    if (stagingInTarget) {
        for (auto it = kNew.cbegin(); it != kNew.cend(); ++it)
            old.insert(QStringLiteral("update/tmp/apply_1/") + it.key(), it.value());
        // The inserted keys are files, so the folders above them, "update/", "update/tmp/" and the
        // staging folder, have to be added to match what reading the disk gives.
        old = TreeFixture::withFolders(old);
    }
    QVERIFY(TreeFixture::write(target, old));
    // Taken one level above the target, after all setup, so it also covers staging, the backup's
    // place and anything the swap might leave beside the project.
    const Tree before = TreeFixture::read(m_dir.filePath(QStringLiteral("fail")));

    const Result<void> swapped = swapProjectFolder(staging, target, {QStringLiteral("logs")}, backup, {});
    QVERIFY(!swapped.ok());
    // The row holds placeholders because the temporary folder is known only at run time. "%T/logs"
    // becomes the full target path followed by "/logs".
    QCOMPARE(swapped.error(), QString(error)
                          .replace(QStringLiteral("%S"), staging)
                          .replace(QStringLiteral("%T"), target)
                          .replace(QStringLiteral("%B"), backup));
    QCOMPARE(TreeFixture::read(target), old);
    QCOMPARE(TreeFixture::read(m_dir.filePath(QStringLiteral("fail"))), before);
}

// A swap that cannot write its journal would leave nothing for a start after a kill to go by.
void TestProjectSwap::unrecordedSwapDoesNotStart()
{
    const QString base = m_dir.filePath(QStringLiteral("unrecorded"));
    QDir(base).removeRecursively();
    const QString target = base + QStringLiteral("/Demo");
    const QString staging = base + QStringLiteral("/apply_1");
    const QString backup = base + QStringLiteral("/backup/Demo_1");
    QVERIFY(TreeFixture::write(target, kOld));
    QVERIFY(TreeFixture::write(staging, kNew));
    // A file stands where the journal's folder should be.
    QVERIFY(TestSupport::writeFile(base + QStringLiteral("/journal"), "not a folder\n"));
    // The blocking file is part of this snapshot. Equality afterwards shows that no backup folder
    // was started and that staging was not touched.
    const Tree before = TreeFixture::read(base);

    const QString journalPath = base + QStringLiteral("/journal/swap-journal.json");
    SwapJournal journal(journalPath, {});
    // Starts false, so the check below proves that the swap set it. It becomes true even though
    // nothing had moved yet: it tells the caller that the installed project is the old one.
    bool rolledBack = false;
    const Result<void> swapped =
        swapProjectFolder(staging, target, {QStringLiteral("logs")}, backup, {}, &journal, &rolledBack);
    QVERIFY(!swapped.ok());
    // Just the start is compared, since the reason after the colon is text that depends on the
    // system.
    QVERIFY2(swapped.error().startsWith(QStringLiteral("unable to write the swap journal %1: ").arg(journalPath)),
             qPrintable(swapped.error()));
    QVERIFY(rolledBack);
    QCOMPARE(TreeFixture::read(base), before);
}

void TestProjectSwap::restore_data()
{
    QTest::addColumn<bool>("otherVolume");
    QTest::addColumn<bool>("targetThere"); // the new tree is still in place
    QTest::addColumn<bool>("backupThere");

    // The new tree is still in the target in this row, so the restore has to replace a folder and
    // not merely move one into an empty place.
    QTest::newRow("rename-back") << false << true << true;
    QTest::newRow("copy-back-across-volumes") << true << true << true;
    QTest::newRow("target-already-gone") << false << false << true;
    QTest::newRow("no-backup") << false << true << false;
}

void TestProjectSwap::restore()
{
    QFETCH(bool, otherVolume);
    QFETCH(bool, targetThere);
    QFETCH(bool, backupThere);
    if (otherVolume && !m_other)
        QSKIP("no second volume on this machine");

    const QString target = m_dir.filePath(QStringLiteral("restore/Demo"));
    const QString backup = root(otherVolume) + QStringLiteral("/restore-backup/Demo_1");
    // Both places are emptied because the rows reuse them. In the no-backup row a leftover backup
    // from an earlier row would turn the expected refusal into a success.
    QDir(m_dir.filePath(QStringLiteral("restore"))).removeRecursively();
    QDir(root(otherVolume) + QStringLiteral("/restore-backup")).removeRecursively();
    if (targetThere)
        QVERIFY(TreeFixture::write(target, kNew));
    if (backupThere)
        QVERIFY(TreeFixture::write(backup, kOld));

    const Result<void> restored = restoreDirectoryFromBackup(backup, target, {});
    // A missing backup is the one expected failure. A missing target is no error, because there is
    // then nothing to clear away.
    QCOMPARE(restored.ok(), backupThere);
    // The backup has to be looked for before the target is removed, or this case would end with
    // neither tree.
    if (!backupThere) {
        QCOMPARE(restored.error(), QStringLiteral("backup directory not found: %1").arg(backup));
        QCOMPARE(TreeFixture::read(target), kNew);
        return;
    }
    // The restore replaces and does not merge: main.ys and .note from the new tree would show here
    // as extra entries. The backup is used up by it, as the next check shows.
    QCOMPARE(TreeFixture::read(target), kOld);
    QVERIFY(!QFileInfo::exists(backup));
}

void TestProjectSwap::exactCopyKeepsLinksAndHiddenEntries()
{
    const QString source = m_dir.filePath(QStringLiteral("links/source"));
    const QString copy = m_dir.filePath(QStringLiteral("links/copy"));
    QVERIFY(TreeFixture::write(source, kOld));
    // The link text is relative on purpose. Copied as written, it resolves inside the copy, so
    // current.bin there leads to the copy's own models/a.bin and not back to the source.
    QVERIFY(QFile::link(QStringLiteral("models/a.bin"), source + QStringLiteral("/current.bin")));
    QVERIFY(QFile::link(QStringLiteral("models"), source + QStringLiteral("/latest")));

    QVERIFY2((copyTreeExactly(source, copy, {})).ok(), "copy failed");
    QCOMPARE(TreeFixture::read(copy), TreeFixture::read(source));
    // symLinkTarget gives an absolute path, which shows where the link leads. Had the copy stored
    // an absolute link, the source folder would appear here.
    QCOMPARE(QFileInfo(copy + QStringLiteral("/current.bin")).symLinkTarget(), copy + QStringLiteral("/models/a.bin"));
    QCOMPARE(QFileInfo(copy + QStringLiteral("/latest")).symLinkTarget(), copy + QStringLiteral("/models"));

    // The plain copy leaves hidden entries out.
    const QString plain = m_dir.filePath(QStringLiteral("links/plain"));
    QVERIFY2((copyDirectoryRecursive(source, plain, {})).ok(), "copy failed");
    QVERIFY(!QFileInfo::exists(plain + QStringLiteral("/.vantrel-installed-version")));
}

void TestProjectSwap::specialEntriesInLogs_data()
{
    QTest::addColumn<bool>("otherVolume"); // the backup is then a copy, which has to walk the tree
    QTest::addColumn<QString>("special");  // "fifo": a pipe inside logs/; "link": logs/ is a link

    // Builds four rows, from "one-volume-fifo-in-logs" to "two-volumes-logs-is-a-link".
    for (const bool other : {false, true}) {
        const QByteArray where = other ? "two-volumes" : "one-volume";
        QTest::newRow(where + "-fifo-in-logs") << other << "fifo";
        QTest::newRow(where + "-logs-is-a-link") << other << "link";
    }
}

void TestProjectSwap::specialEntriesInLogs()
{
    QFETCH(bool, otherVolume);
    QFETCH(QString, special);
    if (otherVolume && !m_other)
        QSKIP("no second volume on this machine");
    // The target stays on the first volume while staging and backup follow base. With one volume,
    // base is the folder "special" itself, so the second removal below finds nothing left to do.
    const QString base = root(otherVolume) + QStringLiteral("/special");
    const QString target = m_dir.filePath(QStringLiteral("special/Demo"));
    const QString staging = base + QStringLiteral("/temp/apply_1");
    const QString backup = base + QStringLiteral("/backup/Demo_1");
    QDir(m_dir.filePath(QStringLiteral("special"))).removeRecursively();
    QDir(base).removeRecursively();
    const QString realLogs = m_dir.filePath(QStringLiteral("special/shared-logs"));
    if (special == QLatin1String("link")) {
        Tree old = kOld;
        // erase returns the following entry, so the iterator is stepped in one branch and taken
        // from erase in the other. The prefix without a slash removes "logs/" and "logs/run.log"
        // alike and leaves the name free for the link.
        for (auto it = old.begin(); it != old.end();)
            it = it.key().startsWith(QLatin1String("logs")) ? old.erase(it) : std::next(it);
        QVERIFY(TreeFixture::write(target, old));
        QVERIFY(TreeFixture::write(realLogs, {{"run.log", "kept elsewhere\n"}}));
        // The text is resolved from the folder that holds the link: special/Demo/../shared-logs is
        // special/shared-logs, the folder written just above.
        QVERIFY(QFile::link(QStringLiteral("../shared-logs"), target + QStringLiteral("/logs")));
    } else {
        if (!TestSupport::hasFifos())
            QSKIP("Windows has no FIFOs");
        QVERIFY(TreeFixture::write(target, kOld));
        QVERIFY(TestSupport::makeFifo(target + QStringLiteral("/logs/trace.pipe")));
    }
    QVERIFY(TreeFixture::write(staging, kNew));

    // A pipe opened for copying would block here for good.
    QStringList heard;
    const Result<void> swapped =
        swapProjectFolder(staging, target, {QStringLiteral("logs")}, backup, [&heard](const QString &line) { heard << line; });
    QVERIFY2(swapped.ok(), qPrintable(swapped.error()));

    const QFileInfo logs(target + QStringLiteral("/logs"));
    if (special == QLatin1String("link")) {
        // Carried as the link it was, not as a folder holding a copy of what it pointed to.
        QVERIFY(logs.isSymLink());
        QCOMPARE(QFile::symLinkTarget(logs.filePath()), QFileInfo(realLogs).canonicalFilePath());
        QCOMPARE(TestSupport::readFile(target + QStringLiteral("/logs/run.log")), QByteArray("kept elsewhere\n"));
        // isSymLink looks at the entry itself and not at what it points to, so this holds even if
        // the relative link leads nowhere from the backup's place.
        QVERIFY(QFileInfo(backup + QStringLiteral("/logs")).isSymLink());
    } else {
        QCOMPARE(TestSupport::readFile(target + QStringLiteral("/logs/run.log")), QByteArray("kept\n"));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/logs/trace.pipe")));
        // At least one line is asked for, not exactly one: on two volumes the backup is a copy as
        // well, so the pipe can be met a second time.
        QVERIFY2(heard.filter(QStringLiteral("trace.pipe: not a regular file")).size() >= 1, qPrintable(heard.join('\n')));
    }
}

// Qt Test calls this after each row, including one that a failed check left early. The seam and
// both globals belong to the whole process, so this is where they are reset and the tests need not
// do it themselves.
void TestProjectSwap::cleanup()
{
    setFolderRenameSeam(nullptr);
    g_otherVolume.clear();
    g_heldTree.clear();
}

void TestProjectSwap::heldOpenLeavesProjectAlone_data()
{
    QTest::addColumn<QStringList>("holds");  // "mode:path below the project" ("" is the project folder)
    QTest::addColumn<bool>("otherVolume");   // the backup on another volume: a copy is needed
    QTest::addColumn<QString>("named");      // what the message names on Windows; "-" for success

    // The empty part after the colon means the project folder itself. No file is open, so the
    // message has the folder as the best name it can give, on Windows too.
    QTest::newRow("folder-held") << QStringList{"folder:"} << false << "";
    QTest::newRow("folder-and-file-share-read") << QStringList{"folder:", "share-read:models/a.bin"} << false
                                                << "models/a.bin";
    QTest::newRow("file-share-none") << QStringList{"share-none:Demo.yslib"} << false << "Demo.yslib";
    QTest::newRow("file-share-read") << QStringList{"share-read:logs/run.log"} << false << "logs/run.log";
    QTest::newRow("file-share-read-write") << QStringList{"share-read-write:.settings/local.ini"} << false
                                           << ".settings/local.ini";
    // Even a file opened with full sharing blocks the rename of a folder above it on Windows, so
    // the share mode changes nothing in what is expected.
    QTest::newRow("file-share-all") << QStringList{"share-all:models/a.bin"} << false << "models/a.bin";
    QTest::newRow("other-volume-file-share-read") << QStringList{"share-read:models/a.bin"} << true
                                                  << "models/a.bin";
    QTest::newRow("other-volume-folder-held") << QStringList{"folder:"} << true << "";
    // The control row: the volume boundary alone must not fail the swap, since the old tree can be
    // copied.
    QTest::newRow("other-volume-nothing-held") << QStringList() << true << "-";
}

// On Windows a folder cannot be renamed while a file below it is open. The swap then stops before
// anything of the installed project is moved or deleted, and says which file is held.
void TestProjectSwap::heldOpenLeavesProjectAlone()
{
    QFETCH(QStringList, holds);
    QFETCH(bool, otherVolume);
    QFETCH(QString, named);

    const QString base = m_dir.filePath(QStringLiteral("held"));
    QDir(base).removeRecursively();
    const QString target = base + QStringLiteral("/projects/Demo");
    const QString staging = base + QStringLiteral("/temp/apply_1");
    // "volume2" is an ordinary folder below base and counts as foreign through g_otherVolume
    // alone. These rows therefore run on machines without a second volume.
    const QString backup = base + (otherVolume ? QStringLiteral("/volume2/backup/Demo_1") : QStringLiteral("/backup/Demo_1"));
    QVERIFY(TreeFixture::write(target, kOld));
    QVERIFY(TreeFixture::write(staging, kNew));
    if (otherVolume)
        g_otherVolume = base + QStringLiteral("/volume2");
    setFolderRenameSeam(&refuseAsWindows);

    // A Holder owns a QProcess and can be neither copied nor moved, so the vector keeps pointers.
    // Clearing it ends the helpers.
    std::vector<std::unique_ptr<Holder>> holders;
    for (const QString &hold : holds) {
        // "share-read:models/a.bin" splits into the mode "share-read" and the path "models/a.bin".
        // "folder:" gives an empty second part, which stands for the target.
        const QString mode = hold.section(QLatin1Char(':'), 0, 0);
        const QString below = hold.section(QLatin1Char(':'), 1);
        const QString path = below.isEmpty() ? target : target + QLatin1Char('/') + below;
        holders.push_back(std::make_unique<Holder>());
        QVERIFY2(holders.back()->start(mode, path), qPrintable(holders.back()->errors()));
    }
    if (!holds.isEmpty())
        g_heldTree = target;

    SwapJournal journal(base + QStringLiteral("/swap-journal.json"), {});
    bool rolledBack = false;
    const Result<void> swap = swapProjectFolder(staging, target, {QStringLiteral("logs")}, backup, {}, &journal, &rolledBack);
    const bool swapped = swap.ok();
    const QString &error = swap.error();
    // The helpers have to let go before the trees are read, since a file opened without sharing
    // could not be read for the comparison on Windows. The swap result is already stored by then.
    holders.clear();
    // The swap first renames the old tree to a name beside the target. A second folder in this
    // list would be such a tree left behind.
    const QStringList asides = QDir(base + QStringLiteral("/projects")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);

    if (named == QLatin1String("-")) {
        QVERIFY2(swapped, qPrintable(error));
        QCOMPARE(TreeFixture::read(backup), kOld);
        QCOMPARE(asides, QStringList{"Demo"});
        return;
    }
    QVERIFY(!swapped);
#ifdef Q_OS_WIN
    const QString held = named.isEmpty() ? target : target + QLatin1Char('/') + named;
#else
    const QString held = target; // nothing tells which file a POSIX program holds
#endif
    // The same text is expected whether or not the backup lies on the other volume: the rename
    // beside the target comes first, so a held tree is noticed before a copy starts.
    QCOMPARE(error, QStringLiteral("a file in the project is in use: %1").arg(held));
    QVERIFY(rolledBack);
    QCOMPARE(TreeFixture::read(target), kOld);
    QCOMPARE(asides, QStringList{"Demo"});
    QVERIFY(!QFileInfo::exists(backup));
    QVERIFY(!QFileInfo::exists(backup + QStringLiteral(".partial")));
    // A journal left after a clean rollback would make the next start believe that a swap had been
    // interrupted.
    QVERIFY(!QFileInfo::exists(journal.path()));
    // The staging tree is still whole for the caller to drop.
    QCOMPARE(TreeFixture::read(staging).value(QStringLiteral("main.ys")), QByteArray("// new\n"));
}

// Putting a backup back over a tree that a program holds open deletes nothing of that tree: the
// restore is refused, both trees stay as they were.
void TestProjectSwap::restoreRefusedWhileHeld()
{
    const QString base = m_dir.filePath(QStringLiteral("restore-held"));
    QDir(base).removeRecursively();
    const QString target = base + QStringLiteral("/projects/Demo");
    const QString backup = base + QStringLiteral("/backup/Demo_1");
    QVERIFY(TreeFixture::write(target, kNew));
    QVERIFY(TreeFixture::write(backup, kOld));
    setFolderRenameSeam(&refuseAsWindows);
    Holder holder;
    // The held file exists in the new tree only, so on Windows the name in the message also shows
    // that it is the target and not the backup that was searched.
    QVERIFY2(holder.start(QStringLiteral("share-read"), target + QStringLiteral("/main.ys")), qPrintable(holder.errors()));
    g_heldTree = target;

    const Result<void> restored = restoreDirectoryFromBackup(backup, target, {});
    QVERIFY(!restored.ok());
    const QString &error = restored.error();
#ifdef Q_OS_WIN
    QCOMPARE(error, QStringLiteral("a file in the project is in use: %1/main.ys").arg(target));
#else
    QCOMPARE(error, QStringLiteral("a file in the project is in use: %1").arg(target));
#endif
    QCOMPARE(TreeFixture::read(target), kNew);
    QCOMPARE(TreeFixture::read(backup), kOld);
    // The new tree must not be left under a temporary name beside the target either.
    QCOMPARE(QDir(base + QStringLiteral("/projects")).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"Demo"});
}

// The backup copy on another volume meets a full disk: the old tree, which had only been renamed
// next to itself, goes back whole and nothing is left beside it.
void TestProjectSwap::backupOntoFullDisk()
{
    FullDisk disk(256);
    QVERIFY(disk.isValid());
    const QString base = m_dir.filePath(QStringLiteral("full"));
    QDir(base).removeRecursively();
    const QString target = base + QStringLiteral("/projects/Demo");
    const QString staging = base + QStringLiteral("/temp/apply_1");
    const QString backup = disk.path() + QStringLiteral("/backup/Demo_1");
    Tree old = kOld;
    // The extra file is 512 * 1024 = 524288 bytes, so the backup copy needs real space and cannot
    // slip through on a nearly full volume.
    old.insert(QStringLiteral("models/big.bin"), QByteArray(512 * 1024, 'm'));
    QVERIFY(TreeFixture::write(target, old));
    QVERIFY(TreeFixture::write(staging, kNew));
    // The backup's parent folder is made before the disk is filled, so that the first thing to run
    // out of space is the copying of a file and not the making of a folder.
    QVERIFY(QDir().mkpath(disk.path() + QStringLiteral("/backup")));
    if (!disk.fill(4096))
        QSKIP("no way to fill a volume here");
    // Declares the disk foreign whatever it really is, so the backup has to be copied and meets
    // the full volume.
    g_otherVolume = disk.path();
    setFolderRenameSeam(&refuseAsWindows);

    bool rolledBack = false;
    // No journal is passed here: the swap runs without one and still reports the rollback.
    const Result<void> swap = swapProjectFolder(staging, target, {QStringLiteral("logs")}, backup, {}, nullptr, &rolledBack);
    const bool swapped = swap.ok();
    const QString &error = swap.error();
    // The space is given back before the first check, because a failed check leaves the function
    // at once.
    disk.release();
    QVERIFY(!swapped);
    QVERIFY2(error.startsWith(QStringLiteral("unable to copy file: ")), qPrintable(error));
    QVERIFY(rolledBack);
    // Includes big.bin, so the comparison also shows that the file whose copy failed kept its full
    // content.
    QCOMPARE(TreeFixture::read(target), old);
    QCOMPARE(QDir(base + QStringLiteral("/projects")).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"Demo"});
    QVERIFY(!QFileInfo::exists(backup));
    QVERIFY(!QFileInfo::exists(backup + QStringLiteral(".partial")));
}

void TestProjectSwap::undecodableNames_data()
{
    QTest::addColumn<QString>("where");      // the folder below the project that holds the name
    QTest::addColumn<bool>("otherVolume");
    QTest::addColumn<bool>("rolledBackNow"); // the old tree had moved and went back

    // The backup has to be a copy: the copy fails on the name, the old tree goes back whole.
    QTest::newRow("project-file-other-volume") << "models" << true << true;
    // The carried logs are a copy on every volume: refused before anything moves.
    QTest::newRow("logs-file-one-volume") << "logs" << false << true;
    // One rename on one volume keeps any name.
    QTest::newRow("project-file-one-volume") << "models" << false << false;
}

// A file name that is not valid UTF-8 on a POSIX system cannot be copied under its own name: it
// fails the swap honestly, with the project whole and the file in it, and never is left out.
void TestProjectSwap::undecodableNames()
{
#ifndef Q_OS_UNIX
    QSKIP("file names are UTF-16 on Windows");
#else
    QFETCH(QString, where);
    QFETCH(bool, otherVolume);
    QFETCH(bool, rolledBackNow);
    // Qt's own removal cannot see such names either.
    const QString base = m_dir.filePath(QStringLiteral("bytes-") + QString::fromLatin1(QTest::currentDataTag()));
    // The destructor runs on each way out of the function, including a failed check, and calls rm
    // because that works on the raw bytes of a name. Without it the temporary folder could not be
    // emptied at the end.
    struct RemoveAfter
    {
        QString folder;
        ~RemoveAfter() { QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), folder}); }
    } removeAfter{base};
    const QString target = base + QStringLiteral("/projects/Demo");
    const QString staging = base + QStringLiteral("/temp/apply_1");
    // The path is the same in each row. Whether it counts as another volume depends on
    // g_otherVolume, set further down.
    const QString backup = base + QStringLiteral("/volume2/backup/Demo_1");
    QVERIFY(TreeFixture::write(target, kOld));
    QVERIFY(TreeFixture::write(staging, kNew));
    // The name is put together as bytes, since the byte 0xFF does not occur in valid UTF-8 and a
    // QString could not carry it. The escape ends at the "n" because that is no hex digit; a name
    // going on with a letter from a to f would be read as part of it.
    const QByteArray badName = QFile::encodeName(target + QLatin1Char('/') + where) + "/bad\xffname.txt";
    // Plain POSIX open takes the bytes as they are. O_EXCL makes the call fail if the file is
    // already there, so the test knows it is looking at its own file.
    const int fd = ::open(badName.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "bytes", 5), ssize_t(5));
    ::close(fd);
    if (otherVolume)
        g_otherVolume = base + QStringLiteral("/volume2");
    setFolderRenameSeam(&refuseAsWindows);

    bool rolledBack = false;
    const Result<void> swap = swapProjectFolder(staging, target, {QStringLiteral("logs")}, backup, {}, nullptr, &rolledBack);
    const bool swapped = swap.ok();
    const QString &error = swap.error();
    struct stat info {};
    if (!rolledBackNow) {
        QVERIFY2(swapped, qPrintable(error));
        // The path is rebuilt as bytes for the same reason as above, because QFileInfo could not
        // find the file under this name.
        const QByteArray inBackup = QFile::encodeName(backup + QLatin1Char('/') + where) + "/bad\xffname.txt";
        QCOMPARE(::lstat(inBackup.constData(), &info), 0);
        return;
    }
    QVERIFY(!swapped);
    // True in both failing rows, though they fail at different moments: with "logs" the tree is
    // still in its place, with "models" it had been renamed and was put back.
    QVERIFY(rolledBack);
    // The path in the message tells how far the swap had come. The logs are copied out of the
    // target itself, while the backup is copied from the renamed tree, whose name begins with
    // "Demo.replaced_".
    const QString copied = where == QLatin1String("logs") ? target : base + QStringLiteral("/projects/Demo.replaced_");
    QVERIFY2(error.startsWith(QStringLiteral("unable to copy file: %1").arg(copied)), qPrintable(error));
    // The match stops at "bad", before the undecodable byte, because how that byte is shown in the
    // text is not fixed.
    QVERIFY2(error.contains(QStringLiteral("/%1/bad").arg(where)), qPrintable(error));
    QVERIFY2(error.endsWith(QStringLiteral("(its name is not valid in the system's encoding)")), qPrintable(error));
    // The file is found under its original bytes with the five bytes written at the start, so it
    // was neither renamed, dropped nor cut.
    QCOMPARE(::lstat(badName.constData(), &info), 0);
    QCOMPARE(qint64(info.st_size), qint64(5));
    QVERIFY(!QFileInfo::exists(backup));
    QCOMPARE(QDir(base + QStringLiteral("/projects")).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"Demo"});
#endif
}

// Creates an application object without a GUI. Holder needs one, since it asks for the
// application's folder.
QTEST_GUILESS_MAIN(TestProjectSwap)
#include "tst_projectswap.moc"
