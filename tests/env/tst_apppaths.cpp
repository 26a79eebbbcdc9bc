/*
 * Checks where an installation finds its root, trusted keys, configuration, user folder and data
 * folder. Most tests build a throwaway tree, copy a probe program into its bin folder, run it
 * there as a process of its own and compare the JSON it prints with the expected paths, because
 * the place of the executable is part of the input. The remaining tests call AppPaths inside this
 * process, where initTestCase has set up a sandbox. The key pairs made there are shared by the
 * rows of trustedRootAndKeys.
 */
#include "env/apppaths.h"
#include "envtestsupport.h"
#include "foldergrant.h"
#include "testkeys.h"
#include "update/trust/manifestsignature.h"
#include "update/trust/rsasha256.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>

#include <accctrl.h>
#endif

namespace {

// Copies the probe to `binDir` inside a tree and runs it there with its own data folder.
QJsonObject runProbe(const QString &binDir, const QString &dataHome, const QStringList &manifests = QStringList())
{
    // A failed copy, a run of more than 30 seconds, a nonzero exit code and output that is no JSON
    // object all give an empty object, so callers test for that before they look at single values.
    QDir().mkpath(binDir);
    const QString copy = binDir + QStringLiteral("/probe");
    // QFile::copy does not overwrite and would fail on a second run in the same tree. Keeping the
    // first copy lets demoSeededOnce start the same installation several times.
    if (!QFileInfo::exists(copy)) {
        if (!QFile::copy(QStringLiteral(VANTREL_PATHS_PROBE), copy))
            return QJsonObject();
        QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner);
    }
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The probe would otherwise inherit the environment of this process, including the HOME that
    // the sandbox has changed. Both variables point to the same folder, so each tree has its own
    // data.
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("HOME"), dataHome);
    probe.setProcessEnvironment(env);
    probe.start(copy, manifests);
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return QJsonObject();
    return QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
}

void makeFolder(const QString &path)
{
    QDir().mkpath(path);
}

// Lets every user write the folder or file: mode 1777 (0666 for a file) on POSIX, a grant to
// Everyone on Windows.
bool openToEveryone(const QString &path)
{
#ifdef Q_OS_WIN
    QString error;
    return FolderGrant::grant(path, WinWorldSid, FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE,
                              SUB_CONTAINERS_AND_OBJECTS_INHERIT, &error);
#else
    // The leading 1 of 01777 is the sticky bit, as on /tmp: everyone may create entries in the
    // folder, but a user cannot remove or rename those of others.
    return FolderGrant::changeMode(path, QFileInfo(path).isDir() ? 01777 : 0666);
#endif
}

// Hands a tree to another user, as if that user had made it.
bool handToAnotherUser(const QString &path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return false;
#else
    // Needs root, which also keeps the contents reachable once the folder itself has changed
    // hands. A plain file lists no entries, so the recursion ends there. The first failure stops
    // the walk and leaves the tree partly changed.
    if (!FolderGrant::changeOwner(path, FolderGrant::kNobody))
        return false;
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        if (!handToAnotherUser(entry.filePath()))
            return false;
    }
    return true;
#endif
}

// Tells whether handToAnotherUser can succeed, so that a test can skip the step or itself instead
// of failing: giving files away takes root on POSIX, and the Windows branch of that helper does
// nothing.
bool canHandToAnotherUser()
{
#ifdef Q_OS_WIN
    return false;
#else
    return FolderGrant::isRoot();
#endif
}

QStringList strings(const QJsonValue &value)
{
    // A missing key or a value that is no array gives an empty list, because toArray then returns
    // an empty array.
    QStringList list;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &item : array)
        list << item.toString();
    return list;
}

// The messages of the log lines that pass a folder over, without their time stamps.
QStringList refusals(const QJsonValue &value)
{
    QStringList list;
    for (const QString &line : strings(value)) {
        // The size of the literal counts its closing null: 19 characters make 20, so the cut
        // removes the time stamp and the one character after it. Any further spaces go with
        // trimmed.
        const QString message = line.mid(int(sizeof("yyyy-MM-dd HH:mm:ss"))).trimmed();
        if (message.endsWith(QLatin1String("; not used")))
            list << message;
    }
    return list;
}

