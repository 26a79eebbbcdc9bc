#include "env/settingsdatabase.h"

#include "env/apppaths.h"
#include "env/launcherlog.h"
#include "fs/regularfile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QVariant>
#include <QtDebug>

namespace {

// Each open() checks at most this many of the newest rows, which bounds the file lookups on a long
// list.
const int kPruneWindow = 100;
// The last try when the launcher closes may wait longer: nobody waits on the window any more.
const int kQuitBusyTimeoutMs = 2000;

QSqlDatabase connection()
{
    // Passing true reopens a closed connection. No member keeps a copy of the handle, so open()
    // can remove the connection by name.
    return QSqlDatabase::database(SettingsDatabase::connectionName(), true);
}

// SQLITE_BUSY and SQLITE_LOCKED, also in their extended forms: another connection holds a lock.
bool isLockError(const QSqlError &error)
{
    bool numeric = false;
    // Extended codes carry the basic code in their low byte: 517 & 0xff is 5, so it counts as
    // busy. An error without a numeric code is not a lock.
    const int code = error.nativeErrorCode().toInt(&numeric);
    return numeric && ((code & 0xff) == 5 || (code & 0xff) == 6);
}

QString reasonOf(const QSqlError &error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.isEmpty() ? QStringLiteral("database is locked") : text;
}

} // namespace

// Both are defined here because the header only forward-declares QTimer, and destroying the
// unique_ptr needs the full type.
SettingsDatabase::SettingsDatabase() = default;
SettingsDatabase::~SettingsDatabase() = default;

SettingsDatabase &SettingsDatabase::instance()
{
    static SettingsDatabase database;
    return database;
}

QString SettingsDatabase::connectionName()
{
    return QStringLiteral("vantrel");
}

Result<void> SettingsDatabase::open()
{
    // Registering again replaces the earlier connection of the same name.
    if (QSqlDatabase::contains(connectionName())) {
        {
            QSqlDatabase previous = QSqlDatabase::database(connectionName(), false);
            previous.close();
        }
        QSqlDatabase::removeDatabase(connectionName());
    }

    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName());
    database.setDatabaseName(AppPaths::databasePath());
    m_opened = false;
    m_schemaReady = false;
    m_metLock = false;
    m_firstFailure.clear();
    if (!database.open()) {
        qWarning().noquote() << "Database open failed:" << database.lastError().text();
        return Failure{database.lastError().text()};
    }
    m_opened = true;
    applyBusyTimeout();
    if (!ensureSchema())
        return Failure{m_firstFailure};
    pruneRecentProjects();
    return {};
}

bool SettingsDatabase::execute(const QString &statement)
{
    QSqlQuery query(connection());
    if (query.exec(statement))
        return true;
    noteFailure(query.lastError());
    // Only the first error is kept, because later ones often just follow from it; open() hands
    // this text to its caller.
    if (m_firstFailure.isEmpty())
        m_firstFailure = query.lastError().text();
    if (!m_quiet)
        qWarning().noquote() << query.lastError().text() << statement;
    return false;
}

bool SettingsDatabase::ensureSchema()
{
    // One commit for the whole schema: a first start would otherwise wait for a disk flush per table.
    QSqlDatabase database = connection();
    // If the transaction cannot begin, batched is false and each statement commits on its own.
    const bool batched = database.transaction();
    bool ok = createSchema();
    if (batched && !database.commit()) {
        // Another program's lock outlasted the wait. An open write transaction would keep every
        // other writer out for the whole run and vanish at exit, so it goes, and the statements
        // run on their own: whatever lands now stays.
        const QSqlError error = database.lastError();
        if (!m_quiet)
            qWarning().noquote() << "Settings schema commit failed:" << error.text();
        noteFailure(error);
        database.rollback();
        ok = createSchema();
    }
    // While this is false, retryPendingWrites() runs ensureSchema() again before it writes any
    // setting.
    m_schemaReady = ok;
    return ok;
}

