/*
 * Checks that an Installation is a value that carries its folders and update settings with it, so
 * that code handed one does not look at the environment again. Values are built from the
 * environment or from two given folders, the variables are then changed behind their back, and the
 * answers must stay the same. The later tests follow such a value into its users: AppPaths, which
 * answers for the whole process, and UpdateCheck, which gets it as an argument. The environment
 * and the AppPaths installation are shared by all tests, so variables are cleared around each one
 * and the sandbox's folders are put back after they were replaced.
 */
#include "env/apppaths.h"
#include "env/installation.h"
#include "env/launcherlog.h"
#include "envtestsupport.h"
#include "update/tasks/updatecheck.h"

#include <QDir>
#include <QtTest>

namespace {

// A variable that a test here sets has to be listed, or its value would leak into the tests that
// follow.
const char *const kVariables[] = {"VANTREL_DEV", "VANTREL_UPDATE_ROOTS", "VANTREL_UPDATE_HOST", "VANTREL_UPDATE_CA"};

void clearVariables()
{
    for (const char *name : kVariables)
        qunsetenv(name);
}

} // namespace

class TestInstallation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void environmentReadOnce_data();
    void environmentReadOnce();
    void pathsOfTheValue();
    void appPathsAnswersFromTheValue();
    void checkReadsTheValueNotTheEnvironment();
    void checkLogsThroughItsSink();

private:
    TestSupport::Sandbox m_sandbox;
    // One folder serves the whole run and is not emptied between tests, so the tests work below
    // names of their own such as line4, given and sink-stick.
    QTemporaryDir m_dir;
};

void TestInstallation::initTestCase()
{
    QVERIFY(m_sandbox.isValid());
    QVERIFY(m_dir.isValid());
}

void TestInstallation::init()
{
    // Clearing before a test removes what the calling shell may have set; clearing again in
    // cleanup() also covers a test that stopped at a failed check.
    clearVariables();
}

void TestInstallation::cleanup()
{
    clearVariables();
}

// The dev rows pin down what switches the fallback on: "1" and "true" in capitals do, while "yes",
// "0" and a "1" with a blank before it do not.
void TestInstallation::environmentReadOnce_data()
{
    QTest::addColumn<QString>("dev");   // "-": unset
    QTest::addColumn<QString>("roots"); // '|' stands for the platform's list separator; "-": unset
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("ca");
    QTest::addColumn<bool>("devEnabled");
    QTest::addColumn<QStringList>("expectedRoots");
    QTest::addColumn<QString>("expectedHost");
    QTest::addColumn<QString>("expectedCa");

    QTest::newRow("nothing-set") << "-" << "-" << "-" << "-" << false << QStringList() << "" << "";
    QTest::newRow("dev-1") << "1" << "-" << "-" << "-" << true << QStringList() << "" << "";
    QTest::newRow("dev-true-in-capitals") << "TRUE" << "-" << "-" << "-" << true << QStringList() << "" << "";
    QTest::newRow("dev-yes-is-not-on") << "yes" << "-" << "-" << "-" << false << QStringList() << "" << "";
    QTest::newRow("dev-0-is-not-on") << "0" << "-" << "-" << "-" << false << QStringList() << "" << "";
    QTest::newRow("dev-padded-1-is-not-on") << " 1" << "-" << "-" << "-" << false << QStringList() << "" << "";
    // Split at the separators this gives four parts: a path with blanks around it, blanks only, a
    // second path with a blank before it, and nothing. Trimming and dropping the empty ones leaves
    // two.
    QTest::newRow("roots-trimmed-empty-ones-dropped")
        << "-" << " {dir}/a |  | {dir}/b|" << "-" << "-" << false << QStringList{"{dir}/a", "{dir}/b"} << "" << "";
    QTest::newRow("roots-only-blanks") << "-" << " | " << "-" << "-" << false << QStringList() << "" << "";
    QTest::newRow("host-and-ca-trimmed") << "-" << "-" << "  updates.line4:8443 " << " {dir}/ca.pem\t" << false
                                         << QStringList() << "updates.line4:8443" << "{dir}/ca.pem";
}