// A small release signed with `privatePem`, written to `path`.
bool writeSignedManifest(const QString &path, const QByteArray &privatePem)
{
    const QString text = QStringLiteral(R"({"schemaVersion":1,"publishedAt":"2027-01-02",)"
                                        R"("runtime":{"version":"9.9.9","setupUrl":"Runtime_9.9.9.exe","setupSha256":"aa"},)"
                                        R"("signature":"%SIG%"})");
    // The text is signed while %SIG% still stands in it, and the placeholder is replaced only
    // afterwards. The written file can verify only if the canonical text does not depend on the
    // value of the signature.
    const Result<QByteArray> signature = signRsaSha256(privatePem, canonicalManifestText(text).toUtf8());
    if (!signature)
        return false;
    return TestSupport::writeFile(path, QString(text).replace(QStringLiteral("%SIG%"),
                                                              QString::fromLatin1(signature->toBase64())).toUtf8());
}

} // namespace

// Qt Test calls initTestCase first and then the other slots in the order of their declaration,
// with each _data slot supplying the rows for the slot it is named after.
class TestAppPaths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rootSearch_data();
    void rootSearch();
    void trustedRootAndKeys_data();
    void trustedRootAndKeys();
    void userFolderChoice_data();
    void userFolderChoice();
    void layoutCreatesDataFolders();
    void demoSeededOnce();
    void copyKeepsExistingFiles();
    void devFallbackVariable_data();
    void devFallbackVariable();
    void derivedPaths();

private:
    // Null until initTestCase has run. Its temporary home lasts as long as the test object, so all
    // tests of this process share it.
    std::unique_ptr<TestSupport::Sandbox> m_sandbox;
    // The installed key, the key of resources/config and its rotation key.
    TestKeys::KeyPair m_keys[3];
};

void TestAppPaths::initTestCase()
{
    // This kind empties the USER folder beside the test's own bin folder, so leftovers of an
    // earlier run cannot reach derivedPaths.
    m_sandbox = std::make_unique<TestSupport::Sandbox>(TestSupport::Sandbox::Installation::BesideExecutable);
    QVERIFY(m_sandbox->isValid());
    for (TestKeys::KeyPair &key : m_keys) {
        key = TestKeys::makeRsaKey();
        QVERIFY(!key.publicPem.isEmpty() && !key.privatePem.isEmpty());
    }
}

void TestAppPaths::rootSearch_data()
{
    // A trailing slash asks for a folder of that name; without one the marker becomes a file.
    QTest::addColumn<QString>("marker");  // created inside the tree root
    QTest::addColumn<QString>("binPath"); // where the executable lives, below the tree root
    QTest::addColumn<bool>("foundAtTreeRoot");
    QTest::addColumn<bool>("repositoryLayout");

    QTest::newRow("vantrel-pro-three-up") << "Vantrel.pro" << "a/b/c" << true << true;
    QTest::newRow("vantrel-pro-five-up") << "Vantrel.pro" << "a/b/c/d/e" << true << true;
    // The two rows around the limit: from a/b/c/d/e the tree root is five levels up and is found,
    // from a/b/c/d/e/f it is six levels up and is not. The executable's own folder is then
    // expected as the root.
    QTest::newRow("vantrel-pro-six-up-not-found") << "Vantrel.pro" << "a/b/c/d/e/f" << false << false;
    // Vantrel.pro counts as a file and as a folder, while src counts only as a folder, as the row
    // src-file-does-not-count shows.
    QTest::newRow("vantrel-pro-folder-counts") << "Vantrel.pro/" << "a/b" << true << true;
    QTest::newRow("src-folder-two-up") << "src/" << "a/b" << true << false;
    QTest::newRow("src-file-does-not-count") << "src" << "a" << false << false;
    QTest::newRow("src-beside-executable") << "src/" << "" << true << false;
}

void TestAppPaths::rootSearch()
{
    QFETCH(QString, marker);
    QFETCH(QString, binPath);
    QFETCH(bool, foundAtTreeRoot);
    QFETCH(bool, repositoryLayout);

    QTemporaryDir tree;
    const QString root = tree.path() + QStringLiteral("/root");
    const QString markerPath = root + QLatin1Char('/') + marker;
    if (marker.endsWith(QLatin1Char('/')))
        makeFolder(markerPath);
    else
        QVERIFY(TestSupport::writeFile(markerPath, "marker"));
    // With an empty binPath the joined path ends in a slash. cleanPath drops it, so bin equals
    // root and the comparison of strings below holds.
    const QString bin = QDir::cleanPath(root + QLatin1Char('/') + binPath);

    const QJsonObject result = runProbe(bin, tree.path() + QStringLiteral("/data"));
    QVERIFY(!result.isEmpty());
    QCOMPARE(result.value(QStringLiteral("rootDir")).toString(), foundAtTreeRoot ? root : bin);
    QCOMPARE(result.value(QStringLiteral("isRepositoryLayout")).toBool(), repositoryLayout);
}

