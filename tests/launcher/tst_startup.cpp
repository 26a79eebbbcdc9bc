/*
 * Runs the launcher as a separate process in a temporary installation tree and judges it by the
 * files that it and the runtime leave behind. Each row after the first takes away or spoils one
 * thing, and the runtime still has to be started with the right project and locale. The tree, and
 * in one row a lock on the settings file, must be ready before the launcher starts. The launcher
 * must have ended and the lock must be released before the settings file is read.
 */
#include "launchertestsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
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
    QTest::addColumn<QString>("brokenFile"); // "", "database", "locked", "log" or "swap" (a killed update)
    QTest::addColumn<QString>("expectedLocale");

    QTest::newRow("empty-data-folder-english-first") << true << true << "" << "en";
    // Only this row leaves out the English translation file, and the expected locale changes with
    // it, both in the runtime's argument and in the stored setting.
    QTest::newRow("no-translation-falls-back-to-chinese") << false << true << "" << "zh_CN";
    QTest::newRow("no-function-library") << true << false << "" << "en";
    // The next rows damage storage, not the installation. The launch must still succeed with the
    // same locale as on an untouched system.
    QTest::newRow("settings-file-not-a-database") << true << true << "database" << "en";
    QTest::newRow("settings-locked-by-another-program") << true << true << "locked" << "en";
    QTest::newRow("log-cannot-be-written") << true << true << "log" << "en";
    QTest::newRow("project-swap-killed-midway") << true << true << "swap" << "en";
}

