#pragma once

#include <QRecursiveMutex>
#include <QObject>
#include <QString>
#include <QStringList>

// The launcher log: every line goes to launcher.log in the per-user data folder, and the lines
// of this run are also kept here and announced one by one, so the window shows them without
// reading the file. Lines may come from any thread; the object itself lives in the main thread,
// so a window connected to it gets each line in its own thread.
class LauncherLog : public QObject
{
    Q_OBJECT

public:
    static LauncherLog &instance();

    // Appends one stamped line; a file that cannot be opened loses the line on disk only.
    static void append(const QString &message);

    // This run's lines as written, stamps and line breaks included.
    QStringList lines() const;

signals:
    void lineAppended(const QString &line);

private:
    LauncherLog();

    mutable QRecursiveMutex m_mutex; // a slot in the writing thread may ask for lines()
    QStringList m_lines;
};