void TestAppPaths::trustedRootAndKeys_data()
{
    // Installed at <tree>/box/opt/vantrel/bin; paths below are relative to <tree>/box/opt.
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QString>("expectedRoot");
    QTest::addColumn<QString>("expectedConfig");
    // The order matters: the list is compared as a whole, and its first entry is also the expected
    // updatePublicKeyPath. A row therefore needs at least one key.
    QTest::addColumn<QStringList>("expectedKeys");
    // The absolute path of opt is known only once the row runs, so {opt} stands for it here and is
    // replaced before the comparison.
    QTest::addColumn<QStringList>("expectedLog");

    const QString bin = QStringLiteral("vantrel/bin");
    const QString installedKey = QStringLiteral("vantrel/bin/config/update.pub");
    const QString checkout = QStringLiteral("vantrel/resources/config");
    // The ending "; not used" is what refusals selects log lines by; a message with another ending
    // would drop out of the comparison.
    const QString writable = QStringLiteral(" is writable by other users; not used");
    // Another user made opt/src and opt/resources/config with a key of their own in a folder every
    // user may write (mode 1777): the installation's own keys stay.
    QTest::newRow("anothers-src-in-a-world-writable-parent")
        << "world-writable-opt" << bin << bin + QStringLiteral("/config") << QStringList{installedKey}
        << QStringList{QStringLiteral("{opt}") + writable};
    // No folder is opened to everyone here, so the owner of src is the only reason for the
    // refusal. The resources/config folder beside it is then left out as well, although it still
    // belongs to the user running the test.
    QTest::newRow("anothers-src-in-a-private-folder")
        << "anothers-src" << bin << bin + QStringLiteral("/config") << QStringList{installedKey}
        << QStringList{QStringLiteral("{opt}/vantrel/src is owned by another user; not used")};
    // The owner's own checkout is the development layout, also below a folder like /tmp.
    QTest::newRow("owners-checkout")
        << "checkout" << "vantrel" << checkout
        << QStringList{checkout + QStringLiteral("/update.pub"), checkout + QStringLiteral("/update.d/2027.pub")}
        << QStringList();
    // opt is open to everyone, as in the first row, but src now lies in vantrel, which is not. The
    // checkout is expected to count, with nothing in the log.
    QTest::newRow("owners-checkout-below-a-sticky-folder")
        << "checkout-below-sticky-opt" << "vantrel" << checkout
        << QStringList{checkout + QStringLiteral("/update.pub"), checkout + QStringLiteral("/update.d/2027.pub")}
        << QStringList();
    // The root stays the checkout and only the configuration falls back to the one beside the
    // executable. The expected message speaks of a writable folder although the scene changes its
    // owner; the src row above expects the owner to be named.
    QTest::newRow("anothers-config-in-the-owners-checkout")
        << "anothers-config" << "vantrel" << bin + QStringLiteral("/config") << QStringList{installedKey}
        << QStringList{QStringLiteral("{opt}/") + checkout + writable};
    // Refusing the rotation folder costs only the keys in it: the configuration folder and its
    // update.pub stay in use.
    QTest::newRow("anothers-rotation-folder")
        << "anothers-rotation" << "vantrel" << checkout << QStringList{checkout + QStringLiteral("/update.pub")}
        << QStringList{QStringLiteral("{opt}/") + checkout + QStringLiteral("/update.d") + writable};
    // The same check one level deeper: update.d itself is in order, and the single key file with
    // mode 0666 is passed over.
    QTest::newRow("world-writable-rotation-key")
        << "world-writable-key" << "vantrel" << checkout << QStringList{checkout + QStringLiteral("/update.pub")}
        << QStringList{QStringLiteral("{opt}/") + checkout + QStringLiteral("/update.d/2027.pub") + writable};
}

