#include "update/install/swapjournal.h"

#include "base/check.h"
#include "env/installation.h"
#include "fs/regularfile.h"
#include "fs/textfiles.h"
#include "fs/treecopy.h"
#include "update/install/fileops.h"
#include "update/install/projectswap.h"
#include "update/install/updatelock.h"
#include "update/trust/verifiedcopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Steps after which the backup holds the whole previous tree and the target may be half gone.
bool backupIsWhole(const QString &step)
{
    return step == QLatin1String("backup-ready") || step == QLatin1String("remove-old")
        || step == QLatin1String("copy-in");
}

// The folder a copy into place builds before its rename: a copy to the backup across volumes, the
// copy of the update into the target, and the restore by copy that a failure after remove-old
// makes. No other step leaves one, and a same-volume swap leaves none at all.
QString partialOfStep(const QString &step, const QString &target, const QString &backup)
{
    if (step == QLatin1String("backup-copy"))
        return backup + QStringLiteral(".partial");
    if (step == QLatin1String("remove-old") || step == QLatin1String("copy-in"))
        return target + QStringLiteral(".partial");
    return QString();
}

} // namespace

SwapJournal::SwapJournal(const QString &path, UpdateLogSink log)
    : m_path(path)
    , m_log(std::move(log))
{
}

Result<void> SwapJournal::begin(const QString &target, const QString &backup, const QString &staging,
                                bool removeBackupAfter)
{
    m_target = target;
    m_backup = backup;
    m_staging = staging;
    m_removeBackupAfter = removeBackupAfter;
    m_step = QStringLiteral("begin");
    m_aside.clear();
    m_partials.clear();
    return writeRecord();
}

Result<void> SwapJournal::writeRecord() const
{
    const Result<void> written = Fs::writeTextFile(m_path, record());
    if (written)
        return {};
    return Failure{QStringLiteral("unable to write the swap journal %1: %2").arg(m_path, written.error())};
}

QString SwapJournal::record() const
{
    QJsonObject record{{"target", m_target}, {"backup", m_backup}, {"staging", m_staging},
                       {"removeBackupAfter", m_removeBackupAfter}, {"step", m_step},
                       {"partials", QJsonArray::fromStringList(m_partials)}};
    if (!m_aside.isEmpty())
        record.insert(QStringLiteral("aside"), m_aside);
    return QString::fromUtf8(QJsonDocument(record).toJson());
}

void SwapJournal::step(const char *name)
{
    m_step = QLatin1String(name);
    const QString partial = partialOfStep(m_step, m_target, m_backup);
    if (!partial.isEmpty() && !m_partials.contains(partial))
        m_partials << partial;
    const Result<void> written = Fs::writeTextFile(m_path, record());
    if (!written)
        logLine(m_log, QStringLiteral("unable to note step %1 in the swap journal %2: %3")
                           .arg(m_step, m_path, written.error()));
}

Result<void> SwapJournal::noteAside(const QString &aside)
{
    m_aside = aside;
    return writeRecord();
}

void SwapJournal::finish()
{
    QFile::remove(m_path);
}

QString defaultSwapJournalPath(const QString &dataDir)
{
    return dataDir + QStringLiteral("/update/swap-journal.json");
}

