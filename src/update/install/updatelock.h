#pragma once

#include "update/tasks/updatelogsink.h"

#include <QLockFile>
#include <QString>

// The one owner of the data folder's update work. Project apply and component setup hold it for
// their whole run and the start-up recovery only tries it: what looks interrupted may be the swap
// of another launcher that shares this data folder. A lock left by a process that died is stale and
// taken over, and so is one written on another machine. Anything but a regular file where the lock
// belongs is refused, never read.
class UpdateLock
{
public:
    // A foreign lock taken over is said on `log`.
    UpdateLock(const QString &path, UpdateLogSink log);

    // False when another live process holds the lock, or it cannot be created (heldByOther() tells).
    bool tryLock();
    bool heldByOther() const { return m_heldByOther; }
    // Why tryLock() failed, as the update tasks report it.
    QString refusal() const;
    QString path() const { return m_path; }

    // The lock of the data folder `dataDir`.
    static QString defaultPath(const QString &dataDir);

private:
    bool takeOverForeignLock();

    QString m_path;
    UpdateLogSink m_log;
    QLockFile m_lock;
    bool m_heldByOther = false;
    QString m_notRegular; // the path in the way when it is no regular file
};
