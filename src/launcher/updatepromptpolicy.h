#pragma once

#include "launcher/launcherstate.h"
#include "launcher/updateofferstate.h"
#include "update/tasks/updatetypes.h"

#include <QCoreApplication>
#include <QString>

// How the offer of this run is put to the operator and which choices it allows. Only values in
// and out: the controller keeps the mode and says what follows from it.
class UpdatePromptPolicy
{
    Q_DECLARE_TR_FUNCTIONS(LauncherService)

public:
    using Mode = LauncherState::UpdatePromptMode;

    // Offline offers always stop for a banner; an online one only shows the badge once the
    // operator put it off in this run or skipped this very version.
    static Mode mode(const UpdateOfferState &offer, const QString &projectPath);
    static bool isBanner(Mode mode)
    {
        return mode == LauncherState::UsbBanner || mode == LauncherState::OnlineBanner;
    }

    // The items of the selection dialog; without a verified offer every item says there is none.
    static UpdateAvailability availableItems(const UpdateOfferState &offer, const QString &projectPath);
    static QString noVerifiedUpdateText() { return tr("当前没有可应用的已验证更新。"); }
    // Why `selection` cannot be applied to the offer, or empty when it can.
    static QString selectionRefusal(const UpdateOfferState &offer, const UpdateSelection &selection,
                                    const QString &projectPath);
};
