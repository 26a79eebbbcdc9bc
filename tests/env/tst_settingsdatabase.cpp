/*
 * Runs SettingsDatabase on a real SQLite file and looks at that file through a second connection
 * and from a second process. The tests cover the schema and its migration, storing and pruning,
 * files that are no database, and a file another program has locked. In the lock tests a value
 * that cannot be written waits in memory, is seen by reads through SettingsDatabase, and must
 * reach the file after the lock is gone. init() drops the connection and deletes the file before
 * each test but does not open a new one, as the state the first open() meets is what many tests
 * are about.
 */
#include "env/apppaths.h"
#include "env/launcherlog.h"
#include "env/localemanager.h"
#include "env/projectpath.h"
#include "env/settingsdatabase.h"
#include "envtestsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <QtTest>

namespace {

// A name of its own keeps this connection apart from the launcher's, so checks see what is in the
// file and not what SettingsDatabase holds in memory.
const char kInspect[] = "inspect";

// Runs statements on the settings file through a connection of the test's own.
class Inspector
{
public:
    // Opening also creates a missing file, which lets a test prepare an old schema before the
    // launcher's first open. The connection name is fixed, so two inspectors must not live at
    // once; tests that need a second one end the first with a block.
    Inspector()
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(kInspect));
        db.setDatabaseName(AppPaths::databasePath());
        m_ok = db.open();
    }
    ~Inspector()
    {
        // The temporary handle is gone at the end of this statement. removeDatabase() needs that,
        // as it warns about a connection still in use.
        QSqlDatabase::database(QLatin1String(kInspect), false).close();
        QSqlDatabase::removeDatabase(QLatin1String(kInspect));
    }
    bool isOpen() const { return m_ok; }
    bool exec(const QString &statement)
    {
        QSqlQuery query(QSqlDatabase::database(QLatin1String(kInspect)));
        return query.exec(statement);
    }
    // Returns the first column as text. A statement that fails gives one marker entry, so a
    // missing table cannot pass for an empty one.
    QStringList column(const QString &statement)
    {
        QStringList values;
        QSqlQuery query(QSqlDatabase::database(QLatin1String(kInspect)));
        if (!query.exec(statement))
            return {QStringLiteral("<failed>")};
        while (query.next())
            values << query.value(0).toString();
        return values;
    }

private:
    bool m_ok = false;
};

// Another program holding a lock on the settings file until release() or destruction.
class LockHolder
{
public:
    // Starts the helper with the file and the kind of lock, and waits up to ten seconds for its
    // line "held". Tests check isHeld() before going on, since without the lock they would
    // exercise the ordinary path.
    explicit LockHolder(const QString &mode)
    {
        m_process.start(QStringLiteral(VANTREL_LOCK_HOLDER), {AppPaths::databasePath(), mode});
        // A Windows program ends its line with CR LF.
        m_held = m_process.waitForReadyRead(10000) && m_process.readLine().trimmed() == "held";
    }
    // Runs also when a failed check leaves the test early, so the lock does not stay on the file
    // that the next init() wants to delete.
    ~LockHolder() { release(); }
    bool isHeld() const { return m_held; }
    // May be called twice, as happens when a test releases and the destructor follows: the second
    // call finds the process ended and only reports its exit code.
    bool release()
    {
        if (m_process.state() == QProcess::NotRunning)
            return m_process.exitCode() == 0;
        m_process.write("go\n");
        m_process.closeWriteChannel();
        // Waiting for the exit matters, because the lock is sure to be gone only when the process
        // is.
        return m_process.waitForFinished(10000) && m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
    bool m_held = false;
};

// Searches all the lines the log holds, and init() does not clear it. A test that expects exactly
// one line therefore relies on no earlier test having logged the same text; one that cannot rely
// on this compares with a count taken before.
int linesContaining(const QString &text)
{
    int count = 0;
    for (const QString &line : LauncherLog::instance().lines())
        count += line.contains(text) ? 1 : 0;
    return count;
}

QStringList paths(const QList<RecentProject> &projects)
{
    QStringList result;
    for (const RecentProject &project : projects)
        result << project.path;
    return result;
}

} // namespace

