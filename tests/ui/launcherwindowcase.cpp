/*
 * Builds the installation that window tests run against and resets it between them. initTestCase()
 * works once, in an order that matters: the message filter, the sandbox, then the folders,
 * settings, projects and catalogue that need it. init() puts back what a test may have changed,
 * and makeService() gives a test its own controller on top of that shared ground.
 */
#include "launcherwindowcase.h"

#include "env/apppaths.h"
#include "env/localemanager.h"
#include "env/settingsdatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

// The offscreen platform warns about every size-hint change; that noise hides real warnings.
QtMessageHandler g_defaultHandler = nullptr;

// The whole text is compared, so a message that merely contains this sentence still reaches the
// earlier handler. That handler is what qInstallMessageHandler() returned in initTestCase().
void dropPlatformNoise(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    g_defaultHandler(type, context, message);
}

} // namespace

const QString LauncherWindowCase::kBuiltInLicenceZh = QStringLiteral(
    "本软件的使用受本安装所附许可协议的约束。\n"
    "使用本软件即表示您同意该许可协议的全部条款。\n"
    "许可协议全文位于应用程序目录下的 config/license.txt。\n"
    "如未找到该文件，请向软件供应商索取许可协议。");
const QString LauncherWindowCase::kBuiltInLicenceEn = QStringLiteral(
    "Use of this software is subject to the licence agreement supplied with this installation.\n"
    "By using this software you agree to all terms of that licence agreement.\n"
    "The full licence agreement is in config/license.txt under the application folder.\n"
    "If that file is missing, ask your software supplier for the licence agreement.");

QString LauncherWindowCase::licencePath()
{
    return TestSupport::Sandbox::appDir() + QStringLiteral("/config/license.txt");
}

QString LauncherWindowCase::installedCatalogue()
{
    return TestSupport::Sandbox::appDir() + QStringLiteral("/translations/vantrel_en.qm");
}

void LauncherWindowCase::initTestCase()
{
    g_defaultHandler = qInstallMessageHandler(dropPlatformNoise);
    m_sandbox = std::make_unique<TestSupport::Sandbox>();
    QVERIFY(m_sandbox->isValid());
    // No offline update folder is ever found, so no offer interferes with the launch flow.
    qputenv("VANTREL_UPDATE_ROOTS", QFile::encodeName(m_noUpdates.path()));
    AppPaths::ensureLayout();
    QVERIFY(SettingsDatabase::instance().open());
    // Without the seeded demo the controller starts with no project at all.
    QVERIFY(QDir(AppPaths::projectsDir() + QStringLiteral("/demo")).removeRecursively());
    m_project = TestSupport::writeValidProject(AppPaths::projectsDir() + QStringLiteral("/lineA/lineA.yslib"));
    m_other = TestSupport::writeValidProject(AppPaths::projectsDir() + QStringLiteral("/lineB/lineB.yslib"));

    const QString built = qEnvironmentVariable("VANTREL_TEST_BIN_DIR") + QStringLiteral("/translations/vantrel_en.qm");
    QVERIFY2(QFileInfo::exists(built), qPrintable(built));
    // QFile::copy() does not overwrite: a catalogue left from an earlier run would make it return
    // false and fail the set-up.
    QFile::remove(installedCatalogue());
    QDir().mkpath(QFileInfo(installedCatalogue()).absolutePath());
    QVERIFY(QFile::copy(built, installedCatalogue()));
}

void LauncherWindowCase::init()
{
    // QtTest calls this before each data row as well as each plain test, so rows do not see one
    // another's log, licence or locale.
    QFile::remove(AppPaths::launcherLogPath());
    QFile::remove(licencePath());
    TestSupport::removeFakeTargets();
    TestSupport::writeCorePlugin(true);
    qputenv("FAKE_TARGET_END", "0");
    LocaleManager::instance().setLocale(QStringLiteral("zh_CN"));
}

void LauncherWindowCase::cleanupTestCase()
{
    TestSupport::removeFakeTargets();
    QFile::remove(licencePath());
    QFile::remove(installedCatalogue());
}

std::unique_ptr<LauncherService> LauncherWindowCase::makeService(const QString &project)
{
    auto service = std::make_unique<LauncherService>();
    service->initialize();
    // An empty path leaves the service with what initialize() gave it. The demo project was
    // removed in initTestCase(), so that is how a test gets a controller without a project.
    if (!project.isEmpty())
        service->setProjectPath(project);
    return service;
}
