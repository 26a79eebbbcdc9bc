#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <mutex>

// The launcher log: every line goes to launcher.log in the per-user data folder, and the lines
// of this run are also kept here and announced one by one, so the window shows them without
// reading the file. Memory keeps only the newest kMaxKeptLines; the file keeps everything. Lines may come from any thread; the object itself lives in the main thread,
// so a window connected to it gets each line in its own thread.
class LauncherLog : public QObject
{
    Q_OBJECT

public:
    // A launcher left running for months on a line must not grow without end.
    static constexpr int kMaxKeptLines = 10000;

    static LauncherLog &instance();

    // Appends one stamped line; a file that cannot be opened loses the line on disk only.
    static void append(const QString &message);

    // This run's newest lines as written, stamps and line breaks included.
    QStringList lines() const;
    // How many of this run's lines no longer fit in memory.
    qint64 droppedLines() const;

signals:
    void lineAppended(const QString &line);

private:
    LauncherLog();

    // Recursive: a slot in the writing thread may ask for lines(). A standard mutex, so that
    // ThreadSanitizer sees the hand-over too.
    mutable std::recursive_mutex m_mutex;
    QStringList m_lines;
    qint64 m_dropped = 0;
};
