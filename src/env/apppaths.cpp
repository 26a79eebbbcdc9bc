#include "env/apppaths.h"

#include "env/textfiles.h"
#include "env/treecopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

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

bool isRootCandidate(const QDir &dir)
{
    return QFileInfo::exists(dir.filePath(QStringLiteral("Vantrel.pro")))
        || QFileInfo(dir.filePath(QStringLiteral("src"))).isDir();
}

QString findRoot()
{
    QDir dir(appDir());
    // appDir and at most five parents.
    for (int level = 0; level < 6; ++level) {
        if (isRootCandidate(dir))
            return dir.absolutePath();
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
    locateInstallation();

    QDir maker;
    const QString data = dataDir();
    maker.mkpath(data);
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

QString configDir()
{
    const QString repoConfig = rootDir() + QStringLiteral("/resources/config");
    if (QFileInfo::exists(repoConfig + QStringLiteral("/FunctionLib.ini")))
        return repoConfig;
    return appDir() + QStringLiteral("/config");
}

QString functionLibPath()
{
    const QString path = configDir() + QStringLiteral("/FunctionLib.ini");
    if (QFileInfo::exists(path))
        return path;
    return rootDir() + QStringLiteral("/resources/config/FunctionLib.ini");
}

QString updatePublicKeyPath()
{
    const QString path = configDir() + QStringLiteral("/update.pub");
    if (QFileInfo(path).isFile())
        return path;
    return rootDir() + QStringLiteral("/resources/config/update.pub");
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

QString findOfflineManifest()
{
    const auto volumes = QStorageInfo::mountedVolumes();
    for (const QStorageInfo &volume : volumes) {
        if (!volume.isValid() || !volume.isReady())
            continue;
        const QString path = QDir(volume.rootPath()).absoluteFilePath(QStringLiteral("VantrelrUpdate/manifest.json"));
        if (isRegularFileOrLog(path, QStringLiteral("offline manifest")))
            return QFileInfo(path).absoluteFilePath();
    }
    return QString();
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
    TreeCopyOptions options;
    options.replaceExisting = false;
    copyTree(source, target, options);
}

} // namespace AppPaths
