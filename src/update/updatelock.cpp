#include "update/updatelock.h"

#include "env/apppaths.h"

#include <QDir>
#include <QFileInfo>

namespace {

// QLockFile reads a lock it finds to learn whether its holder is alive: a pipe there would block
// that read for good, and a folder would pass for a lock that is held forever.
bool isRegularOrAbsent(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return false;
    return !info.exists() || info.isFile();
}

} // namespace

UpdateLock::UpdateLock(const QString &path)
    : m_path(path)
    , m_lock(path)
{
    // An apply may run for long; only a holder that is gone makes the lock stale, never its age.
    m_lock.setStaleLockTime(0);
}

bool UpdateLock::tryLock()
{
    m_heldByOther = false;
    m_notRegular.clear();
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // A stale lock is taken over under a second lock beside it, which is read the same way.
    for (const QString &path : {m_path, m_path + QStringLiteral(".rmlock")}) {
        if (!isRegularOrAbsent(path)) {
            m_notRegular = path;
            return false;
        }
    }
    if (m_lock.tryLock(0))
        return true;
    m_heldByOther = m_lock.error() == QLockFile::LockFailedError;
    return false;
}

QString UpdateLock::refusal() const
{
    if (m_heldByOther)
        return QStringLiteral("Another launcher is updating from this data folder; try again when it has finished.");
    if (!m_notRegular.isEmpty())
        return QStringLiteral("unable to create the update lock %1: not a regular file").arg(m_notRegular);
    return QStringLiteral("unable to create the update lock %1").arg(m_path);
}

QString UpdateLock::defaultPath()
{
    return AppPaths::dataDir() + QStringLiteral("/update/update.lock");
}
