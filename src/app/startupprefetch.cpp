#include "app/startupprefetch.h"

#include "ui/flagicons.h"
#include "ui/pngicon.h"

#include <QFontDatabase>
#include <QSqlDatabase>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#ifdef VANTREL_SESSION_BUS
#include <QDBusConnection>
#endif

namespace {

const char kDriver[] = "QSQLITE";
const char kWarmUpConnection[] = "vantrel-driver-warm-up";

// Loading the driver's plug-in and the SQLite library is most of the cost of opening the database;
// a connection made and dropped here leaves both loaded for the real one. It opens no file.
void loadDatabaseDriver()
{
    const QString driver = QString::fromLatin1(kDriver);
    // Without the driver the real open says so; a warning from here would only repeat it.
    if (!QSqlDatabase::isDriverAvailable(driver))
        return;
    const QString name = QString::fromLatin1(kWarmUpConnection);
    QSqlDatabase::addDatabase(driver, name);
    QSqlDatabase::removeDatabase(name);
}

// The first text the window lays out would list every font of the system first; the list is one
// for the whole process and may be made on any thread.
void listFonts()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QFontDatabase::families();
#else
    QFontDatabase().families();
#endif
}

// Qt's accessibility bridge connects to the session bus when the window announces its first widget,
// and the GUI thread waits for that (with no bus, for a failed attempt to start one). Asked here
// first, the connection is made, or known to be missing, by then.
void connectSessionBus()
{
#ifdef VANTREL_SESSION_BUS
    QDBusConnection::sessionBus();
#endif
}

} // namespace

StartupPrefetch::StartupPrefetch(const QStringList &iconFiles)
    : m_icon(QtConcurrent::run([iconFiles] { return PngIcon::readImages(iconFiles); }))
    , m_driver(QtConcurrent::run(loadDatabaseDriver))
    , m_fonts(QtConcurrent::run(listFonts))
    , m_sessionBus(QtConcurrent::run(connectSessionBus))
    // Which flag the window shows is not known yet: both are decoded.
    , m_flags(QtConcurrent::run([] { PngIcon::preload(FlagIcons::files()); }))
{
}

StartupPrefetch::~StartupPrefetch()
{
    m_icon.waitForFinished();
    m_driver.waitForFinished();
    m_fonts.waitForFinished();
    m_sessionBus.waitForFinished();
    m_flags.waitForFinished();
}

QVector<QImage> StartupPrefetch::iconImages()
{
    return m_icon.result();
}

void StartupPrefetch::waitForDatabaseDriver()
{
    m_driver.waitForFinished();
}
