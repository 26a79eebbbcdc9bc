#include "env/apppaths.h"
#include "env/launcherlog.h"
#include "env/localemanager.h"
#include "base/qtcompat.h"
#include "env/settingsdatabase.h"
#include "launcher/launcherservice.h"
#include "params/parameterstores.h"
#include "script/keywordcatalog.h"
#include "ui/launcherwindow.h"
#include "update/install/swapjournal.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QWidget>

namespace {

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
    QIcon icon;
    for (const int size : {16, 32, 48, 256})
        icon.addFile(QStringLiteral(":/icons/vantrel-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);

    // The installation of this run: the folders, the root and what the environment sets, built once
    // here from what ensureLayout already reads; the controller hands it to the update tasks.
    AppPaths::ensureLayout();
    const Installation installation = AppPaths::installation();
    // Before anything looks at the projects: the database prunes recent projects that are missing,
    // and a project folder is missing while an interrupted update is still to be set right.
    recoverInterruptedUpdate(installation, [](const QString &line) { LauncherLog::append(line); });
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
    LocaleManager::instance().applyStartupLocale(settings.readStartupSettings(), QStringLiteral("en"));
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
    service.initialize();

    LauncherWindow window(&service, &service);
    window.show();

    service.start();
    return app.exec();
}
