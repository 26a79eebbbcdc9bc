#include "launchertestsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QtTest>

namespace {

// QFile::copy() does not overwrite, so an existing target makes this return false. The owner's
// execute right is added to whatever rights the copy has, so that it can be started.
bool copyExecutable(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    if (!QFile::copy(from, to))
        return false;
    return QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ExeOwner);
}

// Gives the table names in sorted order, so that the comparison does not depend on the order of
// creation. If the file cannot be opened or read as a database the list is empty, and *locale
// keeps its value unless a stored one is found.
QStringList tablesAndLocale(const QString &databaseFile, QString *locale)
{
    QStringList tables;
    {
        // The inner block ends the life of the query and the connection object before
        // removeDatabase(), which needs the connection to be out of use. The separate connection
        // name keeps this apart from a default connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("startup-check"));
        db.setDatabaseName(databaseFile);
        if (db.open()) {
            QSqlQuery query(db);
            // SQLite keeps tables of its own under names that begin with sqlite_; they are no part
            // of the expected schema.
            query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"));
            while (query.next())
                tables << query.value(0).toString();
            query.exec(QStringLiteral("SELECT value FROM app_settings WHERE key='ui/locale'"));
            if (query.next())
                *locale = query.value(0).toString();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("startup-check"));
    tables.sort();
    return tables;
}

// Settings as another program of the suite (or an earlier run) left them.
bool storeSettings(const QString &databaseFile, const QList<QPair<QString, QString>> &values)
{
    bool ok = QDir().mkpath(QFileInfo(databaseFile).absolutePath());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("startup-store"));
        db.setDatabaseName(databaseFile);
        ok = ok && db.open();
        QSqlQuery query(db);
        ok = ok && query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS app_settings (key TEXT PRIMARY KEY, value TEXT)"));
        for (const auto &value : values) {
            ok = ok && query.prepare(QStringLiteral("INSERT OR REPLACE INTO app_settings(key,value) VALUES(?,?)"));
            query.addBindValue(value.first);
            query.addBindValue(value.second);
            ok = ok && query.exec();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("startup-store"));
    return ok;
}

} // namespace

// Runs the real launcher, copied with the demo runtime into an installation tree of its own.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void startsCountsDownAndLaunches_data();
    void startsCountsDownAndLaunches();
};

void TestStartup::startsCountsDownAndLaunches_data()
{
    QTest::addColumn<bool>("translation");
    QTest::addColumn<bool>("functionLib");
    QTest::addColumn<QString>("brokenFile"); // "", "database", "locked", "readlocked", "log" or "swap" (a killed update)
    QTest::addColumn<bool>("configured");    // lineA stored as the default project, Chinese as the language
    QTest::addColumn<int>("lockMs");         // with "locked": how long another program holds the file at start
    QTest::addColumn<QString>("expectedLocale");
    QTest::addColumn<QString>("expectedProject"); // empty: nothing starts by itself

    QTest::newRow("empty-data-folder-english-first") << true << true << "" << false << 0 << "en" << "demo";
    QTest::newRow("no-translation-falls-back-to-chinese") << false << true << "" << false << 0 << "zh_CN" << "demo";
    QTest::newRow("no-function-library") << true << false << "" << false << 0 << "en" << "demo";
    QTest::newRow("settings-file-not-a-database") << true << true << "database" << false << 0 << "en" << "demo";
    QTest::newRow("log-cannot-be-written") << true << true << "log" << false << 0 << "en" << "demo";
    QTest::newRow("project-swap-killed-midway") << true << true << "swap" << false << 0 << "en" << "demo";
    QTest::newRow("configured-line") << true << true << "" << true << 0 << "zh_CN" << "lineA";
    // Another program of the suite holds the settings file exclusively while the launcher starts:
    // the stored project and language are still the ones used, or nothing starts at all.
    QTest::newRow("locked-0.3s") << true << true << "locked" << true << 300 << "zh_CN" << "lineA";
    QTest::newRow("locked-1.5s") << true << true << "locked" << true << 1500 << "zh_CN" << "lineA";
    QTest::newRow("locked-8s-holds-in-repair-mode") << true << true << "locked" << true << 8000 << "" << "";
    // Another program reads the file for the whole run: every stored setting is read and used.
    QTest::newRow("read-locked-whole-run") << true << true << "readlocked" << true << 0 << "zh_CN" << "lineA";
}

