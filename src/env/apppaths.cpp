#include "env/apppaths.h"

#include "env/launcherlog.h"
#include "fs/treecopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace AppPaths {

namespace {

// The installation of this run. Set on the GUI thread at start-up; workers that still ask AppPaths
// read a copy under the lock.
struct Stored
{
    std::mutex mutex;
    Installation installation;
    bool located = false; // findRoot ran on it
    bool given = false;   // set by setInstallation rather than read from the process
    QString appDir;       // setApplicationDir: the folder used in place of the executable's
};

Stored &stored()
{
    static Stored instance;
    return instance;
}

Installation fromProcess(const Stored &s)
{
    return s.appDir.isEmpty() ? Installation::fromProcess() : Installation::fromEnvironment(s.appDir);
}

// What ensureLayout and locateInstallation start from: the given installation, else the process.
Installation baseInstallation()
{
    Stored &s = stored();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return s.given ? s.installation : fromProcess(s);
}

void store(const Installation &installation)
{
    Stored &s = stored();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.installation = installation;
    s.located = true;
}

} // namespace

void setInstallation(const Installation &installation)
{
    Stored &s = stored();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.installation = installation;
    s.located = !installation.rootDir().isEmpty();
    s.given = true;
}

void setApplicationDir(const QString &dir)
{
    Stored &s = stored();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.appDir = dir;
    s.installation = Installation();
    s.located = false;
    s.given = false;
}

Installation installation()
{
    Stored &s = stored();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (s.located || s.given)
        return s.installation;
    // Before the layout is prepared: the process as it is now, the root still empty.
    return fromProcess(s);
}

void locateInstallation()
{
    Installation found = baseInstallation();
    found.findRoot();
    store(found);
}

void ensureLayout()
{
    QDir maker;
    const Installation base = baseInstallation();
    // First, so that a refusal found on the way to the root reaches the log file.
    maker.mkpath(base.dataDir());
    locateInstallation();

    const Installation current = installation();
    const QString data = current.dataDir();
    maker.mkpath(current.pluginsDir());
    maker.mkpath(data + QStringLiteral("/dumps"));
    maker.mkpath(data + QStringLiteral("/update/temp"));
    maker.mkpath(data + QStringLiteral("/update/backup"));
    maker.mkpath(data + QStringLiteral("/update/cache"));
    maker.mkpath(current.userDir());
    maker.mkpath(current.userDir() + QStringLiteral("/config"));

    seedDemoProject();
}

QString rootDir()
{
    Stored &s = stored();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return s.installation.rootDir();
}

namespace {

// The installation with its root found: answers that tell a source tree apart need it.
Installation locatedInstallation()
{
    if (rootDir().isEmpty())
        ensureLayout();
    return installation();
}

} // namespace

bool isRepositoryLayout()
{
    return locatedInstallation().isRepositoryLayout();
}

bool isDevFallbackDisabled()
{
    return !installation().devFallbackEnabled();
}

QString dataDir()
{
    return installation().dataDir();
}

QString userDir()
{
    return installation().userDir();
}

QString projectsDir()
{
    const QString path = QDir(userDir() + QStringLiteral("/projects")).absolutePath();
    // Unlike the plain path getters, this one creates the folder, so callers can list or write to
    // it at once.
    QDir().mkpath(path);
    return path;
}

QString pluginsDir()
{
    return installation().pluginsDir();
}

QString dumpsDir()
{
    return installation().dumpsDir();
}

QString launcherLogPath()
{
    return installation().launcherLogPath();
}

QString databasePath()
{
    return installation().databasePath();
}

QString nonceFilePath(qint64 pid)
{
    return installation().nonceFilePath(pid);
}

QString updateTempFilePath(const QString &name)
{
    return installation().updateTempFilePath(name);
}

QString updateBackupDir()
{
    return installation().updateBackupDir();
}

QString updateCacheDir()
{
    return installation().updateCacheDir();
}

QString configDir()
{
    return installation().configDir();
}

QString functionLibPath()
{
    return installation().functionLibPath();
}

QString updatePublicKeyPath()
{
    return installation().updatePublicKeyPath();
}

QString componentRoot()
{
    return locatedInstallation().componentRoot();
}

void seedDemoProject()
{
    const Installation current = installation();
    const QString projects = current.userDir() + QStringLiteral("/projects");
    QDir().mkpath(projects);
    const QString marker = projects + QStringLiteral("/.demo_seed_done");
    if (QFileInfo::exists(marker))
        return;
    const QString demoSource = current.rootDir() + QStringLiteral("/examples/projects/demo");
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
