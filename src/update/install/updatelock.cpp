#include "update/install/updatelock.h"

#include "base/check.h"
#include "fs/regularfile.h"
#include "fs/textfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

namespace {

// QLockFile reads a lock it finds to learn whether its holder is alive: a pipe there would block
// that read for good, and a folder would pass for a lock that is held forever. A link is refused
// too, wherever it points.
bool isRegularOrAbsent(const QString &path)
{
    return Fs::entryKindAt(path, false) != Fs::EntryKind::Other;
}

const qint64 kLockFileMaxBytes = 4096;

// The names QLockFile may have written for this machine: Qt takes the environment's computer name
// on Windows and the host name elsewhere. Host names ignore letter case. Newer lock files also
// carry the machine's unique id (fourth line), which outlives a renamed host.
bool isThisMachine(const QString &lockPath, const QString &hostname)
{
    const QString names[] = {QSysInfo::machineHostName(), qEnvironmentVariable("COMPUTERNAME")};
    for (const QString &name : names) {
        if (!name.isEmpty() && name.compare(hostname, Qt::CaseInsensitive) == 0)
            return true;
    }
    const Result<QString> text = Fs::readRegularTextFile(lockPath, kLockFileMaxBytes);
    if (!text)
        return true;
    const QStringList lines = text->split(QLatin1Char('\n'));
    const QByteArray machineId = QSysInfo::machineUniqueId();
    return !machineId.isEmpty() && lines.value(3).trimmed().toLatin1() == machineId;
}

} // namespace

UpdateLock::UpdateLock(const QString &path, UpdateLogSink log)
    : m_path(path)
    , m_log(std::move(log))
    , m_lock(path)
{
    // An apply may run for long; only a holder that is gone makes the lock stale, never its age.
    m_lock.setStaleLockTime(0);
}

bool UpdateLock::tryLock()
{
    m_heldByOther = false;
    m_notRegular.clear();
    // defaultPath has reported a missing data folder already.
    if (m_path.isEmpty())
        return false;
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
    if (m_heldByOther && takeOverForeignLock())
        m_heldByOther = false;
    return !m_heldByOther && m_lock.isLocked();
}

bool UpdateLock::takeOverForeignLock()
{
    // The data folder belongs to one user on one machine: a lock written on another host (a moved
    // disk, a cloned image) has no holder here, but QLockFile cannot ask that host and keeps it.
    qint64 pid = 0;
    QString hostname;
    QString application;
    if (!m_lock.getLockInfo(&pid, &hostname, &application) || hostname.isEmpty() || isThisMachine(m_path, hostname))
        return false;
    if (!m_lock.removeStaleLockFile() || !m_lock.tryLock(0))
        return false;
    logLine(m_log, QStringLiteral("update lock %1 was written on another machine (%2, process %3): "
                                  "taken over as stale")
                       .arg(m_path, hostname, QString::number(pid)));
    return true;
}

QString UpdateLock::refusal() const
{
    if (m_heldByOther)
        return QStringLiteral("Another launcher is updating from this data folder; try again when it has finished.");
    if (!m_notRegular.isEmpty())
        return QStringLiteral("unable to create the update lock %1: not a regular file").arg(m_notRegular);
    return QStringLiteral("unable to create the update lock %1").arg(m_path);
}

QString UpdateLock::defaultPath(const QString &dataDir)
{
    // Without a data folder the lock would land at the root of the drive; an empty path takes no lock.
    VANTREL_CHECK(!dataDir.isEmpty(), return QString());
    return dataDir + QStringLiteral("/update/update.lock");
}
