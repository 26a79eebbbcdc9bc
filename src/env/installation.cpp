/*
 * Works out where the parts of the launcher's installation lie: folders, configuration, keys, logs
 * and update files. fromProcess or fromEnvironment fills in the folders and overrides. findRoot
 * has to run next, since the root is empty until then and paths joined to it would start at the
 * top of the file system. configDir prefers the tree's resources/config when isTrustedConfigPath
 * accepts it, else the config folder beside the executable. The data folder paths are plain joins
 * that touch no disk.
 */
#include "env/installation.h"

#include "env/foldertrust.h"
#include "env/launcherlog.h"
#include "fs/regularfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>
#include <set>

namespace {

const char kDevVariable[] = "VANTREL_DEV";
const char kUpdateRootsVariable[] = "VANTREL_UPDATE_ROOTS";
const char kUpdateHostVariable[] = "VANTREL_UPDATE_HOST";
const char kUpdateCaVariable[] = "VANTREL_UPDATE_CA";
const int kMaxRootLevelsUp = 5;

// The marker that makes a folder the root of a tree, or empty.
QString rootMarkerIn(const QDir &dir)
{
    const QString project = dir.filePath(QStringLiteral("Vantrel.pro"));
    if (QFileInfo::exists(project))
        return project;
    const QString sources = dir.filePath(QStringLiteral("src"));
    if (QFileInfo(sources).isDir())
        return sources;
    return QString();
}

// Each refusal is logged once per run, however often the path is asked for.
void logRefusalOnce(const QString &line)
{
    static std::mutex mutex;
    static std::set<QString> logged;
    {
        // The lock covers only the set and ends before append, which takes the log's own lock and
        // emits a signal. A slot run directly from that signal could come back here, and this
        // mutex is not recursive.
        const std::lock_guard<std::mutex> lock(mutex);
        if (!logged.insert(line).second)
            return;
    }
    LauncherLog::append(line);
}

// The value is not trimmed: "TRUE" turns the fallback on, while "yes", " 1" and an unset variable
// leave it off.
bool isDevValue(const QString &value)
{
    return value == QLatin1String("1") || value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

} // namespace

Installation Installation::fromProcess()
{
    return fromEnvironment(QCoreApplication::applicationDirPath());
}

Installation Installation::fromEnvironment(const QString &appDir)
{
    Installation installation = atFolders(appDir, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                                      + QStringLiteral("/Vantrel"));
    installation.m_devFallback = isDevValue(qEnvironmentVariable(kDevVariable));
    // The separator is ";" on Windows and ":" elsewhere. An unset variable splits into one empty
    // entry, which the loop drops along with blank ones: "/a: :/b" gives /a and /b.
    const QStringList roots = qEnvironmentVariable(kUpdateRootsVariable).split(QDir::listSeparator());
    for (const QString &root : roots) {
        if (!root.trimmed().isEmpty())
            installation.m_updateRoots << root.trimmed();
    }
    installation.m_updateHost = qEnvironmentVariable(kUpdateHostVariable).trimmed();
    installation.m_updateCaFile = qEnvironmentVariable(kUpdateCaVariable).trimmed();
    return installation;
}

Installation Installation::atFolders(const QString &appDir, const QString &dataDir)
{
    Installation installation;
    installation.m_appDir = appDir;
    installation.m_dataDir = dataDir;
    return installation;
}

// Climbs until a folder with a marker is accepted. For /opt/v/build/bin with src in /opt/v, levels
// 0 and 1 find nothing and level 2 sets the root to /opt/v if both checks pass. A refused parent
// does not end the climb; a higher one may still be taken.
void Installation::findRoot()
{
    QDir dir(m_appDir);
    const FolderTrust trust(m_appDir);
    // A parent's sources, plug-ins and keys would be trusted: it has to be as safe as the own folder.
    for (int level = 0; level <= kMaxRootLevelsUp; ++level) {
        const QString marker = rootMarkerIn(dir);
        if (!marker.isEmpty()) {
            if (level == 0) {
                m_rootDir = dir.absolutePath();
                return;
            }
            if (!trust.isProtected(dir.absolutePath())) {
                logRefusalOnce(QStringLiteral("%1 is writable by other users; not used").arg(dir.absolutePath()));
            } else if (!trust.isOwnedByTrusted(marker)) {
                logRefusalOnce(QStringLiteral("%1 is owned by another user; not used").arg(marker));
            } else {
                m_rootDir = dir.absolutePath();
                return;
            }
        }
        if (!dir.cdUp())
            break;
    }
    m_rootDir = QDir(m_appDir).absolutePath();
}

// Stricter than findRoot, which also accepts a src folder: a root found through src alone is not a
// repository here. The empty test keeps an unsearched root from becoming a look at /Vantrel.pro.
bool Installation::isRepositoryLayout() const
{
    return !m_rootDir.isEmpty() && QFileInfo::exists(m_rootDir + QStringLiteral("/Vantrel.pro"));
}

// The folder returned need not exist. USER next to the application folder wins if present, then a
// tree with examples/projects gets USER under its root, else the first candidate is returned all
// the same.
QString Installation::userDir() const
{
    const QString candidate = QDir::cleanPath(QDir(m_appDir).absoluteFilePath(QStringLiteral("../USER")));
    if (QFileInfo(candidate).isDir())
        return candidate;
    if (QFileInfo(m_rootDir + QStringLiteral("/examples/projects")).isDir())
        return m_rootDir + QStringLiteral("/USER");
    return candidate;
}

QString Installation::pluginsDir() const
{
    const QString beside = m_appDir + QStringLiteral("/plugins");
    if (QFileInfo(beside).isDir())
        return beside;
    return m_rootDir + QStringLiteral("/plugins");
}

QString Installation::applicationConfigDir() const
{
    return m_appDir + QStringLiteral("/config");
}

bool Installation::isInsideAppDir(const QString &path) const
{
    const QString base = QDir::cleanPath(m_appDir);
    const QString cleaned = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity kCase = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity kCase = Qt::CaseSensitive;
#endif
    // The added slash keeps siblings out: with base /opt/app, /opt/app/config matches but
    // /opt/app2 does not. Cleaning has already turned /opt/app/../x into /opt/x, which is outside.
    return cleaned.compare(base, kCase) == 0 || cleaned.startsWith(base + QLatin1Char('/'), kCase);
}

bool Installation::isTrustedConfigPath(const QString &path) const
{
    if (isInsideAppDir(path))
        return true;
    if (FolderTrust(m_appDir).isProtected(path))
        return true;
    logRefusalOnce(QStringLiteral("%1 is writable by other users; not used").arg(QDir::cleanPath(path)));
    return false;
}

QString Installation::configDir() const
{
    const QString repoConfig = m_rootDir + QStringLiteral("/resources/config");
    // FunctionLib.ini decides for the whole folder: without it, resources/config is passed over
    // even if it holds update.pub.
    if (QFileInfo::exists(repoConfig + QStringLiteral("/FunctionLib.ini")) && isTrustedConfigPath(repoConfig))
        return repoConfig;
    return applicationConfigDir();
}

QString Installation::functionLibPath() const
{
    const QString path = configDir() + QStringLiteral("/FunctionLib.ini");
    if (QFileInfo::exists(path))
        return isTrustedConfigPath(path) ? path : applicationConfigDir() + QStringLiteral("/FunctionLib.ini");
    const QString repoPath = m_rootDir + QStringLiteral("/resources/config/FunctionLib.ini");
    // Reached when the chosen folder has no such file. If the tree's copy exists but is refused,
    // the path of the absent file is returned, so the refused copy is not handed out.
    if (QFileInfo::exists(repoPath) && !isTrustedConfigPath(repoPath))
        return path;
    return repoPath;
}

QString Installation::updatePublicKeyPath() const
{
    const QString path = configDir() + QStringLiteral("/update.pub");
    if (Fs::entryKindAt(path) == Fs::EntryKind::Regular)
        return isTrustedConfigPath(path) ? path : applicationConfigDir() + QStringLiteral("/update.pub");
    // Missing or refused, the check reports the key as not found at the path returned.
    const QString repoPath = m_rootDir + QStringLiteral("/resources/config/update.pub");
    if (QFileInfo::exists(repoPath) && !isTrustedConfigPath(repoPath))
        return path;
    return repoPath;
}

QStringList Installation::trustedKeyPaths() const
{
    // The main key's path comes first even when no file is there, so the list is never empty and
    // callers must expect a missing file.
    QStringList paths{updatePublicKeyPath()};
    const QString rotationPath = configDir() + QStringLiteral("/update.d");
    // Outside the application folder, a key counts only where no one else could have put it.
    if (!QFileInfo(rotationPath).isDir() || !isTrustedConfigPath(rotationPath))
        return paths;
    const QDir rotation(rotationPath);
    const QFileInfoList keys = rotation.entryInfoList({QStringLiteral("*.pub")}, QDir::Files, QDir::Name);
    for (const QFileInfo &key : keys) {
        if (isTrustedConfigPath(key.absoluteFilePath()))
            paths << key.absoluteFilePath();
    }
    return paths;
}

// A python or USER folder in the parent wins over the repository root. With neither, the parent is
// still the answer unless the root holds Vantrel.pro.
QString Installation::componentRoot() const
{
    const QString above = QDir::cleanPath(QDir(m_appDir).absoluteFilePath(QStringLiteral("..")));
    if (QFileInfo(above + QStringLiteral("/python")).isDir() || QFileInfo(above + QStringLiteral("/USER")).isDir())
        return above;
    if (isRepositoryLayout())
        return m_rootDir;
    return above;
}

QString Installation::dumpsDir() const
{
    return m_dataDir + QStringLiteral("/dumps");
}

QString Installation::launcherLogPath() const
{
    return m_dataDir + QStringLiteral("/launcher.log");
}

QString Installation::databasePath() const
{
    return m_dataDir + QStringLiteral("/Vantrel.db");
}

QString Installation::nonceFilePath(qint64 pid) const
{
    // arg works on the literal before the join, so a "%1" in the data folder's own path stays
    // untouched. Process 4711 gets launch_nonce_4711.txt.
    return m_dataDir + QStringLiteral("/launch_nonce_%1.txt").arg(pid);
}

QString Installation::updateTempFilePath(const QString &name) const
{
    return m_dataDir + QStringLiteral("/update/temp/") + name;
}

QString Installation::updateBackupDir() const
{
    return m_dataDir + QStringLiteral("/update/backup");
}

QString Installation::updateCacheDir() const
{
    return m_dataDir + QStringLiteral("/update/cache");
}
