/*
 * Turns the state of an offer into a prompt mode, a list of selectable items and a reason to
 * refuse a selection. Nothing is kept between calls; judgements about versions are left to the
 * offer's own evaluation.
 */
#include "launcher/updatepromptpolicy.h"

#include "update/tasks/manifestevaluation.h"

UpdatePromptPolicy::Mode UpdatePromptPolicy::mode(const UpdateOfferState &offer, const QString &projectPath)
{
    if (!offer.isOffered())
        return LauncherState::None;
    // Tested before the postponed and skipped cases, so putting off an offline offer does not
    // reduce its banner to a badge.
    if (offer.manifest().fromUsb)
        return LauncherState::UsbBanner;
    if (offer.remindLater() || offer.isSkippedOnline(projectPath))
        return LauncherState::BadgeOnly;
    return LauncherState::OnlineBanner;
}

UpdateAvailability UpdatePromptPolicy::availableItems(const UpdateOfferState &offer, const QString &projectPath)
{
    if (offer.isOffered())
        return offer.evaluation().availableUpdateItems(offer.manifest(), projectPath);
    UpdateAvailability items;
    const UpdateAvailability::Item none{false, noVerifiedUpdateText()};
    items.project = none;
    items.runtime = none;
    items.launcher = none;
    items.editor = none;
    items.pythonTools = none;
    return items;
}

QString UpdatePromptPolicy::selectionRefusal(const UpdateOfferState &offer, const UpdateSelection &selection,
                                             const QString &projectPath)
{
    if (!selection.project && !selection.runtime && !selection.launcher && !selection.editor
        && !selection.pythonTools)
        return tr("未选择任何更新内容。");
    QString detail;
    // Only the project is judged here: a selection of the runtime alone passes with an empty
    // string.
    if (selection.project && !offer.evaluation().evaluateProjectRecord(offer.manifest(), projectPath, &detail))
        return tr("项目更新不可用：%1").arg(detail);
    return QString();
}