class TestSettingsDatabase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void freshFileGetsFullSchema();
    void migration_data();
    void migration();
    void valuesRoundTrip();
    void defaultProjectPathIsAbsolute();
    void openPrunesMissingRecentProjects();
    void recentProjectsHonourLimit();
    void notADatabaseKeepsDefaultsAndFile();
    void unopenableFileKeepsDefaults();
    void readLockDuringFirstStartKeepsSettings();
    void exclusiveLockIsReportedNotTakenForDefaults();
    void readLockStillReadsStartupSettings();
    void latestChangeWinsWhileWritesWait();

private:
    std::unique_ptr<TestSupport::Sandbox> m_sandbox;
    // Shared by all tests and not emptied, so project files of earlier tests are still there. A
    // test that needs a file to be missing has to remove it or use a name no other test creates.
    QTemporaryDir m_projects;
};

void TestSettingsDatabase::initTestCase()
{
    m_sandbox = std::make_unique<TestSupport::Sandbox>();
    QVERIFY(m_sandbox->isValid());
    AppPaths::ensureLayout();
}

void TestSettingsDatabase::init()
{
    // Before the first test there is no connection yet. Later it has to be closed before the file
    // goes, since Windows does not delete an open file.
    if (QSqlDatabase::contains(SettingsDatabase::connectionName())) {
        QSqlDatabase::database(SettingsDatabase::connectionName(), false).close();
        QSqlDatabase::removeDatabase(SettingsDatabase::connectionName());
    }
    QFile::remove(AppPaths::databasePath());
}

void TestSettingsDatabase::freshFileGetsFullSchema()
{
    QVERIFY(SettingsDatabase::instance().open());
    Inspector inspect;
    QVERIFY(inspect.isOpen());
    // SQLite keeps tables of its own under names starting with sqlite_; leaving them out makes the
    // list the launcher's schema alone.
    QStringList tables = inspect.column(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"));
    tables.sort();
    QCOMPARE(tables, QStringList({"app_settings", "debug_messages", "debug_sessions", "parameter_snapshots",
                                  "recent_files", "recent_projects", "schema_version"}));
    // Comparing the whole column also shows that there is one version row and not several.
    QCOMPARE(inspect.column(QStringLiteral("SELECT version FROM schema_version")), QStringList({"2"}));
    QCOMPARE(SettingsDatabase::instance().value(QStringLiteral("ui/locale"), QString()), QString());

    // A second open, as at every start, changes nothing.
    QVERIFY(SettingsDatabase::instance().open());
    QCOMPARE(inspect.column(QStringLiteral("SELECT version FROM schema_version")), QStringList({"2"}));
}

void TestSettingsDatabase::migration_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QStringList>("expectedVersions");
    // Tells whether the migration ran: no setup creates this table, so it can exist afterwards
    // only if open() added it.
    QTest::addColumn<bool>("recentProjectsTable");
    // What open() reports. Just the row with the blocked table expects a failure, and even there
    // the version must have moved on to 2.
    QTest::addColumn<bool>("opens");

    const QString versionTable = QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)");
    QTest::newRow("version-1-without-recent-projects")
        << QStringList({versionTable, "INSERT INTO schema_version VALUES(1)"}) << QStringList({"2"}) << true << true;
    QTest::newRow("version-0-treated-as-1")
        << QStringList({versionTable, "INSERT INTO schema_version VALUES(0)"}) << QStringList({"2"}) << true << true;
    QTest::newRow("empty-version-table-gets-a-row") << QStringList({versionTable}) << QStringList({"2"}) << true
                                                    << true;
    // The setup claims version 2 without having the table. That it is still missing afterwards
    // shows that open() goes by the version number and does not repeat the step.
    QTest::newRow("version-2-is-left-alone")
        << QStringList({versionTable, "INSERT INTO schema_version VALUES(2)"}) << QStringList({"2"}) << false << true;
    // A file from a later schema keeps its number: writing 2 over 7 would make the program that
    // created it migrate again.
    QTest::newRow("newer-version-is-left-alone")
        << QStringList({versionTable, "INSERT INTO schema_version VALUES(7)"}) << QStringList({"7"}) << false << true;
    // An index already holds the name of a base table: that CREATE fails, the migration still runs.
    QTest::newRow("failing-base-table-still-migrates")
        << QStringList({versionTable, "INSERT INTO schema_version VALUES(1)", "CREATE TABLE other (a)",
                        "CREATE INDEX recent_files ON other(a)"})
        << QStringList({"2"}) << true << false;
}

