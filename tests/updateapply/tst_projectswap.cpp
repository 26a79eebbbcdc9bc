/*
 * Moves small project trees about in temporary folders with swapProjectFolder,
 * restoreDirectoryFromBackup and the two copy functions, then reads whole trees back from disk and
 * compares them with what should be there. kOld plays the installed project and kNew the staged
 * package in these tests. The target is on the first volume throughout; staging and backup follow
 * the otherVolume column, so one test body covers both a move within a volume and one between
 * volumes. Rows share the same temporary folders, so each data-driven test clears its own
 * subfolders before writing.
 */
#include "applyfixture.h"

#include "env/launcherlog.h"
#include "update/fileops.h"
#include "update/projectswap.h"

#include <QFile>
#include <QtTest>

#include <memory>

using ApplyFixture::Tree;

namespace {

// The installed project. withFolders adds an entry for each folder, such as "logs/" with empty
// bytes, so comparisons notice folders as well as files. A test that takes the logs out has to
// remove "logs/" and "logs/run.log" alike.
const Tree kOld = TreeFixture::withFolders({
    {"Demo.yslib", "old project"},
    {"logs/run.log", "kept\n"},
    {".vantrel-installed-version", "1.0.0\n"},
    {".settings/local.ini", "hidden folder\n"},
    {"models/a.bin", "aaaa"},
});

// Has no logs folder, so logs found in the target after a swap can only have come from kOld.
// Demo.yslib is in both trees with different bytes and shows which of the two is in place.
const Tree kNew = TreeFixture::withFolders({
    {"Demo.yslib", "new project"},
    {"main.ys", "// new\n"},
    {".note", "hidden in the package\n"},
});

} // namespace

// The folder swap on its own: what ends where, on one volume and across two, and the failures that
// must leave the installed tree as it was.
class TestProjectSwap : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void swapKeepsOldTreeAsBackup_data();
    void swapKeepsOldTreeAsBackup();
    void failuresLeaveTargetAlone_data();
    void failuresLeaveTargetAlone();
    void restore_data();
    void restore();
    void exactCopyKeepsLinksAndHiddenEntries();
    void specialEntriesInLogs_data();
    void specialEntriesInLogs();

private:
    // Falls back to the first volume when there is no second one. A test with an otherVolume
    // column therefore has to skip before calling this, or its two-volume row would pass without
    // crossing a volume.
    QString root(bool otherVolume) const
    {
        return otherVolume && m_other ? m_other->path() : m_dir.path();
    }

    QTemporaryDir m_dir;
    // Stays null on a machine with a single volume.
    std::unique_ptr<QTemporaryDir> m_other;
};

void TestProjectSwap::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Not verified on purpose of the null case: a missing second volume skips the rows that need
    // it and leaves the others running.
    m_other = TreeFixture::otherVolumeDir();
}

