#include "update/trust/manifestfreshness.h"

#include "env/settingsdatabase.h"

#include <QRegularExpression>
#include <QTime>

namespace {

// A date alone counts for the whole of its day when its age is measured.
const int kDateOnlyGraceDays = 1;

QString shownDate(const QString &publishedAt)
{
    const QString trimmed = publishedAt.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("(none)") : trimmed;
}

} // namespace

int ManifestFreshness::PublishedAt::compare(const PublishedAt &other) const
{
    if (dateOnly || other.dateOnly) {
        const QDate mine = writtenDate;
        const QDate theirs = other.writtenDate;
        return mine < theirs ? -1 : (mine > theirs ? 1 : 0);
    }
    return utc < other.utc ? -1 : (utc > other.utc ? 1 : 0);
}

ManifestFreshness::PublishedAt ManifestFreshness::parsePublishedAt(const QString &text)
{
    // ASCII digits only, one fixed form: what a signing tool writes, never a locale's guess.
    static const QRegularExpression form(QStringLiteral(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})"
        "(?:[Tt ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:[.,]([0-9]{1,9}))?)?\\s*(Z|z|[+-][0-9]{2}(?::?[0-9]{2})?)?)?$"));
    PublishedAt result;
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return result;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    if (!date.isValid())
        return result;
    result.writtenDate = date;
    if (match.captured(4).isEmpty()) {
        result.dateOnly = true;
        result.utc = QDateTime(date, QTime(0, 0), Qt::UTC);
        return result;
    }
    const QString fraction = (match.captured(7) + QStringLiteral("000")).left(3);
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), fraction.toInt());
    if (!time.isValid())
        return result;
    int offsetSeconds = 0;
    const QString zone = match.captured(8);
    if (zone.size() > 1) {
        const QString digits = QString(zone.mid(1)).remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        if (hours > 23 || minutes > 59)
            return result;
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    result.utc = QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
    return result;
}

ManifestFreshness::ManifestFreshness(const QString &seen, int maxAgeDays)
    : m_seen(seen.trimmed())
    , m_seenAt(parsePublishedAt(seen))
    , m_maxAgeDays(qMax(0, maxAgeDays))
{
}

ManifestFreshness ManifestFreshness::unknown(const QString &why)
{
    ManifestFreshness freshness;
    freshness.m_unknown = why.isEmpty() ? QStringLiteral("unknown") : why;
    return freshness;
}

ManifestFreshness ManifestFreshness::fromSettings(const UpdateLogSink &log)
{
    const SettingsDatabase &settings = SettingsDatabase::instance();
    bool seenReadable = true;
    bool maxAgeReadable = true;
    const QString seen = settings.value(QLatin1String(kSeenKey), QString(), &seenReadable).trimmed();
    const QString maxAge = settings.value(QLatin1String(kMaxAgeKey), QString(), &maxAgeReadable).trimmed();
    // Without the mark an old release would pass as new; this check then evaluates nothing.
    if (!seenReadable || !maxAgeReadable)
        return unknown(QStringLiteral("the settings database is locked by another program"));

    if (!seen.isEmpty() && !parsePublishedAt(seen).isValid())
        logLine(log, QStringLiteral("%1 holds no date: %2; the next manifest evaluated sets it again")
                         .arg(QLatin1String(kSeenKey), seen));
    int days = 0;
    if (!maxAge.isEmpty()) {
        bool ok = false;
        days = maxAge.toInt(&ok);
        if (!ok || days < 0) {
            logLine(log, QStringLiteral("%1 is not a whole number of days: %2; no maximum age applied")
                             .arg(QLatin1String(kMaxAgeKey), maxAge));
            days = 0;
        }
    }
    return ManifestFreshness(seen, days);
}

void ManifestFreshness::recordEvaluated(const QString &publishedAt, const QDateTime &now, const UpdateLogSink &log)
{
    const PublishedAt published = parsePublishedAt(publishedAt);
    if (!published.isValid())
        return;
    SettingsDatabase &settings = SettingsDatabase::instance();
    bool readable = true;
    const PublishedAt stored = parsePublishedAt(settings.value(QLatin1String(kSeenKey), QString(), &readable));
    // Unreadable now: the manifest passed the mark read before the check, so it is no lower.
    if (readable && stored.isValid() && published.compare(stored) <= 0)
        return;

    QString mark = publishedAt.trimmed();
    PublishedAt clock;
    clock.utc = now.toUTC();
    clock.writtenDate = clock.utc.date();
    if (published.compare(clock) > 0) {
        mark = clock.utc.toString(Qt::ISODate);
        if (readable && stored.isValid() && clock.compare(stored) <= 0)
            return;
        logLine(log, QStringLiteral("manifest published %1 is later than this machine's clock; %2 is kept at %3")
                         .arg(publishedAt.trimmed(), QLatin1String(kSeenKey), mark));
    }
    settings.setValue(QLatin1String(kSeenKey), mark);
    // Read back: a write that failed for good (a full disk) leaves the old value; one that waits
    // for another program's lock reads back as written.
    const QString written = settings.value(QLatin1String(kSeenKey));
    if (written != mark) {
        logLine(log, QStringLiteral("%1 could not be saved as %2 (it holds %3); an older manifest may be "
                                    "evaluated again")
                         .arg(QLatin1String(kSeenKey), mark, written));
        return;
    }
    logLine(log, QStringLiteral("%1 set to %2").arg(QLatin1String(kSeenKey), mark));
}

QString ManifestFreshness::staleReason(const QString &publishedAt, const QDateTime &now) const
{
    if (!m_unknown.isEmpty())
        return QStringLiteral("manifest freshness cannot be checked (%1); ignored").arg(m_unknown);
    const PublishedAt published = parsePublishedAt(publishedAt);
    // Undated counts as older than any dated manifest once one has been seen.
    if (m_seenAt.isValid() && (!published.isValid() || published.compare(m_seenAt) < 0))
        return QStringLiteral("manifest published %1 is older than one already seen (%2); ignored")
            .arg(shownDate(publishedAt), m_seen);
    if (m_maxAgeDays <= 0)
        return QString();
    if (!published.isValid())
        return QStringLiteral("manifest published %1 has no date to measure its age by (%2 is %3); ignored")
            .arg(shownDate(publishedAt), QLatin1String(kMaxAgeKey), QString::number(m_maxAgeDays));
    const QDateTime limit = published.utc.addDays(m_maxAgeDays + (published.dateOnly ? kDateOnlyGraceDays : 0));
    if (limit < now.toUTC())
        return QStringLiteral("manifest published %1 is older than the maximum age of %2 days (%3); ignored")
            .arg(shownDate(publishedAt), QString::number(m_maxAgeDays), QLatin1String(kMaxAgeKey));
    return QString();
}