void TestSettingsDatabase::migration()
{
    QFETCH(QStringList, setup);
    QFETCH(QStringList, expectedVersions);
    QFETCH(bool, recentProjectsTable);
    QFETCH(bool, opens);
    {
        // The block ends this inspector before open(), so the launcher meets the file alone and
        // the connection name is free for the second inspector below.
        Inspector prepare;
        QVERIFY(prepare.isOpen());
        for (const QString &statement : setup)
            QVERIFY2(prepare.exec(statement), qPrintable(statement));
    }

    QCOMPARE(SettingsDatabase::instance().open().ok(), opens);
    Inspector inspect;
    QCOMPARE(inspect.column(QStringLiteral("SELECT version FROM schema_version")), expectedVersions);
    const QStringList found = inspect.column(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name='recent_projects'"));
    QCOMPARE(found.size() == 1, recentProjectsTable);
    // Expected in every row, the failing one included: one CREATE that is refused must not keep
    // the other base tables from being made.
    QCOMPARE(inspect.column(QStringLiteral("SELECT name FROM sqlite_master WHERE name='app_settings'")),
             QStringList({"app_settings"}));
}

void TestSettingsDatabase::valuesRoundTrip()
{
    SettingsDatabase &settings = SettingsDatabase::instance();
    QVERIFY(settings.open());
    QCOMPARE(settings.value(QStringLiteral("missing"), QStringLiteral("fallback")), QStringLiteral("fallback"));
    settings.setValue(QStringLiteral("ui/locale"), QStringLiteral("en"));
    // The second write to the same key must replace the first; the read below has to give "zh_CN".
    settings.setValue(QStringLiteral("ui/locale"), QStringLiteral("zh_CN"));
    // Quotes and a semicolon would break the statement or drop the table if the value were pasted
    // into the SQL. It has to come back unchanged, as plain text.
    settings.setValue(QStringLiteral("note"), QStringLiteral("中文 'quoted'; DROP TABLE app_settings;"));
    QCOMPARE(settings.value(QStringLiteral("ui/locale"), QString()), QStringLiteral("zh_CN"));
    QCOMPARE(settings.value(QStringLiteral("note"), QString()),
             QStringLiteral("中文 'quoted'; DROP TABLE app_settings;"));

    // The values live in the file, not in memory.
    QVERIFY(settings.open());
    QCOMPARE(settings.value(QStringLiteral("ui/locale"), QString()), QStringLiteral("zh_CN"));
}

void TestSettingsDatabase::defaultProjectPathIsAbsolute()
{
    SettingsDatabase &settings = SettingsDatabase::instance();
    QVERIFY(settings.open());
    QCOMPARE(settings.defaultProjectPath(), QString());
    const QString previous = QDir::currentPath();
    // A relative path is resolved when it is stored, so the folder is switched for that one call
    // and switched back before reading. "line/line.yslib" must come back below m_projects,
    // although no such file exists.
    QVERIFY(QDir::setCurrent(m_projects.path()));
    settings.setDefaultProjectPath(QStringLiteral("line/line.yslib"));
    QDir::setCurrent(previous);
    QCOMPARE(settings.defaultProjectPath(), m_projects.path() + QStringLiteral("/line/line.yslib"));
    // Empty means "no default project". Made absolute it would turn into the current folder, so it
    // has to be stored as it is.
    settings.setDefaultProjectPath(QString());
    QCOMPARE(settings.defaultProjectPath(), QString());
}

void TestSettingsDatabase::openPrunesMissingRecentProjects()
{
    QVERIFY(SettingsDatabase::instance().open());
    const QString oldest = m_projects.filePath(QStringLiteral("oldest.yslib"));
    const QString middle = m_projects.filePath(QStringLiteral("middle.yslib"));
    const QString newest = m_projects.filePath(QStringLiteral("newest.yslib"));
    QVERIFY(TestSupport::writeFile(oldest, "{}"));
    QVERIFY(TestSupport::writeFile(newest, "{}"));
    // Its row is written below, but the file must be missing for the row to count as stale.
    QFile::remove(middle);
    {
        Inspector inspect;
        // The last column orders the list, the highest number first. The two odd entries below get
        // 4 and 5, so they would lead the list if they survived.
        QVERIFY(inspect.exec(QStringLiteral("INSERT INTO recent_projects VALUES('%1','Oldest',1)").arg(oldest)));
        QVERIFY(inspect.exec(QStringLiteral("INSERT INTO recent_projects VALUES('%1','Middle',2)").arg(middle)));
        QVERIFY(inspect.exec(QStringLiteral("INSERT INTO recent_projects VALUES('%1','Newest',3)").arg(newest)));
        // Written by another program with a relative path to a file that is gone.
        QVERIFY(inspect.exec(QStringLiteral("INSERT INTO recent_projects VALUES('gone/x.yslib','Gone',4)")));
        // A folder is not a project file.
        QVERIFY(inspect.exec(QStringLiteral("INSERT INTO recent_projects VALUES('%1','Folder',5)")
                                 .arg(m_projects.path())));
    }

    // Pruning belongs to open(), hence the second call after the rows were written behind its
    // back. Of the five rows those numbered 3 and 1 remain, in that order.
    QVERIFY(SettingsDatabase::instance().open());
    const QList<RecentProject> recent = SettingsDatabase::instance().recentProjects(10);
    QCOMPARE(paths(recent), QStringList({newest, oldest}));
    QCOMPARE(recent.first().displayName, QStringLiteral("Newest"));
}

void TestSettingsDatabase::recentProjectsHonourLimit()
{
    QVERIFY(SettingsDatabase::instance().open());
    QStringList expected;
    {
        Inspector inspect;
        for (int i = 0; i < 4; ++i) {
            const QString path = m_projects.filePath(QStringLiteral("p%1.yslib").arg(i));
            QVERIFY(TestSupport::writeFile(path, "{}"));
            QVERIFY(inspect.exec(QStringLiteral("INSERT INTO recent_projects VALUES('%1','P',%2)").arg(path).arg(i)));
            // Prepending builds the expected order, newest first: p3, p2, p1, p0. A limit of 1
            // gives p3 and a limit of 3 gives p3, p2, p1; after p3 is removed the other three
            // remain.
            expected.prepend(path);
        }
    }
    QCOMPARE(paths(SettingsDatabase::instance().recentProjects(1)), expected.mid(0, 1));
    QCOMPARE(paths(SettingsDatabase::instance().recentProjects(3)), expected.mid(0, 3));
    SettingsDatabase::instance().removeRecentProject(expected.first());
    QCOMPARE(paths(SettingsDatabase::instance().recentProjects(10)), expected.mid(1));
}

void TestSettingsDatabase::notADatabaseKeepsDefaultsAndFile()
{
    const QByteArray garbage = QByteArray("this is not an SQLite file, but it must survive: ") + QByteArray("\x01\x02\x03");
    QVERIFY(TestSupport::writeFile(AppPaths::databasePath(), garbage));

    SettingsDatabase &settings = SettingsDatabase::instance();
    const Result<void> opened = settings.open();
    QVERIFY(!opened.ok());
    // The start's log line names the cause: the schema's statement that the file refused.
    QVERIFY2(opened.error().contains(QLatin1String("not a database")), qPrintable(opened.error()));
    QCOMPARE(settings.value(QStringLiteral("ui/locale"), QStringLiteral("dflt")), QStringLiteral("dflt"));
    // Writes and removals on a refused file must do nothing to it. The last check compares the
    // content byte for byte, so neither a new schema nor an emptied file would pass.
    settings.setValue(QStringLiteral("ui/locale"), QStringLiteral("en"));
    settings.removeRecentProject(QStringLiteral("/x.yslib"));
    QCOMPARE(settings.recentProjects(5).size(), 0);
    QCOMPARE(settings.defaultProjectPath(), QString());
    QCOMPARE(TestSupport::readFile(AppPaths::databasePath()), garbage);
}

void TestSettingsDatabase::unopenableFileKeepsDefaults()
{
    // A folder where the file should be.
    QVERIFY(QDir().mkpath(AppPaths::databasePath()));
    SettingsDatabase &settings = SettingsDatabase::instance();
    const Result<void> opened = settings.open();
    QVERIFY(!opened.ok());
    QVERIFY(!opened.error().isEmpty());
    QCOMPARE(settings.value(QStringLiteral("k"), QStringLiteral("d")), QStringLiteral("d"));
    settings.setValue(QStringLiteral("k"), QStringLiteral("v"));
    QCOMPARE(settings.recentProjects(1).size(), 0);
    // Removed here because init() deletes with QFile::remove, which does not take a folder away,
    // and the tests that follow need a file in this place.
    QVERIFY(QDir(AppPaths::databasePath()).removeRecursively());
}

// Another program reads the file while the launcher starts for the first time: the schema's commit
// cannot get its lock. Nothing of the launcher may stay locked, and the run's settings land later.
void TestSettingsDatabase::readLockDuringFirstStartKeepsSettings()
{
    SettingsDatabase &settings = SettingsDatabase::instance();
    // Taken before the first open(), so the schema itself is still missing when the lock is met
    // and not just a value.
    LockHolder reader(QStringLiteral("read"));
    QVERIFY(reader.isHeld());

    QVERIFY(!settings.open());
    // There is no table to take this value yet. It has to wait in memory, and the schema must be
    // made before it can land.
    settings.setValue(QStringLiteral("ui/locale"), QStringLiteral("zh_CN"));
    QVERIFY(settings.hasPendingWrites());
    QCOMPARE(linesContaining(QStringLiteral("Settings could not be saved yet: ")), 1);

    QVERIFY(reader.release());
    {
        // No transaction of the launcher is left open: another writer gets in at once.
        Inspector other;
        // Fails if the launcher's refused commit left its transaction open, because SQLite allows
        // one writer at a time.
        QVERIFY(other.exec(QStringLiteral("CREATE TABLE other_program (a)")));
    }
    // QTRY_VERIFY keeps processing events while it waits, five seconds by default, which gives the
    // waiting writes a chance to be tried again.
    QTRY_VERIFY(!settings.hasPendingWrites());

    // What the run chose is in the file, in the schema the launcher creates.
    Inspector inspect;
    QCOMPARE(inspect.column(QStringLiteral("SELECT value FROM app_settings WHERE key='ui/locale'")),
             QStringList({"zh_CN"}));
    QCOMPARE(inspect.column(QStringLiteral("SELECT version FROM schema_version")), QStringList({"2"}));
    QCOMPARE(linesContaining(QStringLiteral("Settings saved after the database became free.")), 1);
}

// Another program holds the file exclusively: each try of the start gives up at once (the window
// stays live), reports the settings as locked instead of as defaults, stores nothing over them,
// and reads them once the file is free.
void TestSettingsDatabase::exclusiveLockIsReportedNotTakenForDefaults()
{
    SettingsDatabase &settings = SettingsDatabase::instance();
    // These values stand for an earlier run: Chinese and a default project. They differ from the
    // "en" passed as the default below, so mistaking a locked file for an empty one would show.
    QVERIFY(settings.open());
    settings.setValue(QStringLiteral("ui/locale"), QStringLiteral("zh_CN"));
    const QString project = m_projects.filePath(QStringLiteral("lineA.yslib"));
    QVERIFY(TestSupport::writeFile(project, "{}"));
    settings.setDefaultProjectPath(project);
    // Other tests may have logged this line before, so the check further down looks for one more
    // than this count.
    const int unreadLines = linesContaining(QStringLiteral("Setting ui/locale could not be read: database is locked."));

    LockHolder writer(QStringLiteral("exclusive"));
    QVERIFY(writer.isHeld());
    // Covers the open and twenty-one reads of the startup settings. If each try waited for the
    // lock, even a twentieth of a second apiece would use up the one second allowed.
    QElapsedTimer clock;
    clock.start();
    // The result is dropped on purpose: what counts under a lock is that metLockSinceOpen()
    // remembers it, so that the start can tell "locked" from "broken".
    static_cast<void>(settings.open());
    QVERIFY(settings.metLockSinceOpen());
    StartupSettings start = settings.readStartupSettings();
    QCOMPARE(start.status, StartupSettings::Status::Locked);
    QCOMPARE(start.lockReason, QStringLiteral("database is locked"));
    // The fields are empty because nothing was read, and not because nothing is stored. Callers
    // have to look at the status before they use them.
    QVERIFY(start.locale.isEmpty() && start.defaultProjectPath.isEmpty() && start.recentProjects.isEmpty());
    LocaleManager::instance().applyStartupLocale(start, QStringLiteral("en"));
    // English is shown for now, but the manager remembers that the stored choice is still to come.
    QVERIFY(LocaleManager::instance().awaitsStoredLocale());
    for (int i = 0; i < 20; ++i)
        QCOMPARE(settings.readStartupSettings().status, StartupSettings::Status::Locked);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    // The language shown meanwhile is not stored over the one that could not be read.
    QVERIFY(!settings.hasPendingWrites());
    // The start's tries are not news; a read outside them names what it could not read, once.
    QCOMPARE(linesContaining(QStringLiteral(" could not be read: ")), 0);
    bool readable = true;
    // The caller gets its default in both cases; only the flag tells "could not be read" from "not
    // stored".
    QCOMPARE(settings.value(QStringLiteral("ui/locale"), QStringLiteral("dflt"), &readable), QStringLiteral("dflt"));
    QVERIFY(!readable);
    // The second read of the same key must not add a line, which is why the count below grows by
    // one and not by two.
    settings.value(QStringLiteral("ui/locale"));
    QCOMPARE(linesContaining(QStringLiteral("Setting ui/locale could not be read: database is locked.")), unreadLines + 1);

    // A change made on purpose is accepted during the lock and waits, unlike the provisional
    // language above, which was not queued at all.
    settings.setValue(QStringLiteral("update/online_skipped_version_fingerprint"), QStringLiteral("abc"));
    QVERIFY(settings.hasPendingWrites());
    QVERIFY(writer.release());
    // Read again without another open(): the connection made during the lock has to be usable once
    // the file is free.
    start = settings.readStartupSettings();
    QCOMPARE(start.status, StartupSettings::Status::Read);
    QCOMPARE(start.locale, QStringLiteral("zh_CN"));
    QCOMPARE(start.defaultProjectPath, project);
    // The same call as before, now with settings that were read, replaces the provisional English
    // by the stored Chinese and ends the waiting.
    LocaleManager::instance().applyStartupLocale(start, QStringLiteral("en"));
    QVERIFY(!LocaleManager::instance().awaitsStoredLocale());
    QCOMPARE(LocaleManager::instance().currentLocale(), QStringLiteral("zh_CN"));
    QTRY_VERIFY(!settings.hasPendingWrites());

    Inspector inspect;
    // Ordered by key, the default project comes first, then "ui/locale", then "update/...", as 'i'
    // sorts before 'p'. "zh_CN" in the middle shows that "en" was not stored over it.
    QCOMPARE(inspect.column(QStringLiteral("SELECT value FROM app_settings ORDER BY key")),
             QStringList({project, "zh_CN", "abc"}));
}

// Another program reads the file (a shared lock): the start reads every stored setting, and the
// file keeps them.
void TestSettingsDatabase::readLockStillReadsStartupSettings()
{
    SettingsDatabase &settings = SettingsDatabase::instance();
    QVERIFY(settings.open());
    settings.setValue(QStringLiteral("ui/locale"), QStringLiteral("zh_CN"));
    const QString project = m_projects.filePath(QStringLiteral("lineB.yslib"));
    QVERIFY(TestSupport::writeFile(project, "{}"));
    settings.setDefaultProjectPath(project);
    {
        Inspector inspect;
        QVERIFY(inspect.exec(QStringLiteral("INSERT INTO recent_projects VALUES('%1','B',1)").arg(project)));
        // Written after the last unlocked open(), so it has not been pruned, and its higher number
        // puts it ahead of the real project.
        QVERIFY(inspect.exec(QStringLiteral("INSERT INTO recent_projects VALUES('%1','Gone',2)")
                                 .arg(m_projects.filePath(QStringLiteral("gone.yslib")))));
    }

    LockHolder reader(QStringLiteral("read"));
    QVERIFY(reader.isHeld());
    // Pruning would have to write, which the reader prevents, so the result of open() says nothing
    // about whether the settings can be read.
    static_cast<void>(settings.open());
    const StartupSettings start = settings.readStartupSettings();
    QCOMPARE(start.status, StartupSettings::Status::Read);
    QCOMPARE(start.locale, QStringLiteral("zh_CN"));
    QCOMPARE(start.defaultProjectPath, project);
    QCOMPARE(startProjectPath(start), project);
    // The missing project that the lock kept from being pruned is never the one chosen.
    StartupSettings noDefault = start;
    // With the default removed the choice falls to the recent projects. There the missing file
    // stands first and has to be passed over in favour of lineB.yslib.
    noDefault.defaultProjectPath.clear();
    QCOMPARE(startProjectPath(noDefault), project);
    QVERIFY(reader.release());
}

// While a reader keeps writes out, the operator switches the language and back: the file must end
// with the last choice, though it still holds that same value from before.
void TestSettingsDatabase::latestChangeWinsWhileWritesWait()
{
    SettingsDatabase &settings = SettingsDatabase::instance();
    QVERIFY(settings.open());
    settings.setValue(QStringLiteral("ui/locale"), QStringLiteral("zh_CN"));

    LockHolder reader(QStringLiteral("read"));
    QVERIFY(reader.isHeld());
    settings.setValue(QStringLiteral("ui/locale"), QStringLiteral("en"));
    QVERIFY(settings.hasPendingWrites());
    // LocaleManager writes nothing when the stored name already fits. Here the file still says
    // "zh_CN" while "en" is waiting, so it has to go by the waiting value; going by the file would
    // skip this write and let "en" land later.
    LocaleManager::instance().setLocale(QStringLiteral("zh_CN"));
    QCOMPARE(settings.value(QStringLiteral("ui/locale")), QStringLiteral("zh_CN"));

    QVERIFY(reader.release());
    // The last value must be in the file once nothing is waiting. Had the older "en" been written
    // after it or in its place, the column below would show that.
    QTRY_VERIFY(!settings.hasPendingWrites());
    Inspector inspect;
    QCOMPARE(inspect.column(QStringLiteral("SELECT value FROM app_settings WHERE key='ui/locale'")),
             QStringList({"zh_CN"}));
}

QTEST_GUILESS_MAIN(TestSettingsDatabase)
#include "tst_settingsdatabase.moc"
