#include "ui/launcherwindow.h"

#include "env/launcherlog.h"
#include "launcher/launchercommands.h"
#include "launcher/launcherview.h"
#include "ui/logpane.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPushButton>
#include <QToolButton>

// The window's keys and its close: F8, Escape, the tab order, and what a close may stop.

void LauncherWindow::setTabOrderByLayout()
{
    // Top to bottom, left to right, as the widgets are drawn; creation order would put the
    // project panel first and the banner's buttons seven Tabs away.
    QWidget *const chain[] = {
        m_localeButton,
        m_cancelTaskButton,
        m_updateNowButton,
        m_remindLaterButton,
        m_skipVersionButton,
        m_logView,
        m_projectPathEdit,
        m_skipCorePluginCheckBox,
        m_hasUpdateButton,
        m_browseButton,
        m_openLogsButton,
        m_openDumpsButton,
        m_launchNowButton,
    };
    for (size_t i = 1; i < sizeof(chain) / sizeof(chain[0]); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

QString LauncherWindow::closeRisk() const
{
    if (m_view->isTargetRunning())
        return QStringLiteral("the runtime is running");
    if (m_view->isUpdateTaskActive())
        return QStringLiteral("an update task is active");
    return QString();
}

QString LauncherWindow::stateName() const
{
    return QString::fromLatin1(QMetaEnum::fromType<LauncherState::State>().valueToKey(m_view->state()));
}

void LauncherWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F8) {
        m_commands->enterRepairMode();
        refreshUi();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Cancel)) {
        const QString risk = closeRisk();
        if (!risk.isEmpty()) {
            // A stray key must not stop the line; the close button still can, after a question.
            LauncherLog::append(QStringLiteral("Escape ignored in state %1: %2.").arg(stateName(), risk));
            event->accept();
            return;
        }
        m_closingByEscape = true;
        QDialog::keyPressEvent(event);
        m_closingByEscape = false;
        return;
    }
    QDialog::keyPressEvent(event);
}

void LauncherWindow::reject()
{
    const QString how = m_closingByEscape ? QStringLiteral("Escape") : QStringLiteral("close");
    const QString risk = closeRisk();
    if (risk.isEmpty()) {
        LauncherLog::append(QStringLiteral("Window closed (%1) in state %2.").arg(how, stateName()));
        QDialog::reject();
        return;
    }

    const QString question = m_view->isTargetRunning()
        ? tr("运行时正在运行。关闭启动器会停止它。仍要关闭吗？")
        : tr("更新任务正在进行。关闭启动器会取消它。仍要关闭吗？");
    if (!askYesNo(tr("关闭启动器"), question)) {
        LauncherLog::append(
            QStringLiteral("Window close declined in state %1: %2.").arg(stateName(), risk));
        return;
    }
    // Asked again: the runtime may have ended while the question was open.
    const QString riskNow = closeRisk();
    LauncherLog::append(
        riskNow.isEmpty()
            ? QStringLiteral("Window closed (%1) in state %2, confirmed by the operator.").arg(how, stateName())
            : QStringLiteral("Window closed (%1) in state %2 while %3, confirmed by the operator.")
                  .arg(how, stateName(), riskNow));
    QDialog::reject();
}
