#include "app/startupprefetch.h"
#include "env/apppaths.h"
#include "env/launcherlog.h"
#include "env/localemanager.h"
#include "base/qtcompat.h"
#include "env/settingsdatabase.h"
#include "launcher/launcherservice.h"
#include "params/parameterstores.h"
#include "script/keywordcatalog.h"
#include "ui/launcherwindow.h"
#include "ui/pngicon.h"
#include "update/install/swapjournal.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QStringList>
#include <QVector>
#include <QWidget>

namespace {

// The window icon's drawings; the first kTitleBarIconCount are the ones a title bar picks from.
const int kIconSizes[] = {16, 32, 48, 256};
const int kTitleBarIconCount = 3;

void broadcastLanguageChange()
{
    const auto widgets = QApplication::allWidgets();
    for (QWidget *widget : widgets) {
        QEvent event(QEvent::LanguageChange);
        QCoreApplication::sendEvent(widget, &event);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QtCompat::applyQt6WindowDefaults();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vantrelr"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vantrel"));
    // Every window of the launcher shows its own icon, in the sizes the title bar and task bar use.
    QStringList iconFiles;
    for (const int size : kIconSizes)
        iconFiles << QStringLiteral(":/icons/vantrel-%1.png").arg(size);
    StartupPrefetch prefetch(iconFiles);

    // The installation of this run: the folders, the root and what the environment sets, built once
    // here from what ensureLayout already reads; the controller hands it to the update tasks.
    AppPaths::ensureLayout();
    const Installation installation = AppPaths::installation();
    // Before anything looks at the projects: the database prunes recent projects that are missing,
    // and a project folder is missing while an interrupted update is still to be set right.
    recoverInterruptedUpdate(installation, [](const QString &line) { LauncherLog::append(line); });
    const QVector<QImage> iconImages = prefetch.iconImages();
    // The first frame's title bar shows one of the small drawings; the large one, for the task
    // switcher, would cost the first map its conversion and the transfer of 256 KiB to the display.
    QApplication::setWindowIcon(PngIcon::fromImages(iconImages.mid(0, kTitleBarIconCount)));
    prefetch.waitForDatabaseDriver();
    // Neither failure stops the launcher; the log says what it runs without. A lock of another
    // program is no such failure: the controller waits for the file and says what it read.
    QString error;
    SettingsDatabase &settings = SettingsDatabase::instance();
    const Result<void> opened = settings.open();
    if (!opened && !settings.metLockSinceOpen()) {
        LauncherLog::append(QStringLiteral("Settings database %1 not opened: %2. Settings keep their defaults.")
                                .arg(installation.databasePath(), opened.error()));
    }
    LocaleManager::instance().setLanguageChangeBroadcast(broadcastLanguageChange);
    const StartupSettings startup = settings.readStartupSettings();
    LocaleManager::instance().applyStartupLocale(startup, QStringLiteral("en"));
    const QString functionLib = installation.functionLibPath();
    if (!KeywordCatalog::instance().loadFunctionLibrary(functionLib, &error)) {
        LauncherLog::append(QStringLiteral("Function library %1 not loaded: %2. The built-in keyword lists are used.")
                                .arg(functionLib, error));
    }
    createStartupParameterStores();

    LauncherService service;
    // Only a launcher without a screen, as the suite runs it, may count down for less.
    service.setCountdownSeconds(LaunchCountdown::lengthFor(qEnvironmentVariable("VANTREL_TEST_COUNTDOWN_SECONDS"),
                                                           QGuiApplication::platformName()));
    service.initialize(startup);

    LauncherWindow window(&service, &service);
    window.show();
    QApplication::setWindowIcon(PngIcon::fromImages(iconImages));

    service.start();
    return app.exec();
}