void TestAppPaths::trustedRootAndKeys()
{
    QFETCH(QString, scene);
    QFETCH(QString, expectedRoot);
    QFETCH(QString, expectedConfig);
    QFETCH(QStringList, expectedKeys);
    QFETCH(QStringList, expectedLog);
    // The prefix of the scene name decides about skipping, so a new scene that depends on a change
    // of owner needs it. The scene world-writable-opt goes without: its open parent folder is
    // reason enough for the refusal, and the change of owner is added there only when the test
    // runs as root.
    const bool byAnotherUser = scene.startsWith(QLatin1String("anothers-"));
#ifdef Q_OS_WIN
    if (byAnotherUser)
        QSKIP("a test cannot give another account the ownership of a file on Windows");
#else
    if (byAnotherUser && !canHandToAnotherUser())
        QSKIP("handing files to another user needs root");
#endif
#ifdef Q_OS_WIN
    if (scene == QLatin1String("checkout-below-sticky-opt"))
        QSKIP("Windows has no sticky folders");
#endif

    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    const QString opt = tree.path() + QStringLiteral("/box/opt");
    const QString bin = opt + QStringLiteral("/vantrel/bin");
    // One scene puts src and resources into opt, a level above the installation; the others put
    // them into vantrel itself, which makes it a checkout.
    const bool checkout = scene != QLatin1String("world-writable-opt");
    const QString top = checkout ? opt + QStringLiteral("/vantrel") : opt;
    const QString config = top + QStringLiteral("/resources/config");
    // The index ties three things together: keyFiles[n] holds the public half of m_keys[n], and
    // signed-n.json is signed with its private half. Changing the order of one means changing the
    // others.
    const QString keyFiles[3] = {bin + QStringLiteral("/config/update.pub"), config + QStringLiteral("/update.pub"),
                                 config + QStringLiteral("/update.d/2027.pub")};
    // A release signed with each key: it must verify exactly when its key is trusted.
    QStringList manifests;
    for (int index = 0; index < 3; ++index) {
        QVERIFY(TestSupport::writeFile(keyFiles[index], m_keys[index].publicPem));
        manifests << tree.path() + QStringLiteral("/signed-%1.json").arg(index);
        QVERIFY(writeSignedManifest(manifests.last(), m_keys[index].privatePem));
    }
    QVERIFY(TestSupport::writeFile(bin + QStringLiteral("/config/FunctionLib.ini"), "[Highlight]\n"));
    // This folder is the marker that makes the root search stop at top, if it is accepted.
    makeFolder(top + QStringLiteral("/src"));
    QVERIFY(TestSupport::writeFile(config + QStringLiteral("/FunctionLib.ini"), "[Highlight]\n"));

    // Rights and owners change only after all files are written, so building the tree does not
    // depend on them.
    if (scene == QLatin1String("world-writable-opt") || scene == QLatin1String("checkout-below-sticky-opt"))
        QVERIFY(openToEveryone(opt));
    if (scene == QLatin1String("world-writable-opt") && canHandToAnotherUser()) {
        QVERIFY(handToAnotherUser(opt + QStringLiteral("/src")));
        QVERIFY(handToAnotherUser(opt + QStringLiteral("/resources")));
    }
    if (scene == QLatin1String("anothers-src"))
        QVERIFY(handToAnotherUser(opt + QStringLiteral("/vantrel/src")));
    if (scene == QLatin1String("anothers-config"))
        QVERIFY(handToAnotherUser(config));
    if (scene == QLatin1String("anothers-rotation"))
        QVERIFY(handToAnotherUser(config + QStringLiteral("/update.d")));
    if (scene == QLatin1String("world-writable-key"))
        QVERIFY(openToEveryone(config + QStringLiteral("/update.d/2027.pub")));

    const QJsonObject result = runProbe(bin, tree.path() + QStringLiteral("/data"), manifests);
    QVERIFY(!result.isEmpty());
    const auto under = [&opt](const QString &relative) { return opt + QLatin1Char('/') + relative; };
    QCOMPARE(result.value(QStringLiteral("rootDir")).toString(), under(expectedRoot));
    QCOMPARE(result.value(QStringLiteral("configDir")).toString(), under(expectedConfig));
    QStringList keys;
    for (const QString &key : expectedKeys)
        keys << under(key);
    QCOMPARE(strings(result.value(QStringLiteral("trustedKeys"))), keys);
    QCOMPARE(result.value(QStringLiteral("updatePublicKeyPath")).toString(), keys.first());
    QCOMPARE(result.value(QStringLiteral("functionLibPath")).toString(),
             under(expectedConfig) + QStringLiteral("/FunctionLib.ini"));
    QStringList log;
    for (const QString &line : expectedLog)
        log << QString(line).replace(QStringLiteral("{opt}"), opt);
    // Compared as a whole, so a refusal logged twice fails the test too. The probe asks for the
    // key paths twice to provoke that.
    QCOMPARE(refusals(result.value(QStringLiteral("log"))), log);
    const QJsonArray verified = result.value(QStringLiteral("verified")).toArray();
    QCOMPARE(verified.size(), 3);
    for (int index = 0; index < 3; ++index) {
        const QJsonObject check = verified.at(index).toObject();
        // For anothers-rotation, the only expected key is keyFiles[1]: signed-1.json must verify,
        // while signed-0.json and signed-2.json must be refused. A key that is listed but not used
        // fails here, and so does one that is used but not listed.
        QVERIFY2(check.value(QStringLiteral("ok")).toBool() == keys.contains(keyFiles[index]),
                 qPrintable(QStringLiteral("%1: %2").arg(keyFiles[index], check.value(QStringLiteral("message")).toString())));
    }

    // Let the temporary folder go.
#ifndef Q_OS_WIN
    FolderGrant::changeMode(opt, 0755);
#endif
}

