#pragma once

#include <QList>
#include <QString>

// One row of the recent-project list that other programs of the suite keep in the same file.
struct RecentProject
{
    QString path;
    QString displayName;
};

// The launcher's SQLite settings: a key/value table and the recent-project list.
// A database that cannot be opened leaves every read at its default.
class SettingsDatabase
{
public:
    static SettingsDatabase &instance();

    bool open();
    bool ensureSchema();

    QString value(const QString &key, const QString &defaultValue = QString()) const;
    void setValue(const QString &key, const QString &value);

    QString defaultProjectPath() const;
    void setDefaultProjectPath(const QString &path);

    QList<RecentProject> recentProjects(int limit) const;
    void removeRecentProject(const QString &path);

    static QString connectionName();

private:
    SettingsDatabase() = default;
    bool createSchema();
    bool execute(const QString &statement);
    void pruneRecentProjects();
    void deleteRecentRow(const QString &storedPath);
};
