/*
 * Checks where the installation layout puts its folders and what it leaves untouched on a later
 * start. The layout depends on the folder of the running executable, so most tests build a
 * temporary tree, run a copy of the probe in it through runProbe and compare the JSON it prints
 * with the folders on disk. The tests for copying, the developer variable and the derived paths
 * call AppPaths in this process instead. Those rely on the sandbox made by initTestCase, which has
 * to exist before AppPaths is first used here.
 */
#include "env/apppaths.h"
#include "envtestsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Copies the probe to `binDir` inside a tree and runs it there with its own data folder.
QJsonObject runProbe(const QString &binDir, const QString &dataHome)
{
    QDir().mkpath(binDir);
    const QString copy = binDir + QStringLiteral("/probe");
    // A copy already in place is run again, which lets demoSeededOnce start the same installation
    // three times.
    if (!QFileInfo::exists(copy)) {
        // An empty object stands for every failure here: copy, start, timeout, exit code or
        // unreadable JSON. Callers that test isEmpty() tell a broken probe from a wrong path.
        if (!QFile::copy(QStringLiteral(VANTREL_PATHS_PROBE), copy))
            return QJsonObject();
        QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner);
    }
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // XDG_DATA_HOME decides the data folder on Linux. HOME is moved too, so that a path derived
    // from the home folder also stays inside the tree.
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("HOME"), dataHome);
    probe.setProcessEnvironment(env);
    probe.start(copy, QStringList());
    // A probe that cannot start makes waitForFinished() return false as well. One still running
    // after 30 seconds is killed when `probe` is destroyed.
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return QJsonObject();
    return QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
}

void makeFolder(const QString &path)
{
    QDir().mkpath(path);
}

} // namespace

class TestAppPaths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rootSearch_data();
    void rootSearch();
    void userFolderChoice_data();
    void userFolderChoice();
    void layoutCreatesDataFolders();
    void demoSeededOnce();
    void copyKeepsExistingFiles();
    void devFallbackVariable_data();
    void devFallbackVariable();
    void derivedPaths();

private:
    // Owns the temporary home, which is deleted with it, so it is kept for the whole run and not
    // for one test.
    std::unique_ptr<TestSupport::Sandbox> m_sandbox;
};

void TestAppPaths::initTestCase()
{
    m_sandbox = std::make_unique<TestSupport::Sandbox>();
    QVERIFY(m_sandbox->isValid());
}

// Each row puts one marker at the tree root and the executable some folders below. A trailing
// slash in `marker` asks for a folder, otherwise a file is written.
void TestAppPaths::rootSearch_data()
{
    QTest::addColumn<QString>("marker");  // created inside the tree root
    QTest::addColumn<QString>("binPath"); // where the executable lives, below the tree root
    QTest::addColumn<bool>("foundAtTreeRoot");
    QTest::addColumn<bool>("repositoryLayout");

    QTest::newRow("vantrel-pro-three-up") << "Vantrel.pro" << "a/b/c" << true << true;
    QTest::newRow("vantrel-pro-five-up") << "Vantrel.pro" << "a/b/c/d/e" << true << true;
    // The search reaches five folders above the executable: from a/b/c/d/e the root is the fifth
    // parent and is found, from a/b/c/d/e/f it is the sixth and is not. The executable's own
    // folder then serves as root.
    QTest::newRow("vantrel-pro-six-up-not-found") << "Vantrel.pro" << "a/b/c/d/e/f" << false << false;
    QTest::newRow("vantrel-pro-folder-counts") << "Vantrel.pro/" << "a/b" << true << true;
    // A src folder is enough to find the root but does not make it a repository layout; that takes
    // Vantrel.pro.
    QTest::newRow("src-folder-two-up") << "src/" << "a/b" << true << false;
    QTest::newRow("src-file-does-not-count") << "src" << "a" << false << false;
    // With an empty path the executable lies in the tree root itself, so the search has to look
    // there before going up.
    QTest::newRow("src-beside-executable") << "src/" << "" << true << false;
}

void TestAppPaths::rootSearch()
{
    QFETCH(QString, marker);
    QFETCH(QString, binPath);
    QFETCH(bool, foundAtTreeRoot);
    QFETCH(bool, repositoryLayout);

    QTemporaryDir tree;
    // One level below the temporary folder, so that the probe's data folder can lie beside the
    // tree and not in it.
    const QString root = tree.path() + QStringLiteral("/root");
    const QString markerPath = root + QLatin1Char('/') + marker;
    if (marker.endsWith(QLatin1Char('/')))
        makeFolder(markerPath);
    else
        QVERIFY(TestSupport::writeFile(markerPath, "marker"));
    // For an empty binPath this turns "root/" into "root", the form in which the probe reports its
    // folder; the comparison below is by text.
    const QString bin = QDir::cleanPath(root + QLatin1Char('/') + binPath);

    const QJsonObject result = runProbe(bin, tree.path() + QStringLiteral("/data"));
    // Without this, a failed probe would pass for "no repository layout", since a missing value
    // reads as false.
    QVERIFY(!result.isEmpty());
    QCOMPARE(result.value(QStringLiteral("rootDir")).toString(), foundAtTreeRoot ? root : bin);
    QCOMPARE(result.value(QStringLiteral("isRepositoryLayout")).toBool(), repositoryLayout);
}

