#include "ui/launcherwindow.h"

#include "launcher/launchercommands.h"
#include "launcher/launcherview.h"
#include "ui/updateselectiondialog.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

// The window side of updates: the banner, the selection dialog, the task panel and the result box.

bool LauncherWindow::runDialog(QDialog *dialog)
{
    return dialog->exec() == QDialog::Accepted;
}

void LauncherWindow::onApplyUpdate()
{
    if (m_view->isUpdateTaskActive()) {
        showMessageBox(QMessageBox::Information, tr("更新进行中"),
                       tr("当前已有更新任务在执行，请等待完成或取消后再试。"));
        return;
    }

    UpdateSelectionDialog dialog(m_view->availableUpdateItems(), this);
    if (!runDialog(&dialog))
        return;

    const UpdateSelection selection = dialog.selection();
    if (!selection.project && !selection.runtime && !selection.launcher && !selection.editor
        && !selection.pythonTools) {
        showMessageBox(QMessageBox::Warning, tr("未选择更新内容"), tr("请至少勾选一项更新内容。"));
        return;
    }
    m_commands->setUpdateSelection(selection);
    m_commands->applySelectedUpdates();
    refreshUi();
}

void LauncherWindow::onUpdateNow()
{
    onApplyUpdate();
}

void LauncherWindow::onRemindUpdateLater()
{
    m_commands->remindUpdateLater();
    refreshUi();
}

void LauncherWindow::onSkipThisOnlineVersion()
{
    // The same button skips an offline offer by launching the current version instead.
    if (m_view->isUsbUpdate())
        m_commands->skipUpdateAndLaunch();
    else
        m_commands->skipThisOnlineVersion();
    refreshUi();
}

void LauncherWindow::onHasUpdateEntry()
{
    onApplyUpdate();
}

void LauncherWindow::onCancelUpdateTask()
{
    m_commands->cancelUpdateTask();
    refreshUi();
}

void LauncherWindow::onUpdateTaskProgress(const QString &taskId, const UpdateTaskProgress &progress)
{
    if (taskId != m_view->currentUpdateTaskId())
        return;
    m_lastTaskProgress = progress;
    m_hasTaskProgress = true;
    const int percent = progress.percent;
    // The id is for the log; the operator reads what the task is doing.
    m_taskTitleLabel->setText(tr("更新任务：%1").arg(phaseDisplayText(progress.phase)));
    m_taskDetailLabel->setText(detailDisplayText(progress));
    if (percent < 0) {
        m_taskProgressBar->setRange(0, 0);
        m_taskProgressBar->setFormat(tr("进行中…"));
    } else {
        // The format first: whoever watches the value sees the percentage that goes with it.
        m_taskProgressBar->setRange(0, 100);
        m_taskProgressBar->setFormat(QStringLiteral("%p%"));
        m_taskProgressBar->setValue(qMin(percent, 100));
    }
    m_updateTaskPanel->setVisible(m_view->isUpdateTaskActive());
}

QString LauncherWindow::phaseDisplayText(UpdateTaskProgress::Phase phase)
{
    switch (phase) {
    case UpdateTaskProgress::Phase::Check:
        return tr("检查更新");
    case UpdateTaskProgress::Phase::Download:
        return tr("下载");
    case UpdateTaskProgress::Phase::Copy:
        return tr("复制");
    case UpdateTaskProgress::Phase::Verify:
        return tr("校验");
    case UpdateTaskProgress::Phase::Setup:
        return tr("安装组件");
    case UpdateTaskProgress::Phase::Apply:
        break;
    }
    return UpdateTaskProgress::phaseKey(phase);
}

QString LauncherWindow::detailDisplayText(const UpdateTaskProgress &progress)
{
    // The steps come from the controller's tasks, so their texts live in its translation context.
    switch (progress.detail) {
    case UpdateTaskProgress::Detail::DownloadProject:
        return QCoreApplication::translate("LauncherService", "下载项目更新包…");
    case UpdateTaskProgress::Detail::CopyProject:
        return QCoreApplication::translate("LauncherService", "从离线更新目录复制项目更新包…");
    case UpdateTaskProgress::Detail::ExtractProject:
        return QCoreApplication::translate("LauncherService", "解压项目更新包…");
    case UpdateTaskProgress::Detail::ValidateProject:
        return QCoreApplication::translate("LauncherService", "校验解压后的项目…");
    case UpdateTaskProgress::Detail::VerifyManifest:
        return QCoreApplication::translate("LauncherService", "校验 manifest…");
    case UpdateTaskProgress::Detail::FetchManifest:
        return QCoreApplication::translate("LauncherService", "拉取并校验 manifest…");
    case UpdateTaskProgress::Detail::VerifyOk:
        return QCoreApplication::translate("LauncherService", "项目包校验完成");
    case UpdateTaskProgress::Detail::VerifyFail:
        return QCoreApplication::translate("LauncherService", "项目包校验失败");
    case UpdateTaskProgress::Detail::SetupPrepare:
        return QCoreApplication::translate("LauncherService", "准备组件安装包…");
    case UpdateTaskProgress::Detail::Text:
        break;
    }
    return progress.text;
}

void LauncherWindow::refreshBanner()
{
    const QString summary = m_view->updateSummary();
    if (m_view->isUsbUpdate()) {
        m_bannerLabel->setText(summary.isEmpty() ? tr("检测到离线更新包，建议尽快更新。") : summary);
        m_remindLaterButton->setVisible(false);
        m_skipVersionButton->setText(tr("跳过并启动"));
    } else {
        m_bannerLabel->setText(summary.isEmpty() ? tr("发现在线更新，可选择立即更新或稍后处理。") : summary);
        m_remindLaterButton->setVisible(true);
        m_skipVersionButton->setText(tr("跳过此版本"));
    }
}

void LauncherWindow::showApplyResult(bool success, const QString &details)
{
    if (success) {
        // The runtime is already starting behind it: nobody has to be there to answer.
        showNotice(QMessageBox::Information, tr("更新完成"), details);
    } else {
        // The title follows the outcome the controller reports, never words found in the text: a
        // path or a server's message may hold a marker or the word for cancel.
        QString title;
        switch (m_view->updateRequestOutcome()) {
        case UpdateOutcome::Network:
            title = tr("网络错误");
            break;
        case UpdateOutcome::Hash:
            title = tr("校验失败");
            break;
        case UpdateOutcome::Verify:
            title = tr("验签失败");
            break;
        case UpdateOutcome::Cancelled:
            title = tr("已取消");
            break;
        default:
            title = tr("更新失败");
            break;
        }
        showMessageBox(QMessageBox::Warning, title, details);
    }
    refreshUi();
}