QStringList recoverInterruptedSwap(const QString &journalPath, const QString &tempDir, const UpdateLogSink &log)
{
    QStringList done;
    const auto note = [&done, &log](const QString &line) {
        logLine(log, line);
        done << line;
    };

    // Asked of the opened file; one that is there but cannot be read names no project.
    const Result<QString> journal = Fs::readRegularTextFile(journalPath);
    if (journal || Fs::entryKindAt(journalPath) == Fs::EntryKind::Regular) {
        const QJsonObject record = QJsonDocument::fromJson(journal.valueOr(QString()).toUtf8()).object();
        const QString target = record.value(QStringLiteral("target")).toString();
        const QString backup = record.value(QStringLiteral("backup")).toString();
        const QString staging = record.value(QStringLiteral("staging")).toString();
        const QString step = record.value(QStringLiteral("step")).toString();
        const bool removeBackupAfter = record.value(QStringLiteral("removeBackupAfter")).toBool();
        const QString aside = record.value(QStringLiteral("aside")).toString();
        // Only what the swap made is removed: a folder of that name may be the operator's own.
        QStringList partials;
        if (record.contains(QStringLiteral("partials"))) {
            for (const QJsonValue &value : record.value(QStringLiteral("partials")).toArray()) {
                if (value.isString() && (value.toString() == target + QStringLiteral(".partial")
                                         || value.toString() == backup + QStringLiteral(".partial")))
                    partials << value.toString();
            }
        } else if (!partialOfStep(step, target, backup).isEmpty()) {
            partials << partialOfStep(step, target, backup); // a journal of an earlier version
        }
        bool settled = true;
        // The old tree moved next to the target as a whole while its backup was copied.
        bool asideBack = false;
        if (!target.isEmpty() && !aside.isEmpty() && Fs::existsAt(aside)) {
            if (!Fs::existsAt(target) && QDir().rename(aside, target)) {
                asideBack = true;
                (void)Fs::removeDirectoryIfExists(backup);
            } else if (Fs::existsAt(target) && (step == QLatin1String("move-in") || step == QLatin1String("remove-aside")
                                            || step == QLatin1String("done"))) {
                // The updated tree is in place; the old one is whole in the backup.
                const Result<void> left = Fs::removeDirectoryIfExists(aside);
                if (!left)
                    note(QStringLiteral("the previous tree stays in %1: %2").arg(aside, left.error()));
            }
        }

        if (asideBack) {
            note(QStringLiteral("interrupted update of %1: moved the previous project back into place").arg(target));
        } else if (target.isEmpty() || backup.isEmpty()) {
            note(QStringLiteral("interrupted update: the swap journal %1 names no project; removed").arg(journalPath));
        } else if (step == QLatin1String("move-in") && Fs::existsAt(target)) {
            // The move-in is one rename: a target that is there is the whole updated tree.
            note(QStringLiteral("interrupted update of %1: the updated project was already in place").arg(target));
            if (removeBackupAfter)
                (void)Fs::removeDirectoryIfExists(backup);
        } else if (step == QLatin1String("move-in") && Fs::existsAt(staging)) {
            if (QDir().rename(staging, target)) {
                note(QStringLiteral("interrupted update of %1: moved the updated project into place").arg(target));
                if (removeBackupAfter)
                    (void)Fs::removeDirectoryIfExists(backup);
            } else {
                settled = false;
            }
        } else if (!backupIsWhole(step) && step != QLatin1String("move-in") && step != QLatin1String("done")
                   && step != QLatin1String("remove-aside") && Fs::existsAt(target)) {
            // Before the backup was whole the target was never touched (the move aside is one rename).
            note(QStringLiteral("interrupted update of %1: the previous project was still in place").arg(target));
        } else if (!Fs::existsAt(target) && !Fs::existsAt(backup)) {
            // Nothing was installed before this update, and nothing of it arrived.
            note(QStringLiteral("interrupted update of %1: no project was there before; nothing to restore")
                     .arg(target));
        } else if ((step == QLatin1String("done") || step == QLatin1String("remove-aside")) && Fs::existsAt(target)) {
            note(QStringLiteral("interrupted update of %1: the updated project was already in place").arg(target));
        } else {
            settled = false;
        }

        if (!settled) {
            const Result<void> restored = restoreDirectoryFromBackup(backup, target, log);
            if (restored) {
                note(QStringLiteral("interrupted update of %1: restored the previous project from the backup %2")
                         .arg(target, backup));
                settled = true;
            } else {
                note(QStringLiteral("interrupted update of %1: could not restore the previous project (%2); "
                                    "the complete backup is in %3")
                         .arg(target, restored.error(), backup));
            }
        }
        for (const QString &partial : partials)
            (void)Fs::removeDirectoryIfExists(partial);
        // Kept when nothing could be settled, so that the next start tries again.
        if (settled)
            QFile::remove(journalPath);
    }

    // Whatever an apply was extracting or had staged is of no use any more.
    const QFileInfoList leftovers = QDir(tempDir).entryInfoList({QStringLiteral("apply_*")},
                                                               QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &folder : leftovers) {
        if (Fs::removeDirectoryIfExists(folder.absoluteFilePath()))
            note(QStringLiteral("removed a staging folder left by an interrupted update: %1")
                     .arg(folder.absoluteFilePath()));
    }
    return done;
}

QStringList recoverInterruptedUpdate(const Installation &installation, const UpdateLogSink &log)
{
    const QString dataDir = installation.dataDir();
    // The folders below would be looked for at the root of the drive.
    VANTREL_CHECK(!dataDir.isEmpty(), return {});
    // A journal, staging folder or package copy of a launcher still running is its work, not a leftover.
    UpdateLock lock(UpdateLock::defaultPath(dataDir), log);
    if (!lock.tryLock() && lock.heldByOther()) {
        const QString line = QStringLiteral("an update of another launcher is running (lock %1); "
                                            "its update files were left alone")
                                 .arg(lock.path());
        logLine(log, line);
        return {line};
    }
    QStringList done =
        recoverInterruptedSwap(defaultSwapJournalPath(dataDir), installation.updateTempFilePath(QString()), log);
    // An apply drops its private copy of the project package when it ends; one still here belongs
    // to an apply that was killed, and would keep a whole package's size for good.
    const QFileInfoList copies = QDir(verifiedCopyFolder(dataDir)).entryInfoList({QStringLiteral("project_*.zip")},
                                                                          QDir::Files | QDir::Hidden);
    for (const QFileInfo &copy : copies) {
        if (!QFile::remove(copy.absoluteFilePath()))
            continue;
        const QString line = QStringLiteral("removed a package copy left by an interrupted update: %1")
                                 .arg(copy.absoluteFilePath());
        logLine(log, line);
        done << line;
    }

    // Installers started in an earlier run have had their time; their copies would stay for good.
    done << removeSetupCopies(dataDir, log);
    return done;
}
