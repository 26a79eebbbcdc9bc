#include "env/apppaths.h"
#include "env/localemanager.h"
#include "env/settingsdatabase.h"
#include "launcher/launcherservice.h"
#include "params/parameterstores.h"
#include "script/keywordcatalog.h"
#include "ui/launcherwindow.h"
#include "update/swapjournal.h"

#include <QApplication>
#include <QEvent>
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
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vantrelr"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vantrel"));

    AppPaths::ensureLayout();
    // Before anything looks at the projects: the database prunes recent projects that are missing,
    // and a project folder is missing while an interrupted update is still to be set right.
    recoverInterruptedUpdate();
    SettingsDatabase::instance().open();
    LocaleManager::instance().setLanguageChangeBroadcast(broadcastLanguageChange);
    LocaleManager::instance().applySavedLocale(QStringLiteral("en"));
    KeywordCatalog::instance().loadFunctionLibrary(AppPaths::functionLibPath());
    createStartupParameterStores();

    LauncherService service;
    service.initialize();

    LauncherWindow window(&service);
    window.show();

    service.start();
    return app.exec();
}