void TestStartup::startsCountsDownAndLaunches()
{
    QFETCH(bool, translation);
    QFETCH(bool, functionLib);
    QFETCH(QString, brokenFile);
    QFETCH(QString, expectedLocale);

    // The folder with the built programs comes from the environment; if it is not set or wrong,
    // the next check ends the test and prints the folder used.
    const QString built = qEnvironmentVariable("VANTREL_TEST_BIN_DIR");
    QVERIFY2(QFileInfo::exists(built + QStringLiteral("/Vantrelr")), qPrintable(built));
    QTemporaryDir tree;
    const QString root = tree.path();
    const QString bin = root + QStringLiteral("/inst/bin");
    QVERIFY(copyExecutable(built + QStringLiteral("/Vantrelr"), bin + QStringLiteral("/Vantrelr")));
    QVERIFY(copyExecutable(built + QStringLiteral("/VantrelRuntime.exe"), bin + QStringLiteral("/VantrelRuntime.exe")));
    if (translation) {
        QDir().mkpath(bin + QStringLiteral("/translations"));
        QVERIFY(QFile::copy(built + QStringLiteral("/translations/vantrel_en.qm"),
                            bin + QStringLiteral("/translations/vantrel_en.qm")));
    }
    // The content is plain text and no loadable library, so the launch cannot depend on loading
    // it.
    QVERIFY(TestSupport::writeFile(bin + QStringLiteral("/plugins/CoreRoutines.dll"), "placeholder"));
    QDir().mkpath(root + QStringLiteral("/inst/USER"));
    QDir().mkpath(root + QStringLiteral("/src"));
    // The demo project exists only under examples at first. The test later expects it below
    // inst/USER/projects, so the launcher itself has to bring it there.
    TestSupport::writeValidProject(root + QStringLiteral("/examples/projects/demo/demo.yslib"));
    const QString library = root + QStringLiteral("/resources/config/FunctionLib.ini");
    if (functionLib)
        QVERIFY(TestSupport::writeFile(library, "[Highlight]\nother = function, include, import\n"));

    const QString data = root + QStringLiteral("/data/Vantrel");
    // The same bytes are compared at the end, to show that an unusable settings file is left as it
    // was and not replaced.
    const QByteArray garbage("not a database");
    if (brokenFile == QLatin1String("database"))
        QVERIFY(TestSupport::writeFile(data + QStringLiteral("/Vantrel.db"), garbage));
    // A folder at the path of the log file makes every attempt to open that file for writing fail.
    if (brokenFile == QLatin1String("log"))
        QVERIFY(QDir().mkpath(data + QStringLiteral("/launcher.log")));
    // Killed while the demo project was moved aside: only the backup and the journal are left.
    const QString demoFolder = root + QStringLiteral("/inst/USER/projects/demo");
    const QString demoBackup = data + QStringLiteral("/update/backup/demo_20240501_080000");
    if (brokenFile == QLatin1String("swap")) {
        TestSupport::writeValidProject(demoBackup + QStringLiteral("/demo.yslib"));
        QVERIFY(TestSupport::writeFile(root + QStringLiteral("/inst/USER/projects/.demo_seed_done"), "1"));
        // Target, backup and staging name the very folders used in this row. At the end the
        // project must be back at the target, while the journal and the staging folder must be
        // gone.
        const QJsonObject journal{{"target", demoFolder}, {"backup", demoBackup},
                                  {"staging", data + QStringLiteral("/update/temp/apply_20240501_080000")},
                                  {"removeBackupAfter", false}, {"step", "backup-ready"}};
        QVERIFY(TestSupport::writeFile(data + QStringLiteral("/update/swap-journal.json"),
                                       QJsonDocument(journal).toJson()));
        QVERIFY(TestSupport::writeFile(data + QStringLiteral("/update/temp/apply_20240501_080000/demo.yslib"), "{}"));
    }
    // Another program of the suite holds the settings file for the whole run.
    QProcess holder;
    if (brokenFile == QLatin1String("locked")) {
        QVERIFY(QDir().mkpath(data));
        holder.start(QStringLiteral(VANTREL_LOCK_HOLDER), {data + QStringLiteral("/Vantrel.db"), QStringLiteral("exclusive")});
        // The launcher may start only after the holder has reported the lock; otherwise it could
        // open the settings file first and the row would test nothing.
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine(), QByteArray("held\n"));
    }

    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The data folder and the home folder are moved into the tree. The user's own settings stay
    // out of the run, and the files turn up where the paths above expect them.
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VANTREL_DEMO_RUNTIME_SECONDS"), QStringLiteral("0"));
    // A value inherited from the developer's shell could change which target the launcher accepts.
    env.remove(QStringLiteral("VANTREL_DEV"));
    launcher.setProcessEnvironment(env);
    launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // No argument is passed and no input is sent, so the launcher has to reach the launch by
    // itself.
    launcher.start(bin + QStringLiteral("/Vantrelr"), QStringList());
    QVERIFY(launcher.waitForStarted(10000));

    const QString received = bin + QStringLiteral("/runtime-received.txt");
    const QString log = data + QStringLiteral("/launcher.log");
    // This file is written by the runtime, so its appearance proves that the target really ran. It
    // is also the only sign to wait for in the row where the log cannot be written.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(received).isFile(), 30000);
    if (brokenFile != QLatin1String("log")) {
        // Waiting for the exit line makes sure that the launcher has noticed the end of its target
        // before it is checked to be still open.
        QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(TestSupport::readFile(log)).contains(QStringLiteral("Target exited")),
                                 15000);
    }
    QVERIFY2(launcher.state() == QProcess::Running, "the launcher stays open after the target ended");
    launcher.terminate();
    // terminate() is only a request. If it is not followed within five seconds the process is
    // killed, so that it no longer holds the settings file when that is read below.
    if (!launcher.waitForFinished(5000)) {
        launcher.kill();
        launcher.waitForFinished(5000);
    }

    const QString demo = root + QStringLiteral("/inst/USER/projects/demo/demo.yslib");
    QVERIFY(QFileInfo::exists(demo));
    // These folders must exist in every row, also where the settings or the log could not be used.
    for (const char *folder : {"dumps", "update/temp", "update/backup", "update/cache"})
        QVERIFY2(QFileInfo(data + QLatin1Char('/') + QLatin1String(folder)).isDir(), folder);

    const QString report = QString::fromUtf8(TestSupport::readFile(received));
    QVERIFY2(report.contains(QStringLiteral("nonce_check=ok")), qPrintable(report));
    // The line break is part of the searched text, so a longer path or a locale that merely begins
    // the same does not match.
    QVERIFY(report.contains(QStringLiteral("arg=--project=%1\n").arg(demo)));
    QVERIFY(report.contains(QStringLiteral("arg=--locale=%1\n").arg(expectedLocale)));

    // The lock is released only now, after the launcher has ended. The holder must be gone before
    // the tables are read, or the read would meet the lock too.
    if (brokenFile == QLatin1String("locked")) {
        holder.write("go\n");
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(10000));
    }
    QString storedLocale;
    const QStringList tables = tablesAndLocale(data + QStringLiteral("/Vantrel.db"), &storedLocale);
    if (brokenFile == QLatin1String("database")) {
        QCOMPARE(TestSupport::readFile(data + QStringLiteral("/Vantrel.db")), garbage);
    } else if (brokenFile == QLatin1String("locked")) {
        // The launcher was ended while the lock lasted; it left nothing half-written behind.
        QVERIFY(tables.isEmpty());
    } else {
        // The names are in alphabetical order because tablesAndLocale() sorts them.
        QCOMPARE(tables, QStringList({"app_settings", "debug_messages", "debug_sessions", "parameter_snapshots",
                                      "recent_files", "recent_projects", "schema_version"}));
        QCOMPARE(storedLocale, expectedLocale);
    }

    if (brokenFile == QLatin1String("log")) {
        QVERIFY(QFileInfo(log).isDir());
    } else {
        const QString text = QString::fromUtf8(TestSupport::readFile(log));
        QVERIFY2(text.contains(QStringLiteral(" Precheck passed for %1\n").arg(demo)), qPrintable(text));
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
        // Both rows make opening fail, so both expect the line about the unopened database. The
        // line about the lock belongs to only one of them.
        const bool unusable = brokenFile == QLatin1String("database") || brokenFile == QLatin1String("locked");
        QCOMPARE(text.count(QStringLiteral(" Settings database %1/Vantrel.db not opened: ").arg(data)), unusable ? 1 : 0);
        QCOMPARE(text.count(QStringLiteral(" Settings could not be read: database is locked.")),
                 brokenFile == QLatin1String("locked") ? 1 : 0);
    }
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