void TestProjectSwap::swapKeepsOldTreeAsBackup_data()
{
    QTest::addColumn<bool>("otherVolume"); // staging and backup on another volume than the project
    QTest::addColumn<bool>("installed");   // a project is there to be replaced
    QTest::addColumn<bool>("staleBackup"); // a folder of the backup's name is in the way

    QTest::newRow("one-volume") << false << true << false;
    QTest::newRow("two-volumes") << true << true << false;
    // A first installation: the preserved "logs" has no source and there is nothing to back up,
    // yet the swap has to succeed.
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
    // Staging and backup change volume together while the target stays put. In a two-volume row
    // both the way out to the backup and the way in from staging cross the boundary, where a plain
    // rename cannot work.
    const QString staging = root(otherVolume) + QStringLiteral("/temp/apply_1");
    const QString backup = root(otherVolume) + QStringLiteral("/backup/Demo_1");
    QDir(target).removeRecursively();
    QDir(root(otherVolume) + QStringLiteral("/temp")).removeRecursively();
    QDir(root(otherVolume) + QStringLiteral("/backup")).removeRecursively();
    if (installed)
        QVERIFY(TreeFixture::write(target, kOld));
    QVERIFY(TreeFixture::write(staging, kNew));
    // other.txt belongs to neither tree. If the stale folder were merged with the new backup
    // instead of replaced, the file would turn up in the comparison with kOld below.
    if (staleBackup)
        QVERIFY(TreeFixture::write(backup, {{"other.txt", "some other tree"}}));

    QString error;
    QVERIFY2(swapProjectFolder(staging, target, {QStringLiteral("logs")}, backup, &error), qPrintable(error));

    // The result is the package plus the preserved folder and nothing else: models/, .settings/
    // and the version marker of kOld are absent from kNew, so they must be gone from the target.
    Tree expected = kNew;
    if (installed) {
        expected.insert(QStringLiteral("logs/"), QByteArray());
        expected.insert(QStringLiteral("logs/run.log"), "kept\n");
    }
    QCOMPARE(TreeFixture::read(target), expected);
    QVERIFY(!QFileInfo::exists(staging));
    // The backup has to equal kOld with its logs, so the preserved entry ends up in both trees.
    // With nothing installed the swap must not create a backup folder, not even an empty one.
    if (installed)
        QCOMPARE(TreeFixture::read(backup), kOld);
    else
        QCOMPARE(QFileInfo::exists(backup), staleBackup);
    // No folder under a ".partial" name may stay behind beside the backup or the target once the
    // swap has succeeded.
    QVERIFY(!QFileInfo::exists(backup + QStringLiteral(".partial")));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".partial")));
}

void TestProjectSwap::failuresLeaveTargetAlone_data()
{
    // What is wrong on disk: "no-staging" leaves the package unwritten, "logs-file" puts a file
    // where the preserved folder belongs. Empty means the paths alone cause the refusal.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("stagingAt"); // below the test's folder
    QTest::addColumn<QString>("backupAt");
    QTest::addColumn<QString>("error");     // %S staging, %T target, %B backup

    const QString staging = QStringLiteral("fail/apply_1");
    const QString backup = QStringLiteral("fail/backup/Demo_1");
    QTest::newRow("staging-missing") << "no-staging" << staging << backup << "staging directory not found: %S";
    QTest::newRow("preserved-entry-is-a-file") << "logs-file" << staging << backup
                                               << "source directory not found: %T/logs";
    // A project file picked from a folder that holds the launcher's own data.
    QTest::newRow("backup-inside-target") << "" << staging << "fail/Demo/update/backup/Demo_1"
                                          << "backup directory lies inside the target: %B";
    QTest::newRow("backup-is-target") << "" << staging << "fail/Demo" << "backup directory lies inside the target: %B";
    QTest::newRow("staging-inside-target") << "" << "fail/Demo/update/tmp/apply_1" << backup
                                           << "staging directory lies inside the target: %S";
    // Nesting is refused in both directions. Here the backup is "fail" and the target "fail/Demo",
    // so replacing an existing backup folder would take the installed project with it.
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
    Tree old = kOld;
    if (fault == QLatin1String("logs-file")) {
        old.remove(QStringLiteral("logs/"));
        old.remove(QStringLiteral("logs/run.log"));
        old.insert(QStringLiteral("logs"), "a file\n");
    }
    // The slash keeps a mere common prefix from counting as nesting:
    // "fail/Demo/update/tmp/apply_1" is inside "fail/Demo", whereas a sibling named "fail/Demo2"
    // would not be.
    const bool stagingInTarget = staging.startsWith(target + QLatin1Char('/'));
    if (fault != QLatin1String("no-staging") && !stagingInTarget)
        QVERIFY(TreeFixture::write(staging, kNew));
    // A package staged inside the target is part of the installed tree, so it is written with it:
    // "main.ys" becomes "update/tmp/apply_1/main.ys". withFolders runs again to add entries for
    // the new parent folders, which the tree read back from disk will contain.
    if (stagingInTarget) {
        for (auto it = kNew.cbegin(); it != kNew.cend(); ++it)
            old.insert(QStringLiteral("update/tmp/apply_1/") + it.key(), it.value());
        old = TreeFixture::withFolders(old);
    }
    QVERIFY(TreeFixture::write(target, old));
    // Taken from the parent of target, staging and backup, so the last check also notices a
    // changed staging folder or a backup that was begun and left.
    const Tree before = TreeFixture::read(m_dir.filePath(QStringLiteral("fail")));

    QString message;
    QVERIFY(!swapProjectFolder(staging, target, {QStringLiteral("logs")}, backup, &message));
    // The paths exist only at run time, hence the placeholders. The whole message is compared, so
    // it has to name the very path that caused the refusal.
    QCOMPARE(message, QString(error)
                          .replace(QStringLiteral("%S"), staging)
                          .replace(QStringLiteral("%T"), target)
                          .replace(QStringLiteral("%B"), backup));
    QCOMPARE(TreeFixture::read(target), old);
    QCOMPARE(TreeFixture::read(m_dir.filePath(QStringLiteral("fail"))), before);
}

