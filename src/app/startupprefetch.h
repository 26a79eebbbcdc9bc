#pragma once

#include <QFuture>
#include <QImage>
#include <QStringList>
#include <QVector>

// What the start needs before its window and can get on pool threads while the GUI thread prepares
// the folders: the list of the system's fonts, the session bus (on X11, for Qt's accessibility
// bridge), the settings database's driver plug-in, loaded, and the images of the window icon and of
// the flags, decoded.
class StartupPrefetch
{
public:
    // Starts at once; needs the application object.
    explicit StartupPrefetch(const QStringList &iconFiles);
    // Waits for what is still running.
    ~StartupPrefetch();

    // Waits until the driver is loaded (or known to be missing).
    void waitForDatabaseDriver();
    // The decoded icon images, in the order of the files; waits for them.
    QVector<QImage> iconImages();

private:
    QFuture<void> m_sessionBus;
    QFuture<void> m_fonts;
    QFuture<void> m_driver;
    QFuture<QVector<QImage>> m_icon;
    QFuture<void> m_flags;
};