// The environment is read when the value is built; later changes reach no one who holds it.
void TestInstallation::environmentReadOnce()
{
    QFETCH(QString, dev);
    QFETCH(QString, roots);
    QFETCH(QString, host);
    QFETCH(QString, ca);
    QFETCH(bool, devEnabled);
    QFETCH(QStringList, expectedRoots);
    QFETCH(QString, expectedHost);
    QFETCH(QString, expectedCa);

    // The separator is replaced before the folder is filled in, so a '|' in the temporary folder's
    // own path would stay as it is. The platform's separator is ';' on Windows and ':' elsewhere.
    const auto expand = [this](QString text) {
        return text.replace(QLatin1Char('|'), QDir::listSeparator()).replace(QStringLiteral("{dir}"), m_dir.path());
    };
    const auto set = [&expand](const char *name, const QString &value) {
        if (value != QLatin1String("-"))
            qputenv(name, expand(value).toUtf8());
    };
    set("VANTREL_DEV", dev);
    set("VANTREL_UPDATE_ROOTS", roots);
    set("VANTREL_UPDATE_HOST", host);
    set("VANTREL_UPDATE_CA", ca);

    const Installation installation = Installation::fromEnvironment(m_dir.filePath(QStringLiteral("bin")));
    QStringList wantedRoots;
    for (const QString &root : expectedRoots)
        wantedRoots << expand(root);

    clearVariables();
    // Setting the opposite is stronger than unsetting: a value that read the variable late would
    // now answer wrongly in the rows where nothing was set, too.
    qputenv("VANTREL_DEV", devEnabled ? "0" : "1");
    qputenv("VANTREL_UPDATE_HOST", "elsewhere");
    QCOMPARE(installation.devFallbackEnabled(), devEnabled);
    QCOMPARE(installation.updateRoots(), wantedRoots);
    QCOMPARE(installation.updateHostOverride(), expectedHost);
    QCOMPARE(installation.updateCaFile(), expand(expectedCa));
    // The host setting is compared just for being empty or not: without an override there must be
    // no server, even though the variable says "elsewhere" at this moment.
    QCOMPARE(UpdateCheck::serverHostSetting(installation).isEmpty(), expectedHost.isEmpty());
}

// The folders come from the value's own application and data folders, whatever the process is.
void TestInstallation::pathsOfTheValue()
{
    const QString bin = m_dir.filePath(QStringLiteral("line4/bin"));
    const QString data = m_dir.filePath(QStringLiteral("data/Vantrel"));
    QVERIFY(QDir().mkpath(bin + QStringLiteral("/plugins")));
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("line4/USER"))));
    Installation installation = Installation::atFolders(bin, data);
    // Giving the folders does not settle the root; it stays empty until findRoot() looks at what
    // is on disk. The folders it should find therefore have to exist before that call.
    QCOMPARE(installation.rootDir(), QString());
    installation.findRoot();

    QCOMPARE(installation.rootDir(), bin);
    QVERIFY(!installation.isRepositoryLayout());
    // USER lies beside bin and not in it: with the root at line4/bin the user folder is
    // line4/USER, and the component root is their common parent line4.
    QCOMPARE(installation.userDir(), m_dir.filePath(QStringLiteral("line4/USER")));
    QCOMPARE(installation.pluginsDir(), bin + QStringLiteral("/plugins"));
    // No config folder was made, so these are paths worked out from the root and not the result of
    // a search.
    QCOMPARE(installation.applicationConfigDir(), bin + QStringLiteral("/config"));
    QCOMPARE(installation.configDir(), bin + QStringLiteral("/config"));
    QCOMPARE(installation.trustedKeyPaths(), QStringList{bin + QStringLiteral("/resources/config/update.pub")});
    QCOMPARE(installation.componentRoot(), m_dir.filePath(QStringLiteral("line4")));
    QCOMPARE(installation.launcherLogPath(), data + QStringLiteral("/launcher.log"));
    QCOMPARE(installation.databasePath(), data + QStringLiteral("/Vantrel.db"));
    // The number becomes part of the file name, so different numbers give different files in the
    // same data folder.
    QCOMPARE(installation.nonceFilePath(42), data + QStringLiteral("/launch_nonce_42.txt"));
    QCOMPARE(installation.updateCacheDir(), data + QStringLiteral("/update/cache"));
    QCOMPARE(installation.updateTempFilePath(QStringLiteral("x")), data + QStringLiteral("/update/temp/x"));
}

