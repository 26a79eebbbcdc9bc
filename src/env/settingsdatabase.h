#pragma once

#include "base/result.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

class QSqlError;
class QTimer;

// One row of the recent-project list that other programs of the suite keep in the same file.
struct RecentProject
{
    QString path;
    QString displayName;
};

// What a start reads from the settings before it chooses the project and the language.
struct StartupSettings
{
    // Read: the values below are the stored ones (or absent). Locked: another program holds the
    // file, nothing below may be trusted. Unavailable: no database could be opened, so the
    // defaults are all there is.
    enum class Status { Read, Locked, Unavailable };

    Status status = Status::Unavailable;
    QString locale;
    QString defaultProjectPath;
    QList<RecentProject> recentProjects; // newest first
    QString lockReason;                  // why the last try could not read, when Locked
};

// The launcher's SQLite settings: a key/value table and the recent-project list.
// A database that cannot be opened leaves every read at its default. Other programs of the suite
// use the same file: while one of them locks it, statements give up after a short wait, reads
// return their defaults and a changed setting is written again in the background until it lands.
// The start does not take those defaults: it waits for readStartupSettings() to see the file.
class SettingsDatabase
{
public:
    // How long one statement waits for another program's lock: short, because the GUI thread waits.
    static constexpr int kBusyTimeoutMs = 250;
    // How often a setting that could not be written is tried again.
    static constexpr int kRetryIntervalMs = 500;

    static SettingsDatabase &instance();

    // Fails when the file cannot be opened or its schema not be made, saying why.
    Result<void> open();
    bool ensureSchema();

    // `readable`, when given, is set to false when the stored value could not be read because
    // another program locks the database (the default is returned then).
    QString value(const QString &key, const QString &defaultValue = QString(), bool *readable = nullptr) const;
    void setValue(const QString &key, const QString &value);

    QString defaultProjectPath() const;
    void setDefaultProjectPath(const QString &path);

    // `readable` as for value(): false when a lock kept the list from being read.
    QList<RecentProject> recentProjects(int limit, bool *readable = nullptr) const;

    // One try, without waiting, at what a start needs, read in one transaction so that the values
    // belong together. A schema that a lock kept out is made first, when the lock allows it now.
    StartupSettings readStartupSettings();
    // Whether a statement met another program's lock since open() began (the file itself is fine).
    bool metLockSinceOpen() const { return m_metLock; }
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
    void noteReadFailure(const QString &what, const QSqlError &error) const;
    void leaveLocked();
    void applyBusyTimeout() const;
    void queueWrite(const QString &key, const QString &value, const QString &reason);
    void retryPendingWrites();
    void flushAtQuit();

    bool m_opened = false;
    QString m_firstFailure; // the first statement error since open() began
    bool m_schemaReady = false;
    bool m_quiet = false; // background retries do not repeat their warnings every round
    mutable bool m_metLock = false;
    mutable QString m_lockReason; // the driver's text of the last lock met
    mutable Access m_access = Access::Free;
    mutable QStringList m_unreadLogged; // what a lock kept from being read, told once per lock
    bool m_writeFailureLogged = false;
    QMap<QString, QString> m_pending; // key -> the latest value that could not be written
    std::unique_ptr<QTimer> m_retryTimer;
};
