#include "env/launcherlog.h"

#include "env/apppaths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMutexLocker>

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
    const QString line = QStringLiteral("%1 %2\n")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                  message);
    const QByteArray bytes = line.toUtf8();

    LauncherLog &log = instance();
    {
        // One lock for the whole process: workers and the GUI thread share the file, and the
        // lines kept here stay in the order they reached it.
        QMutexLocker locker(&log.m_mutex);
        QFile file(AppPaths::launcherLogPath());
        if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            file.write(bytes);
        log.m_lines << line;
        emit log.lineAppended(line);
    }
}

QStringList LauncherLog::lines() const
{
    QMutexLocker locker(&m_mutex);
    return m_lines;
}
