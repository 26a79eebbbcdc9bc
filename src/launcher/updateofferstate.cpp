#include "launcher/updateofferstate.h"

void UpdateOfferState::offer(const UpdateManifestState &manifest, const QString &summary)
{
    m_status = Offered;
    m_manifest = manifest;
    m_summary = summary;
}

void UpdateOfferState::findNothingNew()
{
    m_status = NothingNew;
}

void UpdateOfferState::renew(const UpdateManifestState &manifest, const QString &summary)
{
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
    if (m_status == Offered)
        m_status = NothingNew;
    m_handled = true;
}
