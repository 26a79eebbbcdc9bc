#pragma once

#include "update/tasks/updatelogsink.h"

#include <QDate>
#include <QDateTime>
#include <QString>

// How fresh a verified manifest must be before it is evaluated: not older than the newest one this
// installation has evaluated (the high-water mark, so an old signed release cannot be replayed),
// and, where a site sets it, not older than a number of days. The controller reads it from the
// settings in the GUI thread and hands it to the check as a value; it writes the mark back there.
class ManifestFreshness
{
public:
    static constexpr const char *kSeenKey = "update/manifest_published_seen";
    static constexpr const char *kMaxAgeKey = "update/manifest_max_age_days";

    // A `publishedAt` read as a time: an ISO 8601 date, or date and time with an optional offset
    // (none means UTC). Invalid when the text is no such date.
    struct PublishedAt
    {
        QDateTime utc;
        QDate writtenDate; // the date as the signer wrote it
        bool dateOnly = false;

        bool isValid() const { return utc.isValid(); }
        // Negative, 0 or positive; a date alone is compared by its date, so that a release of the
        // same day is never older than a time stamp of that day.
        int compare(const PublishedAt &other) const;
    };
    static PublishedAt parsePublishedAt(const QString &text);

    // No mark and no maximum age: every verified manifest is fresh.
    ManifestFreshness() = default;
    ManifestFreshness(const QString &seen, int maxAgeDays);
    // Freshness that cannot be known (the settings could not be read): nothing is fresh.
    static ManifestFreshness unknown(const QString &why);

    // GUI thread: the mark and the maximum age as the settings hold them; a value that is no date
    // or no number is said on `log`.
    static ManifestFreshness fromSettings(const UpdateLogSink &log);
    // GUI thread: raises the mark to `publishedAt` when that is newer, saying so on `log`. A time
    // past `now` is kept at `now`, so that one misdated release cannot hold back every later one.
    static void recordEvaluated(const QString &publishedAt, const QDateTime &now, const UpdateLogSink &log);

    // Why a verified manifest published at `publishedAt` is not evaluated; empty when it may be.
    QString staleReason(const QString &publishedAt, const QDateTime &now) const;

    QString seen() const { return m_seen; }
    int maxAgeDays() const { return m_maxAgeDays; }

private:
    QString m_seen;
    PublishedAt m_seenAt;
    int m_maxAgeDays = 0;
    QString m_unknown;
};
