#pragma once

#include "update/tasks/manifestevaluation.h"
#include "update/trust/updatemanifeststate.h"

#include <QCoreApplication>
#include <QString>

// What the update flow knows in this run about the current project's offer. The check moves it
// from Unchecked to NothingNew or Offered; choosing another project forgets it; skipping or
// applying marks the run handled, after which nothing is checked or offered again.
class UpdateOfferState
{
    Q_DECLARE_TR_FUNCTIONS(LauncherService)

public:
    enum Status {
        Unchecked,  // no check completed for the current project
        NothingNew, // a check completed and found nothing to offer
        Offered,    // a verified manifest offers something
    };

    Status status() const { return m_status; }
    bool isOffered() const { return m_status == Offered; }
    bool checkDone() const { return m_status != Unchecked; }
    bool isHandled() const { return m_handled; }
    bool remindLater() const { return m_remindLater; }
    const UpdateManifestState &manifest() const { return m_manifest; }
    QString summary() const { return m_summary; }
    // What the offer is judged by: the installation's versions and the log the judgement writes to.
    const ManifestEvaluation &evaluation() const { return m_evaluation; }
    void setEvaluation(const ManifestEvaluation &evaluation) { m_evaluation = evaluation; }

    // A check found an offer in `manifest`.
    void offer(const UpdateManifestState &manifest, const QString &summary);
    // A check found nothing; the manifest of an earlier offer stays as it was.
    void findNothingNew();
    // The evaluation of the cached manifest renewed its records and its text.
    void renew(const UpdateManifestState &manifest, const QString &summary);
    // Another project was chosen; whether the run was handled stays.
    void forget();
    void remindLaterThisRun();
    void markHandled();
    // The component setup ended the update handling of this run.
    void closeAfterSetup();

    // Evaluates the cached manifest again for `projectPath` (records and text renewed); whether it
    // still offers something. Nothing happens once the run is handled.
    bool reevaluate(const QString &projectPath);
    // The operator skipped this online offer: remembered in the settings by its fingerprint.
    void skipOnlineVersion(const QString &projectPath);
    // What identifies this offer for `projectPath` when it is skipped, and the offered components.
    QString fingerprint(const QString &projectPath) const;
    QString componentsSummary(const QString &projectPath) const;
    // Whether this online offer is the one skipped before.
    bool isSkippedOnline(const QString &projectPath) const;
    // The status line while the offer waits for the operator.
    QString waitingStatusText() const;

private:
    Status m_status = Unchecked;
    UpdateManifestState m_manifest;
    QString m_summary;
    bool m_remindLater = false;
    bool m_handled = false;
    ManifestEvaluation m_evaluation;
};
