#include "update/net/downloadoptions.h"

#include "env/launcherlog.h"
#include "env/settingsdatabase.h"

#include <QMutex>
#include <QMutexLocker>
#include <QString>

#include <limits>

namespace {

QMutex g_mutex;
DownloadOptions g_current;

// A stored whole number in [minimum, maximum]; anything else keeps `fallback` and says so once.
qint64 storedNumber(const char *key, qint64 fallback, qint64 minimum, qint64 maximum)
{
    const QString text = SettingsDatabase::instance().value(QLatin1String(key)).trimmed();
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (ok && value >= minimum && value <= maximum)
        return value;
    LauncherLog::append(QStringLiteral("setting %1 = \"%2\" is not a whole number from %3 to %4; %5 is used")
                            .arg(QLatin1String(key), text)
                            .arg(minimum)
                            .arg(maximum)
                            .arg(fallback));
    return fallback;
}

} // namespace

DownloadOptions DownloadOptions::fromSettings()
{
    DownloadOptions options;
    options.maxBytes = storedNumber(kMaxBytesKey, kDefaultMaxBytes, 1, std::numeric_limits<qint64>::max());
    options.lowSpeedBytesPerSecond =
        storedNumber(kLowSpeedLimitKey, kDefaultLowSpeedBytesPerSecond, 0, std::numeric_limits<qint64>::max() / 86400);
    options.lowSpeedSeconds = int(storedNumber(kLowSpeedTimeKey, kDefaultLowSpeedSeconds, 1, 86400));
    return options;
}

DownloadOptions DownloadOptions::current()
{
    const QMutexLocker lock(&g_mutex);
    return g_current;
}

void DownloadOptions::setCurrent(const DownloadOptions &options)
{
    const QMutexLocker lock(&g_mutex);
    g_current = options;
}
