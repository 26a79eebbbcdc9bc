/*
 * Runs the installer's folder swap and restore on real folder trees in a temporary directory and
 * compares what is on disk afterwards. A case writes its trees with TreeFixture::write, calls
 * replaceDirectoryWithBackup, swapProjectFolder or restoreDirectoryFromBackup, then checks the
 * resulting tree, the exact error text and which folders are left. A Tree pairs relative paths
 * with contents, and a path ending in a slash is a folder. fresh() gives a test row its own paths,
 * so rows do not meet each other's files. Cases that need a second volume or a read-only folder
 * skip themselves where the machine cannot offer it.
 */
#include "update/install/fileops.h"
#include "update/install/projectswap.h"

#include "readonlyguard.h"
#include "treefixture.h"

#include <QProcess>
#include <QtTest>

using TreeFixture::Tree;

// Qt Test keeps column values in QVariant, so Tree must be a known metatype before addColumn<Tree>
// and QFETCH(Tree, ...) compile.
Q_DECLARE_METATYPE(TreeFixture::Tree)

class TestFileOps : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void replace_data();
    void replace();
    void replaceFailures_data();
    void replaceFailures();
    void replaceAcrossVolumes();
    void replaceTargetNotRemovable_data();
    void replaceTargetNotRemovable();
    void restore_data();
    void restore();
    void restoreAcrossVolumes();
    void restoreTargetNotRemovable();
    void restoreOverlapping_data();
    void restoreOverlapping();

private:
    static void unlockLeftovers(const QString &target, const QString &backup);
    QString fresh(const QString &name);
    // Deleted with its content when the test object goes. A folder that is still read-only by then
    // could not be removed, hence unlockLeftovers().
    QTemporaryDir m_dir;
};

void TestFileOps::initTestCase()
{
    // Sends QStandardPaths locations to test folders, so that code under test which asks for them
    // does not touch the user's own settings or data.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
}

// Builds <temp>/<test function>/<row tag>/<name> and clears what is there. For the row "logs-kept"
// of replace(), fresh("staging") ends in replace/logs-kept/staging. The folder itself is not
// created: a test that needs it to exist has to write a tree into it.
QString TestFileOps::fresh(const QString &name)
{
    // Null in a test without data rows. The tag is then empty and "-" takes its place in the path.
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString test = QString::fromLatin1(QTest::currentTestFunction());
    const QString path = m_dir.filePath(QStringLiteral("%1/%2/%3").arg(test, tag.isEmpty() ? QStringLiteral("-") : tag, name));
    QDir(path).removeRecursively();
    return path;
}

void TestFileOps::replace_data()
{
    QTest::addColumn<Tree>("target");   // empty: no target folder
    QTest::addColumn<Tree>("staging");
    QTest::addColumn<QStringList>("preserved");
    QTest::addColumn<bool>("namedBackup");
    QTest::addColumn<Tree>("oldBackup"); // what a backup folder held before; empty: none
    QTest::addColumn<Tree>("expected");

    // Neither tree lists its folders, because write() creates them from the file paths. read()
    // does report folders, so an expected tree with subfolders must name them, as in "logs/".
    // newTree has none and can serve as the expected tree unchanged.
    const Tree oldTree{{"Demo.yslib", "old"}, {"old-only.ys", "o"}, {"logs/run.log", "history"}, {"logs/2024/a.log", "a"}};
    const Tree newTree{{"Demo.yslib", "new"}, {"new-only.ys", "n"}};
    QTest::newRow("no-target-yet") << Tree() << newTree << QStringList{"logs"} << false << Tree()
                                   << Tree{{"Demo.yslib", "new"}, {"new-only.ys", "n"}};
    // old-only.ys must vanish while the whole logs folder, nested 2024 included, comes over into
    // the new tree.
    QTest::newRow("logs-kept") << oldTree << newTree << QStringList{"logs"} << false << Tree()
                               << Tree{{"Demo.yslib", "new"}, {"new-only.ys", "n"}, {"logs/", ""},
                                       {"logs/run.log", "history"}, {"logs/2024/", ""}, {"logs/2024/a.log", "a"}};
    // The preserved folder is merged file by file: run.log exists on both sides and the old
    // "history" beats "fresh", while other.log exists only in staging and stays.
    QTest::newRow("kept-logs-win-over-staging")
        << oldTree << Tree{{"Demo.yslib", "new"}, {"logs/run.log", "fresh"}, {"logs/other.log", "o"}}
        << QStringList{"logs"} << false << Tree()
        << Tree{{"Demo.yslib", "new"}, {"logs/", ""}, {"logs/run.log", "history"}, {"logs/other.log", "o"},
                {"logs/2024/", ""}, {"logs/2024/a.log", "a"}};
    QTest::newRow("nothing-preserved") << oldTree << newTree << QStringList() << false << Tree() << newTree;
    // A preserved name that the old tree does not have is skipped without an error, also when it
    // is a nested path.
    QTest::newRow("absent-preserved-ignored") << oldTree << newTree << QStringList{"cache", "models/big"} << false
                                              << Tree() << newTree;
    QTest::newRow("named-backup-kept") << oldTree << newTree << QStringList() << true << Tree() << newTree;
    // Entries starting with a dot are easily left out of a directory listing. Here the backup must
    // hold them too, which the last check of replace() compares.
    QTest::newRow("named-backup-holds-hidden-entries")
        << Tree{{"Demo.yslib", "old"}, {".vantrel-installed-version", "1.0.0\n"}, {".cache/x", "c"}} << newTree
        << QStringList() << true << Tree() << newTree;
    // Content left in the backup folder by an earlier run must neither stop the swap nor mix with
    // the new backup.
    QTest::newRow("stale-default-backup-replaced") << oldTree << newTree << QStringList() << false
                                                   << Tree{{"junk.txt", "j"}} << newTree;
    QTest::newRow("stale-named-backup-replaced") << oldTree << newTree << QStringList() << true
                                                 << Tree{{"junk.txt", "j"}} << newTree;
}

