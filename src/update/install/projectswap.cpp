#include "update/install/projectswap.h"

#include "fs/pathrules.h"
#include "fs/treecopy.h"
#include "update/install/fileops.h"
#include "update/install/projectswapmove.h"
#include "update/install/swapjournal.h"
#include "update/tasks/updatestephook.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QThread>

namespace {

// A scanner that opened a file for a moment lets go within a fraction of a second.
const int kMoveAttempts = 5;
const unsigned long kMoveRetryDelayMs = 100;

// `destination` only ever appears complete: the copy is made under a sibling name and renamed.
Result<void> copyIntoPlace(const QString &source, const QString &destination, const UpdateLogSink &log)
{
    const QString partial = destination + QStringLiteral(".partial");
    const Result<void> cleared = Fs::removeDirectoryIfExists(partial);
    if (!cleared)
        return cleared;
    const Result<void> copied = copyTreeExactly(source, partial, log);
    if (!copied) {
        (void)Fs::removeDirectoryIfExists(partial);
        return copied;
    }
    if (!QDir().rename(partial, destination)) {
        (void)Fs::removeDirectoryIfExists(partial);
        return Failure{QStringLiteral("unable to create directory: %1").arg(destination)};
    }
    return {};
}

// Every entry of a tree with what it is: kind, size or link text.
QMap<QString, QString> treeListing(const QString &root)
{
    QMap<QString, QString> listing;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        QString what;
        if (entry.isSymLink())
            what = QStringLiteral("link ") + Fs::linkTextOf(entry.filePath());
        else if (entry.isDir())
            what = QStringLiteral("folder");
        else if (entry.isFile())
            what = QStringLiteral("file %1").arg(entry.size());
        else
            continue; // special files are not copied
        listing.insert(base.relativeFilePath(entry.filePath()), what);
    }
    return listing;
}

// A name next to `target` that nothing uses yet: on the same volume, so the move there is a rename.
QString asideName(const QString &target, const QString &what)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    QString name = target + QLatin1Char('.') + what + QLatin1Char('_') + stamp;
    for (int n = 2; Fs::existsAt(name); ++n)
        name = target + QStringLiteral(".%1_%2_%3").arg(what, stamp).arg(n);
    return name;
}

// The rename of a whole tree, tried again for a moment while something holds a file in it.
bool moveTree(const QString &from, const QString &to, FolderRenameFailure *failure)
{
    for (int attempt = 1;; ++attempt) {
        if (renameFolder(from, to, failure))
            return true;
        if (!failure->inUse || attempt >= kMoveAttempts)
            return false;
        QThread::msleep(kMoveRetryDelayMs);
    }
}

// Why a tree could not leave its place: the entry another program holds, when it can be found.
QString refusalMessage(const QString &tree, const FolderRenameFailure &failure, const UpdateLogSink &log)
{
    if (!failure.inUse)
        return QStringLiteral("unable to move the project aside: %1 (%2)").arg(tree, failure.text);
    QString held = findEntryHeldOpen(tree);
    if (held.isEmpty())
        held = tree;
    const QStringList programs = programsHolding(held);
    if (!programs.isEmpty())
        logLine(log, QStringLiteral("%1 is held open by %2").arg(held, programs.join(QStringLiteral(", "))));
    return QStringLiteral("a file in the project is in use: %1").arg(held);
}

// A project file picked from a folder that also holds the launcher's data would otherwise have that
// folder moved into its own subfolder, copied into itself or deleted with the backup in it.
Result<void> checkSeparate(const QString &staging, const QString &target, const QString &backup)
{
    if (PathRules::resolvesWithin(staging, target))
        return Failure{QStringLiteral("staging directory lies inside the target: %1").arg(staging)};
    if (PathRules::resolvesWithin(backup, target))
        return Failure{QStringLiteral("backup directory lies inside the target: %1").arg(backup)};
    if (PathRules::resolvesWithin(target, staging))
        return Failure{QStringLiteral("target lies inside the staging directory: %1").arg(target)};
    if (PathRules::resolvesWithin(target, backup))
        return Failure{QStringLiteral("target lies inside the backup directory: %1").arg(target)};
    return {};
}

