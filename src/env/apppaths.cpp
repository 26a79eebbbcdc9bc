#include "env/apppaths.h"

#include "env/foldertrust.h"
#include "env/launcherlog.h"
#include "fs/regularfile.h"
#include "fs/treecopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>
#include <set>

namespace AppPaths {

namespace {

QString &storedRoot()
{
    static QString root;
    return root;
}

QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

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
        const std::lock_guard<std::mutex> lock(mutex);
        if (!logged.insert(line).second)
            return;
    }
    LauncherLog::append(line);
}

bool isInsideAppDir(const QString &path)
{
    const QString base = QDir::cleanPath(appDir());
    const QString cleaned = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity kCase = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity kCase = Qt::CaseSensitive;
#endif
    return cleaned.compare(base, kCase) == 0 || cleaned.startsWith(base + QLatin1Char('/'), kCase);
}

QString findRoot()
{
    QDir dir(appDir());
    const FolderTrust trust(appDir());
    // appDir and at most five parents. A parent counts only when no one but the installation's
    // owner and the administrators can write it: its sources, plug-ins and keys would be trusted.
    for (int level = 0; level < 6; ++level) {
        const QString marker = rootMarkerIn(dir);
        if (!marker.isEmpty()) {
            if (level == 0)
                return dir.absolutePath();
            if (!trust.isProtected(dir.absolutePath()))
                logRefusalOnce(QStringLiteral("%1 is writable by other users; not used").arg(dir.absolutePath()));
            else if (!trust.isOwnedByTrusted(marker))
                logRefusalOnce(QStringLiteral("%1 is owned by another user; not used").arg(marker));
            else
                return dir.absolutePath();
        }
        if (!dir.cdUp())
            break;
    }
    return QDir(appDir()).absolutePath();
}

} // namespace

void locateInstallation()
{
    storedRoot() = findRoot();
}

void ensureLayout()
{
    QDir maker;
    const QString data = dataDir();
    // First, so that a refusal found on the way to the root reaches the log file.
    maker.mkpath(data);
    locateInstallation();

    maker.mkpath(pluginsDir());
    maker.mkpath(data + QStringLiteral("/dumps"));
    maker.mkpath(data + QStringLiteral("/update/temp"));
    maker.mkpath(data + QStringLiteral("/update/backup"));
    maker.mkpath(data + QStringLiteral("/update/cache"));
    maker.mkpath(userDir());
    maker.mkpath(userDir() + QStringLiteral("/config"));

    seedDemoProject();
}

QString rootDir()
{
    return storedRoot();
}

bool isRepositoryLayout()
{
    if (storedRoot().isEmpty())
        ensureLayout();
    return QFileInfo::exists(storedRoot() + QStringLiteral("/Vantrel.pro"));
}

bool isDevFallbackDisabled()
{
    const QString value = qEnvironmentVariable("VANTREL_DEV");
    if (value == QLatin1String("1"))
        return false;
    if (value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return false;
    return true;
}

QString dataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Vantrel");
}

QString userDir()
{
    const QString candidate = QDir::cleanPath(QDir(appDir()).absoluteFilePath(QStringLiteral("../USER")));
    if (QFileInfo(candidate).isDir())
        return candidate;
    if (QFileInfo(rootDir() + QStringLiteral("/examples/projects")).isDir())
        return rootDir() + QStringLiteral("/USER");
    return candidate;
}

QString projectsDir()
{
    const QString path = QDir(userDir() + QStringLiteral("/projects")).absolutePath();
    QDir().mkpath(path);
    return path;
}

QString pluginsDir()
{
    const QString beside = appDir() + QStringLiteral("/plugins");
    if (QFileInfo(beside).isDir())
        return beside;
    return rootDir() + QStringLiteral("/plugins");
}

QString dumpsDir()
{
    return dataDir() + QStringLiteral("/dumps");
}

QString launcherLogPath()
{
    return dataDir() + QStringLiteral("/launcher.log");
}

QString databasePath()
{
    return dataDir() + QStringLiteral("/Vantrel.db");
}

QString nonceFilePath(qint64 pid)
{
    return dataDir() + QStringLiteral("/launch_nonce_%1.txt").arg(pid);
}

QString updateTempFilePath(const QString &name)
{
    return dataDir() + QStringLiteral("/update/temp/") + name;
}

QString updateBackupDir()
{
    return dataDir() + QStringLiteral("/update/backup");
}

QString updateCacheDir()
{
    return dataDir() + QStringLiteral("/update/cache");
}

bool isTrustedConfigPath(const QString &path)
{
    if (isInsideAppDir(path))
        return true;
    if (FolderTrust(appDir()).isProtected(path))
        return true;
    logRefusalOnce(QStringLiteral("%1 is writable by other users; not used").arg(QDir::cleanPath(path)));
    return false;
}

QString configDir()
{
    const QString repoConfig = rootDir() + QStringLiteral("/resources/config");
    if (QFileInfo::exists(repoConfig + QStringLiteral("/FunctionLib.ini")) && isTrustedConfigPath(repoConfig))
        return repoConfig;
    return appDir() + QStringLiteral("/config");
}

QString functionLibPath()
{
    const QString path = configDir() + QStringLiteral("/FunctionLib.ini");
    if (QFileInfo::exists(path))
        return isTrustedConfigPath(path) ? path : appDir() + QStringLiteral("/config/FunctionLib.ini");
    const QString repoPath = rootDir() + QStringLiteral("/resources/config/FunctionLib.ini");
    if (QFileInfo::exists(repoPath) && !isTrustedConfigPath(repoPath))
        return path;
    return repoPath;
}

QString updatePublicKeyPath()
{
    const QString path = configDir() + QStringLiteral("/update.pub");
    if (Fs::entryKindAt(path) == Fs::EntryKind::Regular)
        return isTrustedConfigPath(path) ? path : appDir() + QStringLiteral("/config/update.pub");
    // Missing or refused, the check reports the key as not found at the path returned.
    const QString repoPath = rootDir() + QStringLiteral("/resources/config/update.pub");
    if (QFileInfo::exists(repoPath) && !isTrustedConfigPath(repoPath))
        return path;
    return repoPath;
}

QString componentRoot()
{
    const QString above = QDir::cleanPath(QDir(appDir()).absoluteFilePath(QStringLiteral("..")));
    if (QFileInfo(above + QStringLiteral("/python")).isDir() || QFileInfo(above + QStringLiteral("/USER")).isDir())
        return above;
    if (isRepositoryLayout())
        return rootDir();
    return above;
}

void seedDemoProject()
{
    const QString projects = userDir() + QStringLiteral("/projects");
    QDir().mkpath(projects);
    const QString marker = projects + QStringLiteral("/.demo_seed_done");
    if (QFileInfo::exists(marker))
        return;
    const QString demoSource = rootDir() + QStringLiteral("/examples/projects/demo");
    const QString demoTarget = projects + QStringLiteral("/demo");
    if (!QFileInfo::exists(demoTarget) && QFileInfo(demoSource).isDir())
        copyDirectoryIfAbsent(demoSource, demoTarget);
    QFile file(marker);
    if (file.open(QIODevice::WriteOnly))
        file.write("1");
}

void copyDirectoryIfAbsent(const QString &source, const QString &target)
{
    Fs::TreeCopyOptions options;
    options.replaceExisting = false;
    options.log = [](const QString &line) { LauncherLog::append(line); };
    // Seeding is best effort: what could not be copied is missing from the demo, and the launcher
    // starts all the same.
    (void)Fs::copyTree(source, target, options);
}

} // namespace AppPaths