void TestFileOps::replace()
{
    QFETCH(Tree, target);
    QFETCH(Tree, staging);
    QFETCH(QStringList, preserved);
    QFETCH(bool, namedBackup);
    QFETCH(Tree, oldBackup);
    QFETCH(Tree, expected);

    const QString stagingDir = fresh(QStringLiteral("staging"));
    const QString targetDir = fresh(QStringLiteral("Demo"));
    const QString defaultBackup = targetDir + QStringLiteral(".apply_backup");
    // This path is derived from the target and does not come from fresh(), so it has to be cleared
    // separately.
    QDir(defaultBackup).removeRecursively();
    const QString backup = namedBackup ? fresh(QStringLiteral("backups/Demo_1")) : defaultBackup;
    QVERIFY(TreeFixture::write(stagingDir, staging));
    if (!target.isEmpty())
        QVERIFY(TreeFixture::write(targetDir, target));
    if (!oldBackup.isEmpty())
        QVERIFY(TreeFixture::write(backup, oldBackup));

    // An empty backup name selects the default, the target path plus ".apply_backup". A row with a
    // named backup passes its own path.
    const Result<void> replaced = replaceDirectoryWithBackup(stagingDir, targetDir, preserved, namedBackup ? backup : QString(), {});
    QVERIFY2(replaced.ok(), qPrintable(replaced.error()));
    QVERIFY(replaced.error().isEmpty());
    QCOMPARE(TreeFixture::read(targetDir), expected);
    // The staging folder is used up by a successful swap, and the default backup lives only as
    // long as the swap runs.
    QVERIFY(!QFileInfo::exists(stagingDir));
    QVERIFY(!QFileInfo::exists(defaultBackup));
    // Rows with a named backup preserve nothing, so the backup must equal the entire old tree.
    // withFolders() adds the folder entries that read() reports and the row leaves out.
    if (namedBackup && !target.isEmpty())
        QCOMPARE(TreeFixture::read(backup), TreeFixture::withFolders(target));
}

void TestFileOps::replaceFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("error"); // %S staging, %T target, %B backup
    QTest::addColumn<QString>("backup"); // empty: the default one

    QTest::newRow("staging-missing") << "no-staging" << "staging directory not found: %S" << "";
    // The test body does not branch on this setup name. The old tree has "logs" as a plain file in
    // every row, and this is the row in which nothing else fails before that is noticed.
    QTest::newRow("preserved-entry-is-file") << "preserved-file" << "source directory not found: %T/logs" << "";
    QTest::newRow("backup-is-target") << "" << "backup directory lies inside the target: %B" << "%T";
    // Resolves to the target itself although "sub" does not exist, so comparing the spelled paths
    // would not catch it. The message still quotes the path as it was given.
    QTest::newRow("backup-is-target-spelled-otherwise") << "" << "backup directory lies inside the target: %B"
                                                        << "%T/./sub/..";
    QTest::newRow("backup-holds-target") << "" << "target lies inside the backup directory: %T" << "%T/..";
    QTest::newRow("backup-inside-target") << "" << "backup directory lies inside the target: %B" << "%T/.backup";
    // Not there yet, named through a link to the target: still inside it.
    QTest::newRow("backup-inside-target-through-link")
        << "link-to-target" << "backup directory lies inside the target: %B" << "%L/.backup";
}