// The preserved folders of the old tree go into the new one; a link is carried as the link.
Result<void> carryPreserved(const QString &target, const QString &staging, const QStringList &preserved,
                           const UpdateLogSink &log)
{
    for (const QString &relative : preserved) {
        const QString kept = target + QLatin1Char('/') + relative;
        const QString into = staging + QLatin1Char('/') + relative;
        if (!Fs::existsAt(kept))
            continue;
        if (QFileInfo(kept).isSymLink()) {
            const Result<void> cleared = Fs::removeDirectoryIfExists(into);
            if (!cleared)
                return cleared;
            QDir().mkpath(QFileInfo(into).absolutePath());
            if (!QFile::link(Fs::linkTextOf(kept), into))
                return Failure{QStringLiteral("unable to copy file: %1").arg(kept)};
            continue;
        }
        const Result<void> copied = copyDirectoryRecursive(kept, into, log);
        if (!copied)
            return copied;
    }
    return {};
}

} // namespace

Result<void> restoreDirectoryFromBackup(const QString &backupDir, const QString &target, const UpdateLogSink &log)
{
    if (!QFileInfo(backupDir).isDir())
        return Failure{QStringLiteral("backup directory not found: %1").arg(backupDir)};
    if (PathRules::resolvesWithin(backupDir, target) || PathRules::resolvesWithin(target, backupDir))
        return Failure{QStringLiteral("backup directory %1 overlaps target %2").arg(backupDir, target)};

    // What is left of the target is moved aside whole, never deleted in place: a tree with a
    // file held open would lose the rest and keep that file, and the backup could not go back.
    QString aside;
    if (Fs::existsAt(target)) {
        aside = asideName(target, QStringLiteral("failed"));
        FolderRenameFailure refused;
        if (!moveTree(target, aside, &refused))
            return Failure{refusalMessage(target, refused, log)};
    }
    const auto putAsideBack = [&]() {
        if (!aside.isEmpty() && !Fs::existsAt(target))
            renameFolder(aside, target);
    };

    if (!renameFolder(backupDir, target)) {
        const QMap<QString, QString> expected = treeListing(backupDir);
        const Result<void> copied = copyIntoPlace(backupDir, target, log);
        if (!copied) {
            putAsideBack();
            return copied;
        }
        if (treeListing(target) != expected) {
            (void)Fs::removeDirectoryIfExists(target);
            putAsideBack();
            return Failure{QStringLiteral("the restored tree differs from the backup %1").arg(backupDir)};
        }
        (void)Fs::removeDirectoryIfExists(backupDir);
    }

    if (!aside.isEmpty()) {
        const Result<void> removed = Fs::removeDirectoryIfExists(aside);
        if (!removed)
            logLine(log, QStringLiteral("the remains of the replaced tree stay in %1: %2").arg(aside, removed.error()));
    }
    return {};
}

