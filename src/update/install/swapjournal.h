#pragma once

#include "base/result.h"
#include "update/tasks/updatelogsink.h"

#include <QString>
#include <QStringList>

class Installation;

// The record on disk of a project-folder swap in progress: the three folders and the last step
// begun. It is written before the installed project is touched and removed when the swap has
// ended, so one found at start-up means the process died in the middle of a swap.
class SwapJournal
{
public:
    // A step that cannot be noted is said on `log`.
    SwapJournal(const QString &path, UpdateLogSink log);

    QString path() const { return m_path; }

    // Written before anything is moved; a swap that cannot record itself does not start.
    Result<void> begin(const QString &target, const QString &backup, const QString &staging, bool removeBackupAfter);
    // Notes the step now begun, and the partial copy it (or a rollback from it) may leave; a failed
    // note is logged, the swap goes on.
    void step(const char *name);
    // Notes where the old tree is about to move next to the target, before it moves there; a
    // start after a kill would not find it otherwise, so the tree does not move when this fails.
    Result<void> noteAside(const QString &aside);
    void finish();

private:
    QString record() const;
    Result<void> writeRecord() const;

    QString m_path;
    UpdateLogSink m_log;
    QString m_target;
    QString m_backup;
    QString m_staging;
    QString m_aside;
    QString m_step = QStringLiteral("begin");
    bool m_removeBackupAfter = false;
    QStringList m_partials; // the half-made copies the swap may have left, named as it goes
};

// Where the launcher keeps its swap journal in the data folder `dataDir`.
QString defaultSwapJournalPath(const QString &dataDir);

// Start-up, before a project is chosen: an interrupted swap recorded in `journalPath` is brought
// to a whole project (the previous tree put back, or the updated one when it was already whole),
// and staging folders left in `tempDir` are removed. Every action goes to `log` and is returned as
// one line each.
QStringList recoverInterruptedSwap(const QString &journalPath, const QString &tempDir, const UpdateLogSink &log);

// The same with the folders of `installation`, and the package and installer copies it left.
QStringList recoverInterruptedUpdate(const Installation &installation, const UpdateLogSink &log);