void TestFileOps::replaceFailures()
{
    QFETCH(QString, setup);
    QFETCH(QString, error);
    QFETCH(QString, backup);
    const QString stagingDir = fresh(QStringLiteral("staging"));
    const QString targetDir = fresh(QStringLiteral("Demo"));
    // The backup is expanded first, because the expected error below inserts it for %B and must
    // show the final path.
    backup.replace(QStringLiteral("%T"), targetDir);
    const QString link = fresh(QStringLiteral("alias"));
    backup.replace(QStringLiteral("%L"), link);
    // The rollback must bring back hidden entries as well.
    const Tree oldTree{{"Demo.yslib", "old"}, {"logs", "a file, not a folder"}, {".vantrel-installed-version", "1.0.0\n"}};
    QVERIFY(TreeFixture::write(targetDir, oldTree));
    if (setup != QLatin1String("no-staging"))
        QVERIFY(TreeFixture::write(stagingDir, {{"Demo.yslib", "new"}}));
    if (setup == QLatin1String("link-to-target"))
        QVERIFY(QFile::link(targetDir, link));

    // "logs" is preserved in each row and is a file in the old tree. The overlap rows therefore
    // also show that the backup path is refused before the preserved entries are looked at.
    const Result<void> replaced = replaceDirectoryWithBackup(stagingDir, targetDir, {QStringLiteral("logs")}, backup, {});
    QVERIFY(!replaced.ok());
    QCOMPARE(replaced.error(), QString(error)
                          .replace(QStringLiteral("%S"), stagingDir)
                          .replace(QStringLiteral("%B"), backup)
                          .replace(QStringLiteral("%T"), targetDir));
    // Whatever the reason for the failure, the target must read exactly as before the call.
    QCOMPARE(TreeFixture::read(targetDir), oldTree);
}

void TestFileOps::replaceAcrossVolumes()
{
    auto other = TreeFixture::otherVolumeDir();
    if (!other)
        QSKIP("no second volume to rename across");
    // Taken from the other volume and not from fresh(), which would put it beside the target. A
    // plain rename cannot cross volumes, so the tree has to be copied and the source then removed.
    const QString stagingDir = other->filePath(QStringLiteral("staging"));
    const QString targetDir = fresh(QStringLiteral("Demo"));
    QVERIFY(TreeFixture::write(stagingDir, {{"Demo.yslib", "new"}, {"sub/x.ys", "x"}}));
    QVERIFY(TreeFixture::write(targetDir, {{"Demo.yslib", "old"}, {"logs/run.log", "history"}}));

    const Result<void> replaced = replaceDirectoryWithBackup(stagingDir, targetDir, {QStringLiteral("logs")}, QString(), {});
    QVERIFY2(replaced.ok(), qPrintable(replaced.error()));
    QCOMPARE(TreeFixture::read(targetDir), Tree({{"Demo.yslib", "new"}, {"sub/", ""}, {"sub/x.ys", "x"},
                                                 {"logs/", ""}, {"logs/run.log", "history"}}));
    QVERIFY(!QFileInfo::exists(stagingDir));
}

// A folder in the old tree that cannot be deleted (read-only, a file held open on Windows).
void TestFileOps::replaceTargetNotRemovable_data()
{
    QTest::addColumn<bool>("otherVolume"); // the backup on another volume: the old tree moves next to itself first
    QTest::newRow("one-volume-moves-the-tree-aside") << false;
    QTest::newRow("two-volumes-leaves-the-remains-aside") << true;
}

