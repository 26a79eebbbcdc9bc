#include "update/updatelock.h"

#include "env/apppaths.h"

#include <QDir>
#include <QFileInfo>

UpdateLock::UpdateLock(const QString &path)
    : m_path(path)
    , m_lock(path)
{
    // An apply may run for long; only a holder that is gone makes the lock stale, never its age.
    m_lock.setStaleLockTime(0);
}

bool UpdateLock::tryLock()
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (m_lock.tryLock(0))
        return true;
    m_heldByOther = m_lock.error() == QLockFile::LockFailedError;
    return false;
}

QString UpdateLock::defaultPath()
{
    return AppPaths::dataDir() + QStringLiteral("/update/update.lock");
}
