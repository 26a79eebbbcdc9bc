#pragma once

#include <QtGlobal>

// The bounds of one package download. The defaults hold wherever nothing else is said; a site
// changes them with rows of app_settings, read on the GUI thread before each update task.
struct DownloadOptions
{
    static constexpr int kDefaultIdleTimeoutMs = 120000;
    static constexpr int kDefaultMaxRedirects = 8;
    static constexpr qint64 kDefaultMaxBytes = qint64(8) << 30;
    static constexpr qint64 kDefaultLowSpeedBytesPerSecond = 1024;
    static constexpr int kDefaultLowSpeedSeconds = 60;
    // What a download leaves free on its volume, so that the machine's other writers keep room.
    static constexpr qint64 kDefaultFreeSpaceMarginBytes = qint64(64) << 20;

    static constexpr const char *kMaxBytesKey = "update/download_max_bytes";
    static constexpr const char *kLowSpeedLimitKey = "update/download_low_speed_limit";
    static constexpr const char *kLowSpeedTimeKey = "update/download_low_speed_time";

    // Fails when no byte arrives for this long.
    int idleTimeoutMs = kDefaultIdleTimeoutMs;
    int maxRedirects = kDefaultMaxRedirects;
    // The body is never written past this, nor past the volume's free space less the margin.
    qint64 maxBytes = kDefaultMaxBytes;
    qint64 freeSpaceMarginBytes = kDefaultFreeSpaceMarginBytes;
    // Fails when fewer than this many bytes a second arrived over the last `lowSpeedSeconds`
    // (curl's --speed-limit and --speed-time); 0 switches it off.
    qint64 lowSpeedBytesPerSecond = kDefaultLowSpeedBytesPerSecond;
    int lowSpeedSeconds = kDefaultLowSpeedSeconds;

    // The settings as stored, each unreadable or out-of-range value at its default (and logged).
    // The database belongs to the GUI thread: call this there.
    static DownloadOptions fromSettings();
    // What downloadToFile uses; set from the GUI thread, read by the workers.
    static DownloadOptions current();
    static void setCurrent(const DownloadOptions &options);
};
