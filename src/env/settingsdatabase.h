#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <memory>

class QSqlError;
class QTimer;

// One row of the recent-project list that other programs of the suite keep in the same file.
struct RecentProject
{
    QString path;
    QString displayName;
};

// The launcher's SQLite settings: a key/value table and the recent-project list.
// A database that cannot be opened leaves every read at its default. Other programs of the suite
// use the same file: while one of them locks it, statements give up after a short wait, reads
// return their defaults and a changed setting is written again in the background until it lands.
class SettingsDatabase
{
public:
    // How long one statement waits for another program's lock: short, because the GUI thread waits.
    static constexpr int kBusyTimeoutMs = 250;
    // How often a setting that could not be written is tried again.
    static constexpr int kRetryIntervalMs = 500;

    static SettingsDatabase &instance();

    // False when the file cannot be opened or its schema not be made; `error` then says why.
    bool open(QString *error = nullptr);
    bool ensureSchema();

    // `readable`, when given, is set to false when the stored value could not be read because
    // another program locks the database (the default is returned then).
    QString value(const QString &key, const QString &defaultValue = QString(), bool *readable = nullptr) const;
    void setValue(const QString &key, const QString &value);

    QString defaultProjectPath() const;
    void setDefaultProjectPath(const QString &path);

    QList<RecentProject> recentProjects(int limit) const;
    void removeRecentProject(const QString &path);

    // True while a setting waits to be written again.
    bool hasPendingWrites() const { return !m_pending.isEmpty(); }

    static QString connectionName();

private:
    // Whether another program was last seen holding a lock that our statements had to give up on.
    enum class Access { Free, Locked };

    SettingsDatabase();
    ~SettingsDatabase();

    bool createSchema();
    bool execute(const QString &statement);
    bool writeValue(const QString &key, const QString &value, QSqlError *error);
    void pruneRecentProjects();
    void deleteRecentRow(const QString &storedPath);

    void noteFailure(const QSqlError &error) const;
    void noteReadFailure(const QSqlError &error) const;
    void leaveLocked();
    void applyBusyTimeout() const;
    void queueWrite(const QString &key, const QString &value, const QString &reason);
    void retryPendingWrites();
    void flushAtQuit();

    bool m_opened = false;
    QString m_firstFailure; // the first statement error since open() began
    bool m_schemaReady = false;
    bool m_quiet = false; // background retries do not repeat their warnings every round
    mutable Access m_access = Access::Free;
    mutable bool m_readFailureLogged = false;
    bool m_writeFailureLogged = false;
    QMap<QString, QString> m_pending; // key -> the latest value that could not be written
    std::unique_ptr<QTimer> m_retryTimer;
};