void TestFileOps::replaceTargetNotRemovable()
{
    QFETCH(bool, otherVolume);
    auto other = TreeFixture::otherVolumeDir();
    if (otherVolume && !other)
        QSKIP("no second volume to rename across");
    const QString stagingDir = fresh(QStringLiteral("staging"));
    const QString targetDir = fresh(QStringLiteral("Demo"));
    const QString backup = otherVolume ? other->filePath(QStringLiteral("backup")) : fresh(QStringLiteral("backup"));
    QVERIFY(TreeFixture::write(stagingDir, {{"Demo.yslib", "new"}}));
    const Tree oldTree{{"Demo.yslib", "old"}, {"locked/", ""}, {"locked/a.txt", "a"}};
    QVERIFY(TreeFixture::write(targetDir, oldTree));
    // Declared outside the block so that the checks run after the guard is gone and the moved
    // folders are unlocked.
    bool replaced = false;
    bool rolledBack = false;
    QString error;
    QStringList heard;
    {
        ReadOnlyGuard guard(targetDir + QStringLiteral("/locked"));
        // Some accounts and file systems let writes through regardless. The case would then prove
        // nothing, so it is skipped.
        if (guard.isWritable())
            QSKIP("cannot make a folder read-only here");
        const Result<void> swapped = swapProjectFolder(stagingDir, targetDir, {}, backup,
                                                       [&heard](const QString &line) { heard << line; }, nullptr,
                                                       &rolledBack);
        replaced = swapped.ok();
        error = swapped.error();
        // The locked folder has moved away from the path the guard was given, so it is unlocked at
        // its new place while that can still be worked out from target and backup.
        unlockLeftovers(targetDir, backup);
    }
    // Nothing is deleted in place: the whole old tree left by one rename, so the update goes on
    // and what could not be deleted of it stays next to the project, with a log line.
    QVERIFY2(replaced, qPrintable(error));
    QCOMPARE(TreeFixture::read(targetDir), Tree({{"Demo.yslib", "new"}}));
    QCOMPARE(TreeFixture::read(backup), oldTree);
    const QStringList remains = QFileInfo(targetDir).dir().entryList({QStringLiteral("Demo.replaced_*")}, QDir::Dirs);
    // On one volume the rename carries the old tree into the backup and nothing stays behind. With
    // two volumes the backup is a copy, and the tree that was moved aside remains as far as it
    // could not be deleted.
    QCOMPARE(remains.size(), otherVolume ? 1 : 0);
    if (otherVolume) {
        const QString aside = QFileInfo(targetDir).dir().filePath(remains.first());
        // Demo.yslib could be deleted from the tree moved aside, so only the locked folder and its
        // file are left.
        QCOMPARE(TreeFixture::read(aside), Tree({{"locked/", ""}, {"locked/a.txt", "a"}}));
        QCOMPARE(heard.filter(QStringLiteral("the previous tree stays in %1: ").arg(aside)).size(), 1);
    }
}

// Clears what ReadOnlyGuard set on a folder that moved: aside next to `target`, or into `backup`.
void TestFileOps::unlockLeftovers(const QString &target, const QString &backup)
{
    const QFileInfo info(target);
    QStringList folders{backup};
    // Folders moved aside are siblings of the target whose names start with its own, such as
    // Demo.replaced_ plus a suffix.
    for (const QFileInfo &aside : info.dir().entryInfoList({info.fileName() + QStringLiteral(".failed_*"),
                                                            info.fileName() + QStringLiteral(".replaced_*")},
                                                           QDir::Dirs | QDir::NoDotAndDotDot))
        folders << aside.filePath();
    for (const QString &folder : qAsConst(folders)) {
        // restoreTargetNotRemovable() passes an empty backup name, and a folder may be absent.
        // Both are passed over.
        if (folder.isEmpty() || !QFileInfo::exists(folder))
            continue;
        // The immutable flag has to go first, since chmod fails on an entry that carries it. Exit
        // codes are ignored because chattr does not exist on every platform.
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-R"), QStringLiteral("-i"), folder});
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+w"), folder});
    }
}

void TestFileOps::restore_data()
{
    QTest::addColumn<bool>("backupExists");
    QTest::addColumn<Tree>("target"); // empty: none
    QTest::addColumn<bool>("ok");

    // The broken target is replaced as a whole: neither its file content nor the empty junk folder
    // may survive.
    QTest::newRow("over-existing-target") << true << Tree{{"Demo.yslib", "broken"}, {"junk/", ""}} << true;
    QTest::newRow("no-target") << true << Tree() << true;
    QTest::newRow("backup-missing") << false << Tree{{"Demo.yslib", "current"}} << false;
}