void TestAppPaths::userFolderChoice_data()
{
    QTest::addColumn<bool>("userBesideInstallation");
    QTest::addColumn<bool>("repositoryExamples");
    QTest::addColumn<QString>("expectedUserDir"); // relative to the tree root

    QTest::newRow("user-beside-installation-wins-in-repository") << true << true << "inst/USER";
    QTest::newRow("user-beside-installation") << true << false << "inst/USER";
    // The folder src exists in all four rows, so examples/projects is what separates the last two:
    // with it the USER folder at the tree root is expected, without it the one beside bin.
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
    makeFolder(root + QStringLiteral("/src"));
    if (repositoryExamples)
        makeFolder(root + QStringLiteral("/examples/projects"));
    if (userBesideInstallation)
        makeFolder(root + QStringLiteral("/inst/USER"));

    const QJsonObject result = runProbe(root + QStringLiteral("/inst/bin"), root + QStringLiteral("/data"));
    const QString expected = root + QLatin1Char('/') + expectedUserDir;
    QCOMPARE(result.value(QStringLiteral("userDir")).toString(), expected);
    QCOMPARE(result.value(QStringLiteral("projectsDir")).toString(), expected + QStringLiteral("/projects"));
    // The test itself made at most the empty USER folder, so projects and config must come from
    // the probe's call of ensureLayout.
    QVERIFY(QFileInfo(expected + QStringLiteral("/projects")).isDir());
    QVERIFY(QFileInfo(expected + QStringLiteral("/config")).isDir());
}

void TestAppPaths::layoutCreatesDataFolders()
{
    QTemporaryDir tree;
    const QString data = tree.path() + QStringLiteral("/data");
    const QJsonObject result = runProbe(tree.path() + QStringLiteral("/inst/bin"), data);
    // The data folder lies directly below XDG_DATA_HOME. The application name Vantrelr, which the
    // probe sets as well, must not appear in the path.
    QCOMPARE(result.value(QStringLiteral("dataDir")).toString(), data + QStringLiteral("/Vantrel"));
    for (const char *folder : {"dumps", "update/temp", "update/backup", "update/cache"})
        QVERIFY2(QFileInfo(data + QStringLiteral("/Vantrel/") + QLatin1String(folder)).isDir(), folder);
    // No plug-in folder beside the executable: the one at the root is made.
    QCOMPARE(result.value(QStringLiteral("pluginsDir")).toString(),
             result.value(QStringLiteral("rootDir")).toString() + QStringLiteral("/plugins"));
    QVERIFY(QFileInfo(result.value(QStringLiteral("pluginsDir")).toString()).isDir());
}

