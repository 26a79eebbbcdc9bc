#pragma once

#include <QLockFile>
#include <QString>

// The one owner of the data folder's update work. Project apply holds it for its whole run and the
// start-up recovery only tries it: what looks interrupted may be the swap of another launcher that
// shares this data folder. A lock left by a process that died is stale and taken over.
class UpdateLock
{
public:
    explicit UpdateLock(const QString &path = defaultPath());

    // False when another live process holds the lock, or it cannot be created (heldByOther() tells).
    bool tryLock();
    bool heldByOther() const { return m_heldByOther; }
    QString path() const { return m_path; }

    static QString defaultPath();

private:
    QString m_path;
    QLockFile m_lock;
    bool m_heldByOther = false;
};
