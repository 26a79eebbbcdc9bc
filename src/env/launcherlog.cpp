#include "env/launcherlog.h"

#include "base/check.h"

#include "env/apppaths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Opens the log for one line. Only a regular file is written: a pipe put in its place would
// block the open, and with it every thread that logs.
bool openForAppend(QFile *file)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(AppPaths::launcherLogPath()).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)
        || !file->open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
#else
    file->setFileName(AppPaths::launcherLogPath());
    return file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text) && !file->isSequential();
#endif
}

// A failed check of ours is worth a line in the log the operator sends us.
const bool kChecksLogged = (Check::setListener(&LauncherLog::append), true);

} // namespace

LauncherLog::LauncherLog()
{
    // The first line may come from a worker; the object must still belong to the main thread.
    if (QCoreApplication *app = QCoreApplication::instance())
        moveToThread(app->thread());
}

LauncherLog &LauncherLog::instance()
{
    static LauncherLog log;
    return log;
}

void LauncherLog::append(const QString &message)
{
    LauncherLog &log = instance();
    // One lock for the whole process: workers and the GUI thread share the file, the lines kept
    // here stay in the order they reached it, and the stamps too (the C library's time zone
    // state is read under it).
    const std::lock_guard<std::recursive_mutex> locker(log.m_mutex);
    const QString line = QStringLiteral("%1 %2\n")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                  message);
    QFile file;
    if (openForAppend(&file))
        file.write(line.toUtf8());
    log.m_lines << line;
    if (log.m_lines.size() > kMaxKeptLines) {
        log.m_lines.removeFirst();
        ++log.m_dropped;
    }
    emit log.lineAppended(line);
}

QStringList LauncherLog::lines() const
{
    const std::lock_guard<std::recursive_mutex> locker(m_mutex);
    return m_lines;
}

qint64 LauncherLog::droppedLines() const
{
    const std::lock_guard<std::recursive_mutex> locker(m_mutex);
    return m_dropped;
}