bool SettingsDatabase::createSchema()
{
    if (!execute(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
        return false;

    int version = 1;
    {
        const QString select = QStringLiteral("SELECT version FROM schema_version LIMIT 1");
        QSqlQuery query(connection());
        const bool selected = query.exec(select);
        if (!selected && !m_quiet)
            qWarning().noquote() << query.lastError().text() << select;
        if (selected && query.next()) {
            version = qMax(1, query.value(0).toInt());
        } else {
            execute(QStringLiteral("INSERT INTO schema_version(version) VALUES(1)"));
        }
    }

    const QStringList baseTables = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS app_settings (key TEXT PRIMARY KEY, value TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS recent_files (path TEXT PRIMARY KEY, last_opened TEXT, encoding TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS debug_sessions (id INTEGER PRIMARY KEY AUTOINCREMENT,started_at TEXT, script_hash TEXT, status TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS debug_messages (id INTEGER PRIMARY KEY AUTOINCREMENT,session_id INTEGER, ts TEXT, line_no INTEGER, message TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS parameter_snapshots (id INTEGER PRIMARY KEY AUTOINCREMENT,session_id INTEGER, scope_id INTEGER, payload TEXT)"),
    };
    bool ok = true;
    for (const QString &statement : baseTables) {
        if (!execute(statement)) {
            ok = false;
            break;
        }
    }

    if (version > 1)
        return ok;
    if (!execute(QStringLiteral("CREATE TABLE IF NOT EXISTS recent_projects (yslib_path TEXT PRIMARY KEY,display_name TEXT,last_opened INTEGER NOT NULL)")))
        return false;
    execute(QStringLiteral("UPDATE schema_version SET version=2"));
    return ok;
}

QString SettingsDatabase::value(const QString &key, const QString &defaultValue, bool *readable) const
{
    if (readable)
        *readable = true;
    // A change of this run that still waits for the file is what the run reads back.
    const auto pending = m_pending.constFind(key);
    if (pending != m_pending.constEnd())
        return pending.value();
    QSqlQuery query(connection());
    if (query.prepare(QStringLiteral("SELECT value FROM app_settings WHERE key=?"))) {
        query.addBindValue(key);
        if (query.exec())
            return query.next() ? query.value(0).toString() : defaultValue;
    }
    // A table that is not there yet holds no value; only a lock leaves the stored one unknown.
    noteReadFailure(key, query.lastError());
    if (readable && isLockError(query.lastError()))
        *readable = false;
    return defaultValue;
}

// Sets `error` only on failure. Both a failed prepare and a failed exec end there, and a lock
// among them switches to the Locked state. Queueing is left to the caller.
bool SettingsDatabase::writeValue(const QString &key, const QString &value, QSqlError *error)
{
    QSqlQuery query(connection());
    if (query.prepare(QStringLiteral("INSERT OR REPLACE INTO app_settings(key,value) VALUES(?,?)"))) {
        query.addBindValue(key);
        query.addBindValue(value);
        if (query.exec())
            return true;
    }
    *error = query.lastError();
    noteFailure(*error);
    return false;
}

void SettingsDatabase::setValue(const QString &key, const QString &value)
{
    if (!m_opened)
        return;
    QSqlError error;
    if (writeValue(key, value, &error)) {
        // An older value still waiting under this key would otherwise be written over the new one
        // by the next retry. If the map is now empty, the running timer's next round leaves the
        // Locked state.
        m_pending.remove(key);
        return;
    }
    // Waiting helps only against a lock: the write itself, or the schema that a lock kept out.
    if (isLockError(error) || (!m_schemaReady && m_access == Access::Locked))
        queueWrite(key, value, reasonOf(error));
}

QString SettingsDatabase::defaultProjectPath() const
{
    return value(QStringLiteral("default_project_path"), QString());
}

void SettingsDatabase::setDefaultProjectPath(const QString &path)
{
    // An empty path is stored as an empty value, which startProjectPath() treats as no default.
    // Other paths are stored in absolute form, so they do not depend on the working directory of a
    // later start.
    if (path.isEmpty())
        setValue(QStringLiteral("default_project_path"), QString());
    else
        setValue(QStringLiteral("default_project_path"), QFileInfo(path).absoluteFilePath());
}

QList<RecentProject> SettingsDatabase::recentProjects(int limit, bool *readable) const
{
    if (readable)
        *readable = true;
    QList<RecentProject> projects;
    QSqlQuery query(connection());
    const auto failed = [&]() {
        noteReadFailure(QStringLiteral("recent_projects"), query.lastError());
        if (readable && isLockError(query.lastError()))
            *readable = false;
        return projects;
    };
    if (!query.prepare(QStringLiteral(
            "SELECT yslib_path, display_name FROM recent_projects ORDER BY last_opened DESC LIMIT ?")))
        return failed();
    query.addBindValue(limit);
    if (!query.exec())
        return failed();
    while (query.next())
        projects.append({query.value(0).toString(), query.value(1).toString()});
    return projects;
}

void SettingsDatabase::removeRecentProject(const QString &path)
{
    deleteRecentRow(QFileInfo(path).absoluteFilePath());
}

// Matches the stored text exactly. Unlike a setting, a delete refused by a lock is not queued: the
// row stays until a later call removes it.
void SettingsDatabase::deleteRecentRow(const QString &storedPath)
{
    QSqlQuery query(connection());
    if (!query.prepare(QStringLiteral("DELETE FROM recent_projects WHERE yslib_path=?"))) {
        noteFailure(query.lastError());
        return;
    }
    query.addBindValue(storedPath);
    if (!query.exec())
        noteFailure(query.lastError());
}

void SettingsDatabase::pruneRecentProjects()
{
    const QList<RecentProject> projects = recentProjects(kPruneWindow);
    for (const RecentProject &project : projects) {
        if (Fs::entryKindAt(project.path) == Fs::EntryKind::Regular)
            continue;
        removeRecentProject(project.path);
        // Rows written by other programs may hold a relative or backslashed path that the absolute
        // form above does not match; remove them by their stored text so they cannot be chosen later.
        if (QFileInfo(project.path).absoluteFilePath() != project.path)
            deleteRecentRow(project.path);
    }
}

StartupSettings SettingsDatabase::readStartupSettings()
{
    StartupSettings settings;
    if (!m_opened)
        return settings;
    // Tried again and again while a start waits: the attempts themselves are not news.
    const bool wasQuiet = m_quiet;
    m_quiet = true;
    if (!m_schemaReady)
        ensureSchema();
    QSqlDatabase database = connection();
    // Once the first read holds the file, no writer can change it before the last one.
    const bool batched = database.transaction();
    bool localeRead = true;
    bool defaultRead = true;
    bool recentRead = true;
    settings.locale = value(QStringLiteral("ui/locale"), QString(), &localeRead);
    settings.defaultProjectPath = value(QStringLiteral("default_project_path"), QString(), &defaultRead);
    settings.recentProjects = recentProjects(kPruneWindow, &recentRead);
    if (batched && !database.commit())
        database.rollback();
    m_quiet = wasQuiet;

    if (!localeRead || !defaultRead || !recentRead) {
        settings.status = StartupSettings::Status::Locked;
        settings.lockReason = m_lockReason.isEmpty() ? QStringLiteral("database is locked") : m_lockReason;
        settings.locale.clear();
        settings.defaultProjectPath.clear();
        settings.recentProjects.clear();
        return settings;
    }
    settings.status = StartupSettings::Status::Read;
    if (m_metLock) {
        // The prune of open() may have met the lock; what it left is tidied now, when it can be.
        m_quiet = true;
        pruneRecentProjects();
        m_quiet = wasQuiet;
        if (m_pending.isEmpty())
            leaveLocked();
    }
    return settings;
}

void SettingsDatabase::noteFailure(const QSqlError &error) const
{
    if (isLockError(error)) {
        m_metLock = true;
        m_lockReason = reasonOf(error);
    }
    if (!isLockError(error) || m_access == Access::Locked)
        return;
    m_access = Access::Locked;
    // The first wait showed that another program holds the file; the rest of the start does not
    // wait again, so the window comes up at once.
    applyBusyTimeout();
}

void SettingsDatabase::noteReadFailure(const QString &what, const QSqlError &error) const
{
    noteFailure(error);
    if (!isLockError(error) || m_quiet || m_unreadLogged.contains(what))
        return;
    m_unreadLogged << what;
    LauncherLog::append(QStringLiteral("Setting %1 could not be read: %2. Its default is used this time; "
                                       "changed settings are saved once the database is free.")
                            .arg(what, reasonOf(error)));
}

void SettingsDatabase::leaveLocked()
{
    if (m_access == Access::Free)
        return;
    m_access = Access::Free;
    m_unreadLogged.clear();
    m_writeFailureLogged = false;
    applyBusyTimeout();
}

void SettingsDatabase::applyBusyTimeout() const
{
    const int timeoutMs = m_access == Access::Locked ? 0 : kBusyTimeoutMs;
    QSqlQuery query(connection());
    query.exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(timeoutMs));
}

void SettingsDatabase::queueWrite(const QString &key, const QString &value, const QString &reason)
{
    // Inserting replaces an earlier value for the same key, so two changes made during one lock
    // lead to a single write of the latest.
    m_pending.insert(key, value);
    if (!m_writeFailureLogged) {
        m_writeFailureLogged = true;
        LauncherLog::append(
            QStringLiteral("Settings could not be saved yet: %1. Retrying in the background.").arg(reason));
    }
    // The timer is made once and then only stopped and restarted, so its connections, including
    // the one to aboutToQuit, are not made twice.
    if (!m_retryTimer) {
        m_retryTimer = std::make_unique<QTimer>();
        m_retryTimer->setInterval(kRetryIntervalMs);
        QObject::connect(m_retryTimer.get(), &QTimer::timeout, [this] { retryPendingWrites(); });
        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, m_retryTimer.get(), [this] { flushAtQuit(); });
    }
    if (!m_retryTimer->isActive())
        m_retryTimer->start();
}

void SettingsDatabase::retryPendingWrites()
{
    if (!m_opened) {
        // Without an open database nothing can be written; emptying the map lets the code below
        // stop the timer.
        m_pending.clear();
    } else {
        // Silences the warnings of execute() and of a failed schema commit, which would otherwise
        // recur every kRetryIntervalMs.
        m_quiet = true;
        if (!m_schemaReady)
            ensureSchema();
        if (m_schemaReady) {
            for (auto it = m_pending.begin(); it != m_pending.end();) {
                QSqlError error;
                if (writeValue(it.key(), it.value(), &error)) {
                    it = m_pending.erase(it);
                } else if (isLockError(error)) {
                    // The lock covers the whole file, so the remaining keys would fail as well,
                    // and at quit each could wait the full timeout again. They stay queued for the
                    // next round.
                    break;
                } else {
                    // No wait mends this one; it is dropped with the reason.
                    qWarning().noquote() << "Setting" << it.key() << "not saved:" << error.text();
                    it = m_pending.erase(it);
                }
            }
        }
        m_quiet = false;
    }
    // With values still waiting, the timer keeps running and the state stays Locked, so the next
    // round again tries without waiting.
    if (!m_pending.isEmpty())
        return;
    m_retryTimer->stop();
    if (m_access == Access::Locked)
        LauncherLog::append(QStringLiteral("Settings saved after the database became free."));
    leaveLocked();
}

void SettingsDatabase::flushAtQuit()
{
    if (m_pending.isEmpty())
        return;
    {
        QSqlQuery query(connection());
        // Set directly, because applyBusyTimeout() would choose 0 here: queued values imply the
        // Locked state.
        query.exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(kQuitBusyTimeoutMs));
    }
    retryPendingWrites();
    if (!m_pending.isEmpty()) {
        // Only the keys are logged, not the values that are lost.
        LauncherLog::append(QStringLiteral("Settings not saved, the database stayed locked: %1")
                                .arg(QStringList(m_pending.keys()).join(QStringLiteral(", "))));
    }
}
