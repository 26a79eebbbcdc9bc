#pragma once

#include <QString>
#include <QStringList>

// What the launcher knows about the installation it runs from: the application folder, the root
// of its tree, the per-user data folder and what a technician set in the environment (update roots,
// update server, extra CA, the development fallback). Built once on the GUI thread at start-up and
// handed to whoever needs it, so that no unit below the controller asks the process or the
// environment. Folder answers that depend on what exists (USER, plug-ins, configuration, keys) look
// at the file system on each call, as an installation may be changed while the launcher runs.
class Installation
{
public:
    Installation() = default;

    // The running process: its executable's folder, the per-user data folder and the environment.
    // The root is not searched yet (findRoot does that, logging each parent passed over).
    static Installation fromProcess();
    // As fromProcess, for an executable in `appDir`.
    static Installation fromEnvironment(const QString &appDir);
    // A tree at `appDir` with the given data folder and nothing from the environment; the root is
    // `appDir` until findRoot.
    static Installation atFolders(const QString &appDir, const QString &dataDir);

    // The root from `appDir` upwards (appDir and at most five parents). A parent counts only when no
    // one but the installation's owner and the administrators can write it and its marker is theirs.
    void findRoot();

    bool isNull() const { return m_appDir.isEmpty(); }
    QString appDir() const { return m_appDir; }
    QString rootDir() const { return m_rootDir; }
    QString dataDir() const { return m_dataDir; }

    // VANTREL_DEV is "1" or "true" in any letter case.
    bool devFallbackEnabled() const { return m_devFallback; }
    void setDevFallbackEnabled(bool enabled) { m_devFallback = enabled; }
    // VANTREL_UPDATE_ROOTS: folders searched for an offline package before the mounted volumes.
    QStringList updateRoots() const { return m_updateRoots; }
    void setUpdateRoots(const QStringList &roots) { m_updateRoots = roots; }
    // VANTREL_UPDATE_HOST: the update server for this machine, before the update/server_host setting.
    QString updateHostOverride() const { return m_updateHost; }
    void setUpdateHostOverride(const QString &host) { m_updateHost = host; }
    // VANTREL_UPDATE_CA: a PEM file of CAs trusted for update downloads besides the system's.
    QString updateCaFile() const { return m_updateCaFile; }
    void setUpdateCaFile(const QString &path) { m_updateCaFile = path; }

    bool isRepositoryLayout() const;
    QString userDir() const;
    QString pluginsDir() const;
    // The configuration shipped beside the executable (release_version.json, license.txt).
    QString applicationConfigDir() const;
    QString configDir() const;
    // True when `path` is in the application folder or no one but the installation's owner and the
    // administrators can write it; a refusal is logged once ("... is writable by other users; not used").
    bool isTrustedConfigPath(const QString &path) const;
    QString functionLibPath() const;
    QString updatePublicKeyPath() const;
    // The release keys trusted: updatePublicKeyPath and every trusted `*.pub` of `update.d`, by name.
    QStringList trustedKeyPaths() const;
    QString componentRoot() const;

    QString dumpsDir() const;
    QString launcherLogPath() const;
    QString databasePath() const;
    QString nonceFilePath(qint64 pid) const;
    QString updateTempFilePath(const QString &name) const;
    QString updateBackupDir() const;
    QString updateCacheDir() const;

private:
    bool isInsideAppDir(const QString &path) const;

    QString m_appDir;
    QString m_rootDir;
    QString m_dataDir;
    bool m_devFallback = false;
    QStringList m_updateRoots;
    QString m_updateHost;
    QString m_updateCaFile;
};
