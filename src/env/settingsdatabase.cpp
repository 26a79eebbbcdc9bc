#include "env/settingsdatabase.h"

#include "env/apppaths.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtDebug>

namespace {

const int kPruneWindow = 100;

QSqlDatabase connection()
{
    return QSqlDatabase::database(SettingsDatabase::connectionName(), true);
}

} // namespace

SettingsDatabase &SettingsDatabase::instance()
{
    static SettingsDatabase database;
    return database;
}

QString SettingsDatabase::connectionName()
{
    return QStringLiteral("vantrel");
}

bool SettingsDatabase::open()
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
    if (!database.open()) {
        qWarning().noquote() << "Database open failed:" << database.lastError().text();
        return false;
    }
    if (!ensureSchema())
        return false;
    pruneRecentProjects();
    return true;
}

bool SettingsDatabase::execute(const QString &statement)
{
    QSqlQuery query(connection());
    if (query.exec(statement))
        return true;
    qWarning().noquote() << query.lastError().text() << statement;
    return false;
}

bool SettingsDatabase::ensureSchema()
{
    // One commit for the whole schema: a first start would otherwise wait for a disk flush per table.
    QSqlDatabase database = connection();
    const bool batched = database.transaction();
    const bool ok = createSchema();
    if (batched)
        database.commit();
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
        if (!selected)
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

QString SettingsDatabase::value(const QString &key, const QString &defaultValue) const
{
    QSqlQuery query(connection());
    if (!query.prepare(QStringLiteral("SELECT value FROM app_settings WHERE key=?")))
        return defaultValue;
    query.addBindValue(key);
    if (query.exec() && query.next())
        return query.value(0).toString();
    return defaultValue;
}

void SettingsDatabase::setValue(const QString &key, const QString &value)
{
    QSqlQuery query(connection());
    if (!query.prepare(QStringLiteral("INSERT OR REPLACE INTO app_settings(key,value) VALUES(?,?)")))
        return;
    query.addBindValue(key);
    query.addBindValue(value);
    query.exec();
}

QString SettingsDatabase::defaultProjectPath() const
{
    return value(QStringLiteral("default_project_path"), QString());
}

void SettingsDatabase::setDefaultProjectPath(const QString &path)
{
    if (path.isEmpty())
        setValue(QStringLiteral("default_project_path"), QString());
    else
        setValue(QStringLiteral("default_project_path"), QFileInfo(path).absoluteFilePath());
}

QList<RecentProject> SettingsDatabase::recentProjects(int limit) const
{
    QList<RecentProject> projects;
    QSqlQuery query(connection());
    if (!query.prepare(QStringLiteral(
            "SELECT yslib_path, display_name FROM recent_projects ORDER BY last_opened DESC LIMIT ?")))
        return projects;
    query.addBindValue(limit);
    if (!query.exec())
        return projects;
    while (query.next())
        projects.append({query.value(0).toString(), query.value(1).toString()});
    return projects;
}

void SettingsDatabase::removeRecentProject(const QString &path)
{
    deleteRecentRow(QFileInfo(path).absoluteFilePath());
}

void SettingsDatabase::deleteRecentRow(const QString &storedPath)
{
    QSqlQuery query(connection());
    if (!query.prepare(QStringLiteral("DELETE FROM recent_projects WHERE yslib_path=?")))
        return;
    query.addBindValue(storedPath);
    query.exec();
}

void SettingsDatabase::pruneRecentProjects()
{
    const QList<RecentProject> projects = recentProjects(kPruneWindow);
    for (const RecentProject &project : projects) {
        if (QFileInfo(project.path).isFile())
            continue;
        removeRecentProject(project.path);
        // Rows written by other programs may hold a relative or backslashed path that the absolute
        // form above does not match; remove them by their stored text so they cannot be chosen later.
        if (QFileInfo(project.path).absoluteFilePath() != project.path)
            deleteRecentRow(project.path);
    }
}
