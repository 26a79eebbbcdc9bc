/*
 * Checks how LocaleManager turns a stored language name into the language shown, the name written
 * back and the warnings given. Each test or row starts with a new settings file, and a copy of the
 * built English catalogue is put into the sandbox or taken away as needed. The same rows run
 * through two entries, one that reads the setting itself and one that is handed the settings read
 * at the start, and both end in checkStoredChoice(). LocaleManager and SettingsDatabase are single
 * instances that outlive a test, so the language left by one test is still set when the next
 * begins.
 */
#include "env/apppaths.h"
#include "env/localemanager.h"
#include "env/settingsdatabase.h"
#include "envtestsupport.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <functional>

namespace {

// Kept in a static because Qt takes a plain function as its message handler, which cannot carry a
// list of its own.
QStringList &capturedWarnings()
{
    static QStringList warnings;
    return warnings;
}

void captureWarning(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        capturedWarnings() << message;
}

// The place where the tests install or remove a catalogue. The built one is only copied from, so
// the build's own file is never touched.
QString installedCatalogue()
{
    return TestSupport::Sandbox::appDir() + QStringLiteral("/translations/vantrel_en.qm");
}

QString builtCatalogue()
{
    return qEnvironmentVariable("VANTREL_TEST_BIN_DIR") + QStringLiteral("/translations/vantrel_en.qm");
}

// Without a matching translation translate() returns the source text, so the Chinese sentence
// shows that no English catalogue is in force.
QString sampleText()
{
    return QCoreApplication::translate("LauncherService", "未选择 yslib 项目。");
}

// Compared with whole warnings and not with parts of them, so it has to stay the same, letter for
// letter, as the text LocaleManager logs.
const char kFallbackWarning[] = "Failed to load English translation; falling back to Chinese source strings.";

} // namespace

class TestLocaleManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void appliesStoredChoice_data();
    void appliesStoredChoice();
    void appliesStartupSettings_data();
    void appliesStartupSettings();
    void toggleSwitchesStoresAndBroadcasts();
    void unavailableDatabaseStillSwitches();

private:
    void setCatalogueInstalled(bool installed);
    // Applies the stored choice through `apply` and checks the outcome against the current row.
    void checkStoredChoice(const std::function<void()> &apply);

    std::unique_ptr<TestSupport::Sandbox> m_sandbox;
};

void TestLocaleManager::initTestCase()
{
    m_sandbox = std::make_unique<TestSupport::Sandbox>();
    QVERIFY(m_sandbox->isValid());
    QVERIFY2(QFileInfo::exists(builtCatalogue()), qPrintable(builtCatalogue()));
    AppPaths::ensureLayout();
    // Only the catalogue beside the executable may decide these tests.
    for (const QString &candidate : LocaleManager::translationCandidates().mid(1)) {
        // The first candidate is left out above, as the tests put it there themselves. A catalogue
        // at a later place would load in the rows that expect none, and a skip in initTestCase()
        // skips the whole class.
        if (QFileInfo::exists(candidate))
            QSKIP(qPrintable(QStringLiteral("a catalogue exists at %1").arg(candidate)));
    }
}

void TestLocaleManager::init()
{
    // Closed first: Windows does not delete a file that is open, and the rows would share it.
    QSqlDatabase::database(SettingsDatabase::connectionName(), false).close();
    QSqlDatabase::removeDatabase(SettingsDatabase::connectionName());
    QFile::remove(AppPaths::databasePath());
    QVERIFY(!QFileInfo::exists(AppPaths::databasePath()));
    QVERIFY(SettingsDatabase::instance().open());
    capturedWarnings().clear();
}

void TestLocaleManager::cleanupTestCase()
{
    setCatalogueInstalled(false);
}

void TestLocaleManager::setCatalogueInstalled(bool installed)
{
    // Removed in either case: QFile::copy does not overwrite, so a copy left by the row before
    // would make the next one fail.
    QFile::remove(installedCatalogue());
    if (installed) {
        QDir().mkpath(QFileInfo(installedCatalogue()).absolutePath());
        QVERIFY(QFile::copy(builtCatalogue(), installedCatalogue()));
    }
}

// Each test passes "en" as its default, which decides the rows with nothing stored. A write is
// expected wherever the name in effect differs from the stored one: "en_US" is stored again as
// "en", and "fr" as "zh_CN". Only a missing catalogue brings the warning; an unknown name falls
// back silently.
void TestLocaleManager::appliesStoredChoice_data()
{
    QTest::addColumn<QString>("stored"); // empty: nothing stored
    QTest::addColumn<bool>("catalogue");
    QTest::addColumn<QString>("expectedLocale");
    QTest::addColumn<bool>("expectFallbackWarning");
    QTest::addColumn<bool>("expectWrite"); // a later start that keeps the stored name writes nothing

    QTest::newRow("first-start-with-catalogue") << "" << true << "en" << false << true;
    QTest::newRow("first-start-without-catalogue") << "" << false << "zh_CN" << true << true;
    QTest::newRow("stored-en_US-loads-english") << "en_US" << true << "en" << false << true;
    QTest::newRow("stored-fr-gives-chinese-quietly") << "fr" << true << "zh_CN" << false << true;
    QTest::newRow("stored-zh_CN") << "zh_CN" << true << "zh_CN" << false << false;
    QTest::newRow("stored-en") << "en" << true << "en" << false << false;
    // The stored choice itself is replaced here: the file says "zh_CN" afterwards, because the
    // language in effect is what gets stored.
    QTest::newRow("stored-en-catalogue-missing") << "en" << false << "zh_CN" << true << true;
    QTest::newRow("stored-EN-is-case-sensitive") << "EN" << true << "zh_CN" << false << true;
}

