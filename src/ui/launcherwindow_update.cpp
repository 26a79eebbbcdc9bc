#include "ui/launcherwindow.h"

#include "launcher/launcherservice.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

// The update side of the window in its simplest form: the banner shows the controller's summary,
// the task panel shows raw reports, and there is no selection dialog yet.

void LauncherWindow::onApplyUpdate()
{
}

void LauncherWindow::onUpdateNow()
{
    onApplyUpdate();
}

void LauncherWindow::onRemindUpdateLater()
{
    m_service->remindUpdateLater();
    refreshUi();
}

void LauncherWindow::onSkipThisOnlineVersion()
{
    if (m_service->isUsbUpdate())
        m_service->skipUpdateAndLaunch();
    else
        m_service->skipThisOnlineVersion();
    refreshUi();
}

void LauncherWindow::onHasUpdateEntry()
{
    onApplyUpdate();
}

void LauncherWindow::onCancelUpdateTask()
{
    m_service->cancelUpdateTask();
    refreshUi();
}

void LauncherWindow::onUpdateTaskProgress(const QString &taskId, const QString &phase, int percent,
                                          const QString &detail)
{
    if (taskId != m_service->currentUpdateTaskId())
        return;
    m_lastTaskPhase = phase;
    m_lastTaskDetail = detail;
    m_taskTitleLabel->setText(phase);
    m_taskDetailLabel->setText(detail);
    if (percent < 0) {
        m_taskProgressBar->setRange(0, 0);
    } else {
        m_taskProgressBar->setRange(0, 100);
        m_taskProgressBar->setValue(percent);
    }
    m_updateTaskPanel->setVisible(m_service->isUpdateTaskActive());
}

void LauncherWindow::refreshBanner()
{
    m_bannerLabel->setText(m_service->updateSummary());
    m_remindLaterButton->setVisible(!m_service->isUsbUpdate());
}

void LauncherWindow::showApplyResult(bool success, const QString &details)
{
    showMessageBox(success ? QMessageBox::Information : QMessageBox::Warning, windowTitle(), details);
    refreshUi();
}
