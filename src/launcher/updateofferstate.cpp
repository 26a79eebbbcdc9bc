/*
 * Keeps the result of an update check together with what the operator decided about it. The status
 * tells whether an offer stands, while `m_handled` is a separate mark that forget() leaves set. A
 * standing offer can be judged again from its stored manifest text without a new check. A skipped
 * online version is remembered in the settings by its fingerprint, which depends on the manifest
 * and the project path.
 */
#include "launcher/updateofferstate.h"

#include "env/launcherlog.h"
#include "env/settingsdatabase.h"

#include <QDateTime>
#include <QJsonDocument>

namespace {

const char kSkippedFingerprintKey[] = "update/online_skipped_version_fingerprint";
const char kSkippedAtKey[] = "update/online_skipped_at";

} // namespace

void UpdateOfferState::offer(const UpdateManifestState &manifest, const QString &summary)
{
    m_status = Offered;
    m_manifest = manifest;
    m_summary = summary;
}

void UpdateOfferState::findNothingNew()
{
    // The manifest and summary of an earlier offer are kept, so the status alone tells that none
    // stands.
    m_status = NothingNew;
}

void UpdateOfferState::renew(const UpdateManifestState &manifest, const QString &summary)
{
    // The status is untouched: new contents alone do not turn Unchecked or NothingNew into an
    // offer.
    m_manifest = manifest;
    m_summary = summary;
}

void UpdateOfferState::forget()
{
    m_status = Unchecked;
    m_manifest = UpdateManifestState();
    m_summary.clear();
    m_remindLater = false;
}

void UpdateOfferState::remindLaterThisRun()
{
    m_remindLater = true;
}

void UpdateOfferState::markHandled()
{
    m_handled = true;
}

void UpdateOfferState::closeAfterSetup()
{
    // Unchecked stays as it is, but the offer counts as handled in either case, which also stops
    // reevaluate().
    if (m_status == Offered)
        m_status = NothingNew;
    m_handled = true;
}

bool UpdateOfferState::reevaluate(const QString &projectPath)
{
    // Once the operator has skipped or applied the offer, it must not come back while the
    // target starts and runs.
    if (m_handled || m_status != Offered || m_manifest.manifestText.isEmpty())
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(m_manifest.manifestText.toUtf8());
    if (!document.isObject())
        return false;
    // The evaluation also renews the records it keeps, so a project record that no longer
    // applies to the current project is dropped even when nothing else changes.
    QString message;
    // The evaluation works on the stored manifest itself, so that may change even when the result
    // is false; the summary is replaced only on true.
    const bool offered = m_evaluation.evaluateManifest(&m_manifest, projectPath, document.object(), &message);
    if (offered)
        m_summary = message;
    return offered;
}

QString UpdateOfferState::fingerprint(const QString &projectPath) const
{
    return m_evaluation.onlineUpdateFingerprint(m_manifest, projectPath);
}

QString UpdateOfferState::componentsSummary(const QString &projectPath) const
{
    return m_evaluation.updateComponentsSummary(m_manifest, projectPath);
}

void UpdateOfferState::skipOnlineVersion(const QString &projectPath)
{
    const QString fingerprint = this->fingerprint(projectPath);
    const QString summary = componentsSummary(projectPath);
    // Without a fingerprint nothing is stored and an earlier skip stays recorded; the log line is
    // written either way.
    if (!fingerprint.isEmpty()) {
        SettingsDatabase &settings = SettingsDatabase::instance();
        settings.setValue(QLatin1String(kSkippedFingerprintKey), fingerprint);
        settings.setValue(QLatin1String(kSkippedAtKey), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    }
    LauncherLog::append(QStringLiteral("Online update skipped fingerprint=%1 components=[%2] source=%3")
                            .arg(fingerprint, summary, m_manifest.source));
}

bool UpdateOfferState::isSkippedOnline(const QString &projectPath) const
{
    const QString fingerprint = this->fingerprint(projectPath);
    if (fingerprint.isEmpty())
        return false;
    const QString skipped = SettingsDatabase::instance().value(QLatin1String(kSkippedFingerprintKey));
    // One fingerprint is stored at a time: after skipping A and then B, only B matches here.
    return !skipped.isEmpty() && skipped == fingerprint;
}

QString UpdateOfferState::waitingStatusText() const
{
    return m_manifest.fromUsb ? tr("检测到离线更新包。请选择是否更新，或继续启动。")
                              : tr("发现在线更新。请选择是否更新，或继续启动。");
}