Result<void> swapProjectFolder(const QString &staging, const QString &target, const QStringList &preserved,
                               const QString &backupDir, const UpdateLogSink &log, SwapJournal *journal,
                               bool *rolledBack)
{
    const auto setRolledBack = [rolledBack](bool value) {
        if (rolledBack)
            *rolledBack = value;
    };
    setRolledBack(true);
    if (!Fs::existsAt(staging))
        return Failure{QStringLiteral("staging directory not found: %1").arg(staging)};

    const bool defaultBackup = backupDir.trimmed().isEmpty();
    const QString backup = defaultBackup ? target + QStringLiteral(".apply_backup") : backupDir;
    const Result<void> separate = checkSeparate(staging, target, backup);
    if (!separate)
        return separate;
    const bool hadTarget = Fs::existsAt(target);
    if (journal) {
        const Result<void> begun = journal->begin(target, backup, staging, defaultBackup);
        if (!begun)
            return begun;
    }
    // The journal learns of a step before it is taken, so a kill inside it finds it recorded.
    const auto step = [journal](const char *name) {
        if (journal)
            journal->step(name);
        updateStep(name);
    };
    const auto endJournal = [journal]() {
        if (journal)
            journal->finish();
    };

    // Where the old tree went: renamed into the backup, or renamed next to the target (whole,
    // on the same volume) while the backup is copied from it on another volume.
    bool inBackup = false;
    QString aside;
    // After the old tree has moved, a failure puts it back; only a verified return is a rollback.
    const auto rollBack = [&](const QString &why) -> Result<void> {
        bool restored = true;
        if (!aside.isEmpty()) {
            restored = !Fs::existsAt(target) && renameFolder(aside, target);
            if (restored)
                (void)Fs::removeDirectoryIfExists(backup);
        } else if (inBackup) {
            restored = restoreDirectoryFromBackup(backup, target, log).ok();
        }
        setRolledBack(restored);
        if (restored)
            endJournal();
        else if (!aside.isEmpty())
            return Failure{QStringLiteral("%1; the previous project is whole in %2").arg(why, aside)};
        return Failure{why};
    };

    if (hadTarget) {
        // Carried over while the installed tree is still whole; a failure here has touched nothing.
        step("preserve");
        const Result<void> carried = carryPreserved(target, staging, preserved, log);
        if (!carried) {
            endJournal();
            return carried;
        }

        if (Fs::existsAt(backup) && !Fs::removeDirectoryIfExists(backup)) {
            endJournal();
            return Failure{QStringLiteral("unable to remove directory: %1").arg(backup)};
        }
        QDir().mkpath(QFileInfo(backup).absolutePath());

        // Nothing of the old tree is deleted, or left half in place, before the whole of it has
        // moved by one rename: into the backup, or next to itself when the backup is on another
        // volume. A rename refused (Windows refuses it while any file inside is open) stops the
        // swap with the installed tree as it was.
        step("move-aside");
        FolderRenameFailure direct;
        if (moveTree(target, backup, &direct)) {
            inBackup = true;
        } else {
            aside = asideName(target, QStringLiteral("replaced"));
            if (journal) {
                const Result<void> noted = journal->noteAside(aside);
                if (!noted) {
                    endJournal();
                    return noted;
                }
            }
            // Refused as in use, the tree would be refused next to itself too.
            FolderRenameFailure refused = direct;
            if (direct.inUse || !moveTree(target, aside, &refused)) {
                aside.clear();
                endJournal();
                return Failure{refusalMessage(target, refused, log)};
            }
            step("backup-copy");
            const Result<void> copied = copyIntoPlace(aside, backup, log);
            if (!copied)
                return rollBack(copied.error());
        }
        step("backup-ready");
    }

    step("move-in");
    if (!renameFolder(staging, target)) {
        step("copy-in");
        const Result<void> copied = copyIntoPlace(staging, target, log);
        if (!copied)
            return rollBack(copied.error());
        (void)Fs::removeDirectoryIfExists(staging);
    }

    if (!aside.isEmpty()) {
        // The old tree is whole in the backup; what cannot be deleted of its first place stays.
        step("remove-aside");
        const Result<void> removed = Fs::removeDirectoryIfExists(aside);
        if (!removed)
            logLine(log, QStringLiteral("the previous tree stays in %1: %2").arg(aside, removed.error()));
    }
    if (defaultBackup)
        (void)Fs::removeDirectoryIfExists(backup);
    step("done");
    endJournal();
    return {};
}

Result<void> replaceDirectoryWithBackup(const QString &staging, const QString &target, const QStringList &preserved,
                                        const QString &backupDir, const UpdateLogSink &log)
{
    return swapProjectFolder(staging, target, preserved, backupDir, log);
}