void TestProjectSwap::restore_data()
{
    QTest::addColumn<bool>("otherVolume");
    QTest::addColumn<bool>("targetThere"); // the new tree is still in place
    QTest::addColumn<bool>("backupThere");

    QTest::newRow("rename-back") << false << true << true;
    QTest::newRow("copy-back-across-volumes") << true << true << true;
    // The state after a swap that moved the old tree away and got no further: restoring must not
    // need a target to remove.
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
    QDir(m_dir.filePath(QStringLiteral("restore"))).removeRecursively();
    QDir(root(otherVolume) + QStringLiteral("/restore-backup")).removeRecursively();
    if (targetThere)
        QVERIFY(TreeFixture::write(target, kNew));
    if (backupThere)
        QVERIFY(TreeFixture::write(backup, kOld));

    QString error;
    // The backup alone decides success. Without one the call has to refuse before it touches the
    // target, which is why kNew is expected to be intact in that branch.
    const bool restored = restoreDirectoryFromBackup(backup, target, &error);
    QCOMPARE(restored, backupThere);
    if (!backupThere) {
        QCOMPARE(error, QStringLiteral("backup directory not found: %1").arg(backup));
        QCOMPARE(TreeFixture::read(target), kNew);
        return;
    }
    // Equality with kOld means the new tree was replaced, not overlaid; a leftover main.ys would
    // fail here. The backup is used up, also when it had to be copied back from another volume.
    QCOMPARE(TreeFixture::read(target), kOld);
    QVERIFY(!QFileInfo::exists(backup));
}

void TestProjectSwap::exactCopyKeepsLinksAndHiddenEntries()
{
    const QString source = m_dir.filePath(QStringLiteral("links/source"));
    const QString copy = m_dir.filePath(QStringLiteral("links/copy"));
    QVERIFY(TreeFixture::write(source, kOld));
    // Both links are relative, one to a file and one to a folder, so their meaning depends on
    // where the tree stands.
    QVERIFY(QFile::link(QStringLiteral("models/a.bin"), source + QStringLiteral("/current.bin")));
    QVERIFY(QFile::link(QStringLiteral("models"), source + QStringLiteral("/latest")));

    QString error;
    QVERIFY2(copyTreeExactly(source, copy, &error), qPrintable(error));
    QCOMPARE(TreeFixture::read(copy), TreeFixture::read(source));
    // symLinkTarget gives an absolute path. A link recreated with its relative text leads to
    // copy/models/a.bin; one rewritten to the resolved path would still lead to
    // source/models/a.bin.
    QCOMPARE(QFileInfo(copy + QStringLiteral("/current.bin")).symLinkTarget(), copy + QStringLiteral("/models/a.bin"));
    QCOMPARE(QFileInfo(copy + QStringLiteral("/latest")).symLinkTarget(), copy + QStringLiteral("/models"));

    // The plain copy leaves hidden entries out.
    const QString plain = m_dir.filePath(QStringLiteral("links/plain"));
    QVERIFY2(copyDirectoryRecursive(source, plain, &error), qPrintable(error));
    QVERIFY(!QFileInfo::exists(plain + QStringLiteral("/.vantrel-installed-version")));
}

