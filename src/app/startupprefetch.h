#pragma once

#include <QFuture>
#include <QImage>
#include <QStringList>
#include <QVector>

// What the start needs before its window and can get on pool threads while the GUI thread prepares
// the folders: the images of the window icon and of the flags, decoded, the settings database's
// driver plug-in, loaded, the list of the system's fonts and the session bus (on X11, for Qt's
// accessibility bridge). A part the GUI thread waits for before a pool thread has taken it up (a
// pool of few threads, all busy) is done by the GUI thread itself, as QFuture does.
class StartupPrefetch
{
public:
    // Starts at once, in the order the start needs the parts; needs the application object.
    explicit StartupPrefetch(const QStringList &iconFiles);
    // Waits for what is still running.
    ~StartupPrefetch();

    // The decoded icon images, in the order of the files; waits for them.
    QVector<QImage> iconImages();
    // Waits until the driver is loaded (or known to be missing).
    void waitForDatabaseDriver();

private:
    QFuture<QVector<QImage>> m_icon;
    QFuture<void> m_driver;
    QFuture<void> m_fonts;
    QFuture<void> m_sessionBus;
    QFuture<void> m_flags;
};