void TestLocaleManager::appliesStoredChoice()
{
    checkStoredChoice([] { LocaleManager::instance().applySavedLocale(QStringLiteral("en")); });
}

// The start hands over what it has read; the outcome, and what is written, must be the same.
void TestLocaleManager::appliesStartupSettings_data()
{
    appliesStoredChoice_data();
}

void TestLocaleManager::appliesStartupSettings()
{
    checkStoredChoice([] {
        const StartupSettings settings = SettingsDatabase::instance().readStartupSettings();
        QCOMPARE(settings.status, StartupSettings::Status::Read);
        LocaleManager::instance().applyStartupLocale(settings, QStringLiteral("en"));
    });
}

void TestLocaleManager::checkStoredChoice(const std::function<void()> &apply)
{
    QFETCH(QString, stored);
    QFETCH(bool, catalogue);
    QFETCH(QString, expectedLocale);
    QFETCH(bool, expectFallbackWarning);
    QFETCH(bool, expectWrite);

    setCatalogueInstalled(catalogue);
    if (!stored.isEmpty())
        SettingsDatabase::instance().setValue(QStringLiteral("ui/locale"), stored);

    // total_changes() counts rows changed through one connection since it was opened, so the query
    // must use SettingsDatabase's own connection. Rewriting a row with the same value counts too,
    // which comparing the stored text would miss.
    const auto changes = [] {
        QSqlQuery query(QSqlDatabase::database(SettingsDatabase::connectionName()));
        return query.exec(QStringLiteral("SELECT total_changes()")) && query.next() ? query.value(0).toInt() : -1;
    };
    // Taken after the row's own setValue(), so that preparing the test does not count as a write.
    const int changesBefore = changes();
    const QtMessageHandler previous = qInstallMessageHandler(captureWarning);
    apply();
    // Put back before the first check, because a failing check returns from here and would leave
    // the capturing handler in place.
    qInstallMessageHandler(previous);
    // Two failed queries would both give -1 and look like "nothing written", so a failure is ruled
    // out first.
    QVERIFY(changesBefore >= 0);
    QCOMPARE(changes() > changesBefore, expectWrite);

    LocaleManager &locale = LocaleManager::instance();
    QCOMPARE(locale.currentLocale(), expectedLocale);
    QCOMPARE(locale.isEnglish(), expectedLocale == QLatin1String("en"));
    QCOMPARE(SettingsDatabase::instance().value(QStringLiteral("ui/locale"), QString()), expectedLocale);
    QCOMPARE(sampleText(), expectedLocale == QLatin1String("en") ? QStringLiteral("No yslib project selected.")
                                                                 : QStringLiteral("未选择 yslib 项目。"));
    QCOMPARE(capturedWarnings().contains(QLatin1String(kFallbackWarning)), expectFallbackWarning);
    if (expectFallbackWarning) {
        const bool listed = std::any_of(capturedWarnings().cbegin(), capturedWarnings().cend(), [](const QString &w) {
            return w.startsWith(QLatin1String("English translation not found. Checked:")) && w.contains(installedCatalogue());
        });
        QVERIFY2(listed, qPrintable(capturedWarnings().join(QLatin1Char('\n'))));
    }
}

void TestLocaleManager::toggleSwitchesStoresAndBroadcasts()
{
    setCatalogueInstalled(true);
    LocaleManager &locale = LocaleManager::instance();
    int broadcasts = 0;
    locale.setLanguageChangeBroadcast([&broadcasts] { ++broadcasts; });
    locale.setLocale(QStringLiteral("zh_CN"));
    // Whether the call above broadcasts may depend on the language the previous test left, so
    // counting starts once the language is known.
    broadcasts = 0;

    locale.toggleLocale();
    QCOMPARE(locale.currentLocale(), QStringLiteral("en"));
    QCOMPARE(sampleText(), QStringLiteral("No yslib project selected."));
    QCOMPARE(SettingsDatabase::instance().value(QStringLiteral("ui/locale"), QString()), QStringLiteral("en"));
    QCOMPARE(broadcasts, 1);

    locale.toggleLocale();
    QCOMPARE(locale.currentLocale(), QStringLiteral("zh_CN"));
    QCOMPARE(sampleText(), QStringLiteral("未选择 yslib 项目。"));
    QCOMPARE(SettingsDatabase::instance().value(QStringLiteral("ui/locale"), QString()), QStringLiteral("zh_CN"));
    QCOMPARE(broadcasts, 2);

    // The callback refers to a local counter, while the manager lives on. It has to be taken out
    // before this function returns.
    locale.setLanguageChangeBroadcast(nullptr);
}

void TestLocaleManager::unavailableDatabaseStillSwitches()
{
    setCatalogueInstalled(true);
    QSqlDatabase::database(SettingsDatabase::connectionName(), false).close();
    // With the connection gone nothing can be read or stored. The default must still take effect,
    // and the toggle must go by the language in use and not by the file. The next init() opens the
    // database again.
    QSqlDatabase::removeDatabase(SettingsDatabase::connectionName());

    LocaleManager::instance().applySavedLocale(QStringLiteral("en"));
    QCOMPARE(LocaleManager::instance().currentLocale(), QStringLiteral("en"));
    QCOMPARE(sampleText(), QStringLiteral("No yslib project selected."));
    LocaleManager::instance().toggleLocale();
    QCOMPARE(LocaleManager::instance().currentLocale(), QStringLiteral("zh_CN"));
}

QTEST_GUILESS_MAIN(TestLocaleManager)
#include "tst_localemanager.moc"