void TestAppPaths::userFolderChoice_data()
{
    QTest::addColumn<bool>("userBesideInstallation");
    QTest::addColumn<bool>("repositoryExamples");
    QTest::addColumn<QString>("expectedUserDir"); // relative to the tree root

    // An existing USER beside the installation's bin folder comes first, even in a repository.
    // Without it, a repository uses USER at the tree root, and a plain installation gets a new one
    // in inst.
    QTest::newRow("user-beside-installation-wins-in-repository") << true << true << "inst/USER";
    QTest::newRow("user-beside-installation") << true << false << "inst/USER";
    QTest::newRow("repository-without-user") << false << true << "USER";
    QTest::newRow("installation-without-user-is-created") << false << false << "inst/USER";
}

void TestAppPaths::userFolderChoice()
{
    QFETCH(bool, userBesideInstallation);
    QFETCH(bool, repositoryExamples);
    QFETCH(QString, expectedUserDir);

    QTemporaryDir tree;
    const QString root = tree.path();
    // Makes the tree the root for inst/bin, two folders down, in every row. What varies is whether
    // examples/projects is there to mark a repository.
    makeFolder(root + QStringLiteral("/src"));
    if (repositoryExamples)
        makeFolder(root + QStringLiteral("/examples/projects"));
    if (userBesideInstallation)
        makeFolder(root + QStringLiteral("/inst/USER"));

    const QJsonObject result = runProbe(root + QStringLiteral("/inst/bin"), root + QStringLiteral("/data"));
    const QString expected = root + QLatin1Char('/') + expectedUserDir;
    QCOMPARE(result.value(QStringLiteral("userDir")).toString(), expected);
    QCOMPARE(result.value(QStringLiteral("projectsDir")).toString(), expected + QStringLiteral("/projects"));
    // In the last two rows no USER folder existed before, so these checks also show that the probe
    // created it.
    QVERIFY(QFileInfo(expected + QStringLiteral("/projects")).isDir());
    QVERIFY(QFileInfo(expected + QStringLiteral("/config")).isDir());
}

void TestAppPaths::layoutCreatesDataFolders()
{
    QTemporaryDir tree;
    const QString data = tree.path() + QStringLiteral("/data");
    // The tree holds no marker, so the plug-in check below compares with the root the probe
    // reports and not with a fixed path.
    const QJsonObject result = runProbe(tree.path() + QStringLiteral("/inst/bin"), data);
    QCOMPARE(result.value(QStringLiteral("dataDir")).toString(), data + QStringLiteral("/Vantrel"));
    for (const char *folder : {"dumps", "update/temp", "update/backup", "update/cache"})
        QVERIFY2(QFileInfo(data + QStringLiteral("/Vantrel/") + QLatin1String(folder)).isDir(), folder);
    // No plug-in folder beside the executable: the one at the root is made.
    QCOMPARE(result.value(QStringLiteral("pluginsDir")).toString(),
             result.value(QStringLiteral("rootDir")).toString() + QStringLiteral("/plugins"));
    QVERIFY(QFileInfo(result.value(QStringLiteral("pluginsDir")).toString()).isDir());
}

// Three starts of one installation: the first copies the demo, the second finds it edited, the
// third finds it deleted.
void TestAppPaths::demoSeededOnce()
{
    QTemporaryDir tree;
    const QString root = tree.path();
    makeFolder(root + QStringLiteral("/src"));
    const QString source = root + QStringLiteral("/examples/projects/demo");
    QVERIFY(TestSupport::writeFile(source + QStringLiteral("/demo.yslib"), "{\"original\":true}"));
    QVERIFY(TestSupport::writeFile(source + QStringLiteral("/scripts/main.ys"), "original script"));
    // USER beside the installation takes precedence, so the demo is expected there although the
    // tree also has examples/projects.
    makeFolder(root + QStringLiteral("/inst/USER"));
    const QString bin = root + QStringLiteral("/inst/bin");
    const QString data = root + QStringLiteral("/data");
    const QString demo = root + QStringLiteral("/inst/USER/projects/demo");
    // Lies beside the demo folder and not in it, so it survives the deletion of the demo and can
    // still tell a later start that seeding was done.
    const QString marker = root + QStringLiteral("/inst/USER/projects/.demo_seed_done");

    QVERIFY(!runProbe(bin, data).isEmpty());
    QCOMPARE(TestSupport::readFile(demo + QStringLiteral("/demo.yslib")), QByteArray("{\"original\":true}"));
    QCOMPARE(TestSupport::readFile(demo + QStringLiteral("/scripts/main.ys")), QByteArray("original script"));
    QCOMPARE(TestSupport::readFile(marker), QByteArray("1"));

    // The operator edits the demo and removes a script: a second start leaves both alone.
    QVERIFY(TestSupport::writeFile(demo + QStringLiteral("/demo.yslib"), "{\"edited\":true}"));
    QVERIFY(QFile::remove(demo + QStringLiteral("/scripts/main.ys")));
    QVERIFY(!runProbe(bin, data).isEmpty());
    QCOMPARE(TestSupport::readFile(demo + QStringLiteral("/demo.yslib")), QByteArray("{\"edited\":true}"));
    QVERIFY(!QFileInfo::exists(demo + QStringLiteral("/scripts/main.ys")));

    // A deleted demo does not come back.
    QVERIFY(QDir(demo).removeRecursively());
    QVERIFY(!runProbe(bin, data).isEmpty());
    QVERIFY(!QFileInfo::exists(demo));
}

