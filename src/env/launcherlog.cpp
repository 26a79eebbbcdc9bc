#include "env/launcherlog.h"

#include "env/apppaths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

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
    QFile file(AppPaths::launcherLogPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        file.write(line.toUtf8());
    log.m_lines << line;
    emit log.lineAppended(line);
}

QStringList LauncherLog::lines() const
{
    const std::lock_guard<std::recursive_mutex> locker(m_mutex);
    return m_lines;
}