void TestAppPaths::demoSeededOnce()
{
    QTemporaryDir tree;
    const QString root = tree.path();
    // Makes the tree root the root of the installation, so that its examples folder is found.
    makeFolder(root + QStringLiteral("/src"));
    const QString source = root + QStringLiteral("/examples/projects/demo");
    QVERIFY(TestSupport::writeFile(source + QStringLiteral("/demo.yslib"), "{\"original\":true}"));
    QVERIFY(TestSupport::writeFile(source + QStringLiteral("/scripts/main.ys"), "original script"));
    // With this folder in place the demo has to land beside the installation and not in a USER
    // folder at the tree root.
    makeFolder(root + QStringLiteral("/inst/USER"));
    const QString bin = root + QStringLiteral("/inst/bin");
    const QString data = root + QStringLiteral("/data");
    const QString demo = root + QStringLiteral("/inst/USER/projects/demo");
    // The marker lies beside the demo folder and not in it, so it outlives the removal of the demo
    // at the end and can still tell that the seeding was done.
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

void TestAppPaths::copyKeepsExistingFiles()
{
    QTemporaryDir tree;
    const QString source = tree.path() + QStringLiteral("/source");
    const QString target = tree.path() + QStringLiteral("/target");
    QVERIFY(TestSupport::writeFile(source + QStringLiteral("/a.txt"), "new a"));
    QVERIFY(TestSupport::writeFile(source + QStringLiteral("/nested/deeper/b.txt"), "new b"));
    QVERIFY(TestSupport::writeFile(source + QStringLiteral("/.hidden"), "hidden"));
    QVERIFY(TestSupport::writeFile(target + QStringLiteral("/a.txt"), "kept a"));

    // The rule holds for each file and not for the target as a whole: target exists already and
    // keeps its a.txt, yet it still receives nested/deeper/b.txt.
    AppPaths::copyDirectoryIfAbsent(source, target);
    QCOMPARE(TestSupport::readFile(target + QStringLiteral("/a.txt")), QByteArray("kept a"));
    QCOMPARE(TestSupport::readFile(target + QStringLiteral("/nested/deeper/b.txt")), QByteArray("new b"));
    // Dot files stay behind, so a folder copied this way must not keep anything it needs in one.
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/.hidden")));

    // A missing source must not leave an empty target folder behind.
    AppPaths::copyDirectoryIfAbsent(tree.path() + QStringLiteral("/missing"), tree.path() + QStringLiteral("/never"));
    QVERIFY(!QFileInfo::exists(tree.path() + QStringLiteral("/never")));
}

void TestAppPaths::devFallbackVariable_data()
{
    // Separate from the value, because an unset variable and an empty one are different states,
    // and both must leave the fallback disabled.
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
    // The value is not trimmed before it is compared: " 1" does not count as "1".
    QTest::newRow("one-with-space") << true << QByteArray(" 1") << true;
    QTest::newRow("false") << true << QByteArray("false") << true;
}

void TestAppPaths::devFallbackVariable()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, value);
    QFETCH(bool, disabled);
    if (set)
        qputenv("VANTREL_DEV", value);
    else
        qunsetenv("VANTREL_DEV");
    QCOMPARE(AppPaths::isDevFallbackDisabled(), disabled);
    // Leaves the variable unset for the tests that follow. If the comparison above fails, the slot
    // ends before this line, but the next row sets or clears the variable for itself.
    qunsetenv("VANTREL_DEV");
}

void TestAppPaths::derivedPaths()
{
    AppPaths::ensureLayout();
    const QString data = AppPaths::dataDir();
    // Proves that the sandbox works: the data folder lies in the temporary home and not in the
    // real one. The test mode of QStandardPaths can put folders of its own in between, so only the
    // beginning and the end of the path are checked.
    QVERIFY(data.startsWith(m_sandbox->home()));
    QVERIFY(data.endsWith(QStringLiteral("/Vantrel")));
    QCOMPARE(AppPaths::launcherLogPath(), data + QStringLiteral("/launcher.log"));
    QCOMPARE(AppPaths::databasePath(), data + QStringLiteral("/Vantrel.db"));
    QCOMPARE(AppPaths::nonceFilePath(4242), data + QStringLiteral("/launch_nonce_4242.txt"));
    QCOMPARE(AppPaths::dumpsDir(), data + QStringLiteral("/dumps"));
    QCOMPARE(AppPaths::updateTempFilePath(QStringLiteral("p.zip")), data + QStringLiteral("/update/temp/p.zip"));
    QCOMPARE(AppPaths::userDir(), m_sandbox->userDir());
    // The sandbox has made a plugins folder beside the executable, and that one is chosen. In
    // layoutCreatesDataFolders it is absent, and the folder at the root is used.
    QCOMPARE(AppPaths::pluginsDir(), m_sandbox->appDir() + QStringLiteral("/plugins"));
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestAppPaths)
#include "tst_apppaths.moc"