// The copy fills gaps: a.txt keeps the target's text, b.txt arrives with its two missing parent
// folders, and the dot file is left out.
void TestAppPaths::copyKeepsExistingFiles()
{
    QTemporaryDir tree;
    const QString source = tree.path() + QStringLiteral("/source");
    const QString target = tree.path() + QStringLiteral("/target");
    QVERIFY(TestSupport::writeFile(source + QStringLiteral("/a.txt"), "new a"));
    QVERIFY(TestSupport::writeFile(source + QStringLiteral("/nested/deeper/b.txt"), "new b"));
    QVERIFY(TestSupport::writeFile(source + QStringLiteral("/.hidden"), "hidden"));
    QVERIFY(TestSupport::writeFile(target + QStringLiteral("/a.txt"), "kept a"));

    AppPaths::copyDirectoryIfAbsent(source, target);
    QCOMPARE(TestSupport::readFile(target + QStringLiteral("/a.txt")), QByteArray("kept a"));
    QCOMPARE(TestSupport::readFile(target + QStringLiteral("/nested/deeper/b.txt")), QByteArray("new b"));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/.hidden")));

    // A source that does not exist must not leave an empty target folder behind.
    AppPaths::copyDirectoryIfAbsent(tree.path() + QStringLiteral("/missing"), tree.path() + QStringLiteral("/never"));
    QVERIFY(!QFileInfo::exists(tree.path() + QStringLiteral("/never")));
}

// Exactly "1", or "true" in any mix of capitals, enables the fallback. Everything else disables
// it, including "yes" and a "1" with a space before it.
void TestAppPaths::devFallbackVariable_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("disabled");

    QTest::newRow("unset") << false << QByteArray() << true;
    QTest::newRow("empty") << true << QByteArray("") << true;
    QTest::newRow("one") << true << QByteArray("1") << false;
    QTest::newRow("true-lower") << true << QByteArray("true") << false;
    QTest::newRow("true-capitals") << true << QByteArray("TRUE") << false;
    QTest::newRow("true-mixed") << true << QByteArray("tRuE") << false;
    QTest::newRow("yes") << true << QByteArray("yes") << true;
    QTest::newRow("zero") << true << QByteArray("0") << true;
    QTest::newRow("one-with-space") << true << QByteArray(" 1") << true;
    QTest::newRow("false") << true << QByteArray("false") << true;
}

void TestAppPaths::devFallbackVariable()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, value);
    QFETCH(bool, disabled);
    // Every row sets or clears the variable first, so neither the environment of the test run nor
    // an earlier row that failed before its cleanup can decide the result.
    if (set)
        qputenv("VANTREL_DEV", value);
    else
        qunsetenv("VANTREL_DEV");
    QCOMPARE(AppPaths::isDevFallbackDisabled(), disabled);
    qunsetenv("VANTREL_DEV");
}

void TestAppPaths::derivedPaths()
{
    AppPaths::ensureLayout();
    const QString data = AppPaths::dataDir();
    // Shows that the sandbox took effect: the data folder lies under the temporary home and not
    // the user's own.
    QVERIFY(data.startsWith(m_sandbox->home()));
    QVERIFY(data.endsWith(QStringLiteral("/Vantrel")));
    QCOMPARE(AppPaths::launcherLogPath(), data + QStringLiteral("/launcher.log"));
    QCOMPARE(AppPaths::databasePath(), data + QStringLiteral("/Vantrel.db"));
    QCOMPARE(AppPaths::nonceFilePath(4242), data + QStringLiteral("/launch_nonce_4242.txt"));
    QCOMPARE(AppPaths::dumpsDir(), data + QStringLiteral("/dumps"));
    QCOMPARE(AppPaths::updateTempFilePath(QStringLiteral("p.zip")), data + QStringLiteral("/update/temp/p.zip"));
    QCOMPARE(AppPaths::userDir(), m_sandbox->userDir());
    // The sandbox made a plugins folder beside this executable, so that one is used;
    // layoutCreatesDataFolders covers the case without it.
    QCOMPARE(AppPaths::pluginsDir(), m_sandbox->appDir() + QStringLiteral("/plugins"));
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAppPaths)
#include "tst_apppaths.moc"