void TestProjectSwap::specialEntriesInLogs_data()
{
    QTest::addColumn<bool>("otherVolume"); // the backup is then a copy, which has to walk the tree
    QTest::addColumn<QString>("special");  // "fifo": a pipe inside logs/; "link": logs/ is a link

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
    // In a one-volume row this is the same folder that holds the target, and clearing it twice
    // does no harm. In a two-volume row each clearing covers its own volume.
    const QString base = root(otherVolume) + QStringLiteral("/special");
    const QString target = m_dir.filePath(QStringLiteral("special/Demo"));
    const QString staging = base + QStringLiteral("/temp/apply_1");
    const QString backup = base + QStringLiteral("/backup/Demo_1");
    QDir(m_dir.filePath(QStringLiteral("special"))).removeRecursively();
    QDir(base).removeRecursively();
    // Lies beside the project, not in it, so the swap moves the link but leaves the folder it
    // points to where it is.
    const QString realLogs = m_dir.filePath(QStringLiteral("special/shared-logs"));
    if (special == QLatin1String("link")) {
        Tree old = kOld;
        // Drops "logs/" and "logs/run.log" to free the name for the link. erase returns the entry
        // that follows, so the loop steps forward by itself only when nothing was removed.
        for (auto it = old.begin(); it != old.end();)
            it = it.key().startsWith(QLatin1String("logs")) ? old.erase(it) : it + 1;
        QVERIFY(TreeFixture::write(target, old));
        QVERIFY(TreeFixture::write(realLogs, {{"run.log", "kept elsewhere\n"}}));
        QVERIFY(QFile::link(QStringLiteral("../shared-logs"), target + QStringLiteral("/logs")));
    } else {
        if (!TestSupport::hasFifos())
            QSKIP("Windows has no FIFOs");
        QVERIFY(TreeFixture::write(target, kOld));
        QVERIFY(TestSupport::makeFifo(target + QStringLiteral("/logs/trace.pipe")));
    }
    QVERIFY(TreeFixture::write(staging, kNew));

    // A pipe opened for copying would block here for good.
    QString error;
    QVERIFY2(swapProjectFolder(staging, target, {QStringLiteral("logs")}, backup, &error), qPrintable(error));

    const QFileInfo logs(target + QStringLiteral("/logs"));
    if (special == QLatin1String("link")) {
        // Carried as the link it was, not as a folder holding a copy of what it pointed to.
        QVERIFY(logs.isSymLink());
        // The target stands at the same path as before, so "../shared-logs" still leads to
        // special/shared-logs from there.
        QCOMPARE(QFile::symLinkTarget(logs.filePath()), QFileInfo(realLogs).canonicalFilePath());
        QCOMPARE(TestSupport::readFile(target + QStringLiteral("/logs/run.log")), QByteArray("kept elsewhere\n"));
        // Only the kind of entry is checked: seen from backup/Demo_1 the same relative text would
        // lead to backup/shared-logs, which does not exist.
        QVERIFY(QFileInfo(backup + QStringLiteral("/logs")).isSymLink());
    } else {
        QCOMPARE(TestSupport::readFile(target + QStringLiteral("/logs/run.log")), QByteArray("kept\n"));
        // The pipe is left out of the new tree without failing the swap or losing the regular file
        // next to it, and the log has to say what was skipped.
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/logs/trace.pipe")));
        QVERIFY(LauncherLog::instance().lines().filter(QStringLiteral("trace.pipe: not a regular file")).size() >= 1);
    }
}

// Runs the tests under QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestProjectSwap)
#include "tst_projectswap.moc"