void TestFileOps::restore()
{
    QFETCH(bool, backupExists);
    QFETCH(Tree, target);
    QFETCH(bool, ok);
    const QString backup = fresh(QStringLiteral("backup"));
    const QString targetDir = fresh(QStringLiteral("Demo"));
    // Lists its folders explicitly, so it can be compared with read() directly.
    const Tree saved{{"Demo.yslib", "saved"}, {"logs/", ""}, {"logs/run.log", "h"}};
    if (backupExists)
        QVERIFY(TreeFixture::write(backup, saved));
    if (!target.isEmpty())
        QVERIFY(TreeFixture::write(targetDir, target));

    const Result<void> restored = restoreDirectoryFromBackup(backup, targetDir, {});
    const QString &error = restored.error();
    QCOMPARE(restored.ok(), ok);
    if (ok) {
        QVERIFY(error.isEmpty());
        QCOMPARE(TreeFixture::read(targetDir), saved);
        // A restore moves the backup and does not copy it, so a second restore from the same
        // folder would fail with "backup directory not found".
        QVERIFY(!QFileInfo::exists(backup));
    } else {
        QCOMPARE(error, QStringLiteral("backup directory not found: %1").arg(backup));
        QCOMPARE(TreeFixture::read(targetDir), target);
    }
}

void TestFileOps::restoreAcrossVolumes()
{
    auto other = TreeFixture::otherVolumeDir();
    if (!other)
        QSKIP("no second volume to rename across");
    // Backup and target are on different volumes, so the restore cannot be a single rename. The
    // backup must still be gone at the end.
    const QString backup = other->filePath(QStringLiteral("backup"));
    const QString targetDir = fresh(QStringLiteral("Demo"));
    const Tree saved{{"Demo.yslib", "saved"}, {"sub/", ""}, {"sub/a.ys", "a"}};
    QVERIFY(TreeFixture::write(backup, saved));
    QVERIFY(TreeFixture::write(targetDir, {{"Demo.yslib", "broken"}}));
    const Result<void> restored = restoreDirectoryFromBackup(backup, targetDir, {});
    QVERIFY2(restored.ok(), qPrintable(restored.error()));
    QCOMPARE(TreeFixture::read(targetDir), saved);
    QVERIFY(!QFileInfo::exists(backup));
}

void TestFileOps::restoreTargetNotRemovable()
{
    const QString backup = fresh(QStringLiteral("backup"));
    const QString targetDir = fresh(QStringLiteral("Demo"));
    const Tree saved{{"Demo.yslib", "saved"}};
    QVERIFY(TreeFixture::write(backup, saved));
    QVERIFY(TreeFixture::write(targetDir, {{"locked/a.txt", "a"}}));
    bool restored = false;
    QString error;
    {
        ReadOnlyGuard guard(targetDir + QStringLiteral("/locked"));
        if (guard.isWritable())
            QSKIP("cannot make a folder read-only here");
        const Result<void> restoring = restoreDirectoryFromBackup(backup, targetDir, {});
        restored = restoring.ok();
        error = restoring.error();
        // No backup to unlock here: it has become the target. Only the folder moved aside next to
        // the target can still be locked.
        unlockLeftovers(targetDir, QString());
    }
    // What could not be deleted was moved aside whole, so the backup could go back in its place.
    QVERIFY2(restored, qPrintable(error));
    QCOMPARE(TreeFixture::read(targetDir), saved);
    QVERIFY(!QFileInfo::exists(backup));
}

// Each row names a backup that shares files with the target. Clearing the target would then
// destroy the very tree to be restored, so the call must refuse before it moves anything.
void TestFileOps::restoreOverlapping_data()
{
    QTest::addColumn<QString>("backup"); // %T target
    QTest::newRow("same-folder") << "%T";
    QTest::newRow("same-folder-trailing-slash") << "%T/";
    QTest::newRow("backup-inside-target") << "%T/logs";
    QTest::newRow("backup-holds-target") << "%T/..";
}

void TestFileOps::restoreOverlapping()
{
    QFETCH(QString, backup);
    const QString targetDir = fresh(QStringLiteral("Demo"));
    backup.replace(QStringLiteral("%T"), targetDir);
    const Tree current{{"Demo.yslib", "current"}, {"logs/", ""}, {"logs/run.log", "h"}};
    QVERIFY(TreeFixture::write(targetDir, current));

    const Result<void> restored = restoreDirectoryFromBackup(backup, targetDir, {});
    QVERIFY(!restored.ok());
    // The message quotes both paths as given, so the trailing slash and the ".." of the rows show
    // up in it.
    QCOMPARE(restored.error(), QStringLiteral("backup directory %1 overlaps target %2").arg(backup, targetDir));
    QCOMPARE(TreeFixture::read(targetDir), current);
}

// The main function sets up a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestFileOps)
#include "tst_fileops.moc"