// A value made the run's installation is what AppPaths answers from; ensureLayout finds its root
// and prepares its folders, and keeps what the value says of the environment.
void TestInstallation::appPathsAnswersFromTheValue()
{
    // Remembered first, because setInstallation() below replaces what AppPaths answers for the
    // whole process.
    const QString sandboxApp = TestSupport::Sandbox::appDir();
    const QString bin = m_dir.filePath(QStringLiteral("given/bin"));
    const QString data = m_dir.filePath(QStringLiteral("given-data/Vantrel"));
    QVERIFY(QDir().mkpath(bin));
    Installation given = Installation::atFolders(bin, data);
    given.setUpdateRoots({m_dir.filePath(QStringLiteral("stick"))});
    // Set after the roots were given and before ensureLayout(): if that call read the environment
    // again, the comparison of the update roots at the end would fail.
    qputenv("VANTREL_UPDATE_ROOTS", "ignored");
    AppPaths::setInstallation(given);
    AppPaths::ensureLayout();

    QCOMPARE(AppPaths::rootDir(), bin);
    QCOMPARE(AppPaths::dataDir(), data);
    QCOMPARE(AppPaths::launcherLogPath(), data + QStringLiteral("/launcher.log"));
    // The test made bin only. This folder and USER/projects can exist just because ensureLayout()
    // made them under the given value's folders.
    QVERIFY(QFileInfo(data + QStringLiteral("/update/cache")).isDir());
    QVERIFY(QFileInfo(m_dir.filePath(QStringLiteral("given/USER/projects"))).isDir());
    QCOMPARE(AppPaths::installation().updateRoots(), given.updateRoots());

    // Back to the sandbox's installation for the cases after this one.
    AppPaths::setApplicationDir(sandboxApp);
}

// The check looks in the value's update roots; the environment of the moment plays no part.
void TestInstallation::checkReadsTheValueNotTheEnvironment()
{
    const QString named = m_dir.filePath(QStringLiteral("named"));
    const QString other = m_dir.filePath(QStringLiteral("other"));
    // Both places hold a manifest, so the variable would yield a real find if it were consulted.
    // With one file only, its absence from the result would prove nothing.
    for (const QString &root : {named, other})
        QVERIFY(TestSupport::writeFile(root + QStringLiteral("/VantrelrUpdate/manifest.json"), "{}"));
    Installation installation = AppPaths::installation();
    installation.setUpdateRoots({named});
    qputenv("VANTREL_UPDATE_ROOTS", QFile::encodeName(other));

    const QStringList found = UpdateCheck::findOfflineManifests(installation, {});
    QVERIFY(!found.isEmpty());
    // The named root has to come first, but the list is not compared as a whole, so a manifest
    // found elsewhere does not upset the test.
    QCOMPARE(found.first(), QDir::cleanPath(named + QStringLiteral("/VantrelrUpdate/manifest.json")));
    QVERIFY(!found.contains(QDir::cleanPath(other + QStringLiteral("/VantrelrUpdate/manifest.json"))));
}

// What a check has to say goes to the sink it was handed, in order, and nowhere else.
void TestInstallation::checkLogsThroughItsSink()
{
    const QString stick = m_dir.filePath(QStringLiteral("sink-stick"));
    const QString manifest = QDir::cleanPath(stick + QStringLiteral("/VantrelrUpdate/manifest.json"));
    // The file can be read but not parsed, which takes the check through its whole fallback:
    // manifest read, manifest refused, next source tried. The override is emptied below so that
    // the next source has no server to ask and the run ends without a network.
    QVERIFY(TestSupport::writeFile(manifest, "not json"));
    Installation installation = AppPaths::installation();
    installation.setUpdateRoots({stick});
    installation.setUpdateHostOverride(QString());

    QStringList heard;
    // The log belongs to the whole process, so its length is noted and only lines added after this
    // point are searched.
    const int before = LauncherLog::instance().lines().size();
    const UpdateCheckResult result =
        UpdateCheck::run(installation, QString(), QString(), ManifestFreshness(), CancelToken(),
                         [&heard](const QString &line) { heard << line; });

    QCOMPARE(result.outcome, UpdateOutcome::Network);
    // Two lines about the manifest and one about the missing server are the least that can be
    // right; the count also guards the at() calls that follow.
    QVERIFY2(heard.size() >= 3, qPrintable(heard.join(QLatin1Char('\n'))));
    // Compared up to the hash only, which keeps the test free of the digest of the file's content.
    QVERIFY2(heard.at(0).startsWith(QStringLiteral("已读取 U 盘 manifest：%1（file_sha256=").arg(manifest)),
             qPrintable(heard.at(0)));
    QCOMPARE(heard.at(1),
             QStringLiteral("U 盘 manifest 被拒绝，尝试下一个来源：%1 (manifest JSON is invalid)").arg(manifest));
    QVERIFY2(heard.last().contains(QStringLiteral("no update server configured")), qPrintable(heard.last()));
    const QStringList logged = LauncherLog::instance().lines().mid(before);
    for (const QString &line : heard)
        QVERIFY2(logged.filter(line).isEmpty(), qPrintable(line));
}

QTEST_GUILESS_MAIN(TestInstallation)
#include "tst_installation.moc"