void TestStartup::startsCountsDownAndLaunches()
{
    QFETCH(bool, translation);
    QFETCH(bool, functionLib);
    QFETCH(QString, brokenFile);
    QFETCH(bool, configured);
    QFETCH(int, lockMs);
    QFETCH(QString, expectedLocale);
    QFETCH(QString, expectedProject);

    const QString built = qEnvironmentVariable("VANTREL_TEST_BIN_DIR");
#ifdef Q_OS_WIN
    const QString launcherName = QStringLiteral("/Vantrelr.exe");
#else
    const QString launcherName = QStringLiteral("/Vantrelr");
#endif
    QVERIFY2(QFileInfo::exists(built + launcherName), qPrintable(built));
    QTemporaryDir tree;
    const QString root = tree.path();
    const QString bin = root + QStringLiteral("/inst/bin");
    QVERIFY(copyExecutable(built + launcherName, bin + launcherName));
    QVERIFY(copyExecutable(built + QStringLiteral("/VantrelRuntime.exe"), bin + QStringLiteral("/VantrelRuntime.exe")));
    if (translation) {
        QDir().mkpath(bin + QStringLiteral("/translations"));
        QVERIFY(QFile::copy(built + QStringLiteral("/translations/vantrel_en.qm"),
                            bin + QStringLiteral("/translations/vantrel_en.qm")));
    }
    QVERIFY(TestSupport::writeFile(bin + QStringLiteral("/plugins/CoreRoutines.dll"), "placeholder"));
    QDir().mkpath(root + QStringLiteral("/inst/USER"));
    QDir().mkpath(root + QStringLiteral("/src"));
    TestSupport::writeValidProject(root + QStringLiteral("/examples/projects/demo/demo.yslib"));
    const QString library = root + QStringLiteral("/resources/config/FunctionLib.ini");
    if (functionLib)
        QVERIFY(TestSupport::writeFile(library, "[Highlight]\nother = function, include, import\n"));

#ifdef Q_OS_WIN
    // Windows reads no variable that would move the per-user folder: the launcher uses the real one,
    // which each row starts empty.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Vantrel");
    QDir(data).removeRecursively();
#else
    const QString data = root + QStringLiteral("/data/Vantrel");
#endif
    const QByteArray garbage("not a database");
    if (brokenFile == QLatin1String("database"))
        QVERIFY(TestSupport::writeFile(data + QStringLiteral("/Vantrel.db"), garbage));
    if (brokenFile == QLatin1String("log"))
        QVERIFY(QDir().mkpath(data + QStringLiteral("/launcher.log")));
    // Killed while the demo project was moved aside: only the backup and the journal are left.
    const QString demoFolder = root + QStringLiteral("/inst/USER/projects/demo");
    const QString demoBackup = data + QStringLiteral("/update/backup/demo_20240501_080000");
    if (brokenFile == QLatin1String("swap")) {
        TestSupport::writeValidProject(demoBackup + QStringLiteral("/demo.yslib"));
        QVERIFY(TestSupport::writeFile(root + QStringLiteral("/inst/USER/projects/.demo_seed_done"), "1"));
        const QJsonObject journal{{"target", demoFolder}, {"backup", demoBackup},
                                  {"staging", data + QStringLiteral("/update/temp/apply_20240501_080000")},
                                  {"removeBackupAfter", false}, {"step", "backup-ready"}};
        QVERIFY(TestSupport::writeFile(data + QStringLiteral("/update/swap-journal.json"),
                                       QJsonDocument(journal).toJson()));
        QVERIFY(TestSupport::writeFile(data + QStringLiteral("/update/temp/apply_20240501_080000/demo.yslib"), "{}"));
    }
    const QString lineA = root + QStringLiteral("/inst/USER/projects/lineA/lineA.yslib");
    if (configured) {
        TestSupport::writeValidProject(lineA);
        QVERIFY(storeSettings(data + QStringLiteral("/Vantrel.db"), {{"default_project_path", lineA}, {"ui/locale", "zh_CN"}}));
    }
    // Another program of the suite holds the settings file while the launcher starts.
    QProcess holder;
    const auto release = [&holder]() {
        if (holder.state() == QProcess::NotRunning)
            return;
        holder.write("go\n");
        holder.closeWriteChannel();
    };
    const bool lockHeld = brokenFile == QLatin1String("locked") || brokenFile == QLatin1String("readlocked");
    if (lockHeld) {
        QVERIFY(QDir().mkpath(data));
        holder.start(QStringLiteral(VANTREL_LOCK_HOLDER),
                     {data + QStringLiteral("/Vantrel.db"),
                      brokenFile == QLatin1String("locked") ? QStringLiteral("exclusive") : QStringLiteral("read")});
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
    }

    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VANTREL_DEMO_RUNTIME_SECONDS"), QStringLiteral("0"));
    // Without a screen the launcher may count down for less: one second instead of five.
    env.insert(QStringLiteral("VANTREL_TEST_COUNTDOWN_SECONDS"), QStringLiteral("1"));
    env.remove(QStringLiteral("VANTREL_DEV"));
    launcher.setProcessEnvironment(env);
    launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launcher.start(bin + launcherName, QStringList());
    QVERIFY(launcher.waitForStarted(10000));
    if (lockMs > 0)
        QTimer::singleShot(lockMs, &holder, release);

    const QString received = bin + QStringLiteral("/runtime-received.txt");
    const QString log = data + QStringLiteral("/launcher.log");
    // LF lines: the platform's line ends are not what these rows are about.
    const auto readText = [](const QString &path) {
        return QString::fromUtf8(TestSupport::readFile(path)).replace(QLatin1String("\r\n"), QLatin1String("\n"));
    };
    const auto logText = [&log, &readText]() { return readText(log); };
    if (expectedProject.isEmpty()) {
        // The lock outlasts the wait: the start holds in repair mode and says why, and nothing started.
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral(" stayed locked by another program for ")), 15000);
        QVERIFY(!QFileInfo::exists(received));
        QVERIFY2(!logText().contains(QStringLiteral(" Launching ")), qPrintable(logText()));
        QVERIFY2(!logText().contains(QStringLiteral(" Precheck ")), qPrintable(logText()));
        QCOMPARE(logText().count(QStringLiteral(" waiting up to 5 s for it before the project and the language are chosen.")), 1);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(received).isFile(), 30000);
        if (brokenFile != QLatin1String("log"))
            QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("Target exited")), 15000);
    }
    QVERIFY2(launcher.state() == QProcess::Running, "the launcher stays open after the target ended");
    launcher.terminate();
    if (!launcher.waitForFinished(5000)) {
        launcher.kill();
        launcher.waitForFinished(5000);
    }
    release();
    if (lockHeld) {
        QVERIFY(holder.state() == QProcess::NotRunning || holder.waitForFinished(10000));
        QCOMPARE(holder.exitCode(), 0);
    }
    if (expectedProject.isEmpty())
        return;

    const QString demo = root + QStringLiteral("/inst/USER/projects/demo/demo.yslib");
    QVERIFY(QFileInfo::exists(demo));
    for (const char *folder : {"dumps", "update/temp", "update/backup", "update/cache"})
        QVERIFY2(QFileInfo(data + QLatin1Char('/') + QLatin1String(folder)).isDir(), folder);

    const QString project = expectedProject == QLatin1String("lineA") ? lineA : demo;
    const QString report = readText(received);
    QVERIFY2(report.contains(QStringLiteral("nonce_check=ok")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("arg=--project=%1\n").arg(project)), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("arg=--locale=%1\n").arg(expectedLocale)), qPrintable(report));

    QString storedLocale;
    const QStringList tables = tablesAndLocale(data + QStringLiteral("/Vantrel.db"), &storedLocale);
    if (brokenFile == QLatin1String("database")) {
        QCOMPARE(TestSupport::readFile(data + QStringLiteral("/Vantrel.db")), garbage);
    } else if (brokenFile == QLatin1String("readlocked")) {
        // The reader kept every write out until the launcher ended: the file is as it was.
        QCOMPARE(tables, QStringList({"app_settings"}));
        QCOMPARE(storedLocale, expectedLocale);
    } else {
        QCOMPARE(tables, QStringList({"app_settings", "debug_messages", "debug_sessions", "parameter_snapshots",
                                      "recent_files", "recent_projects", "schema_version"}));
        QCOMPARE(storedLocale, expectedLocale);
    }

    if (brokenFile == QLatin1String("log")) {
        QVERIFY(QFileInfo(log).isDir());
    } else {
        const QString text = readText(log);
        QVERIFY2(text.contains(QStringLiteral(" Precheck passed for %1\n").arg(project)), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral(" Launching %1/VantrelRuntime.exe --parent-pid=").arg(bin)));
        QVERIFY(text.contains(QStringLiteral(" Target exited with code 0. Log: %1\n").arg(log)));
        // The killed update was set right before the project was chosen, and the log says how.
        QCOMPARE(text.count(QStringLiteral(" interrupted update of %1: restored the previous project from the backup %2\n")
                                .arg(demoFolder, demoBackup)),
                 brokenFile == QLatin1String("swap") ? 1 : 0);
        QVERIFY(!QFileInfo::exists(data + QStringLiteral("/update/swap-journal.json")));
        QVERIFY(!QFileInfo::exists(data + QStringLiteral("/update/temp/apply_20240501_080000")));
        // One line for each start-up step that could not be done, and none for a step that was.
        QCOMPARE(text.count(QStringLiteral(" Function library %1 not loaded: ").arg(library)), functionLib ? 0 : 1);
        // A lock is no failure to open: the log says the launcher waited, never that defaults were used.
        QCOMPARE(text.count(QStringLiteral(" Settings database %1/Vantrel.db not opened: ").arg(data)),
                 brokenFile == QLatin1String("database") ? 1 : 0);
        QVERIFY2(!text.contains(QStringLiteral("default is used")), qPrintable(text));
        if (lockMs >= 1000)
            QCOMPARE(text.count(QStringLiteral(" Settings read after waiting ")), 1);
        if (brokenFile == QLatin1String("readlocked")) {
            QVERIFY2(text.contains(QStringLiteral(" met another program's lock at start: the stored language, default "
                                                  "project and recent projects were read;")),
                     qPrintable(text));
        }
    }
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
