#include "launcher/launcherservice.h"

#include "launcher/launcherstatustext.h"
#include "launcher/updatepromptpolicy.h"

LauncherService::LauncherService(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<LauncherService::State>("LauncherService::State");
    qRegisterMetaType<LauncherService::UpdatePromptMode>("LauncherService::UpdatePromptMode");

    connect(&m_countdown.timer(), &QTimer::timeout, this, &LauncherService::tickCountdown);
    connect(&m_journal.relay(), &TaskProgressRelay::progress, this, &LauncherService::reportUpdateTaskProgress,
            Qt::QueuedConnection);
    connect(&m_target.process(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
            this, &LauncherService::onTargetFinished);
    connect(&m_journal.applyWatcher(), &QFutureWatcherBase::finished, this, &LauncherService::onApplyUpdateFinished);
    connect(&m_journal.checkWatcher(), &QFutureWatcherBase::finished, this, &LauncherService::onUpdateCheckFinished);
    connect(&m_journal.setupWatcher(), &QFutureWatcherBase::finished,
            this, &LauncherService::onComponentSetupFinished);
}

LauncherService::~LauncherService()
{
    m_journal.shutdown();
    m_target.shutdown(this);
}

void LauncherService::start()
{
    if (m_state == RepairMode)
        return;
    m_countdown.reset();
    setState(Countdown);
    refreshStatus();
    emit countdownChanged(m_countdown.secondsRemaining());
    m_countdown.run();
    QTimer::singleShot(0, this, [this] { requestUpdateCheck(false); });
}

void LauncherService::tickCountdown()
{
    if (m_state != Countdown)
        return;
    const int secondsLeft = m_countdown.tick();
    emit countdownChanged(secondsLeft);
    if (secondsLeft <= 0) {
        m_countdown.stop();
        launchNow();
        return;
    }
    refreshStatus();
}

void LauncherService::launchNow()
{
    if (m_projectPath.isEmpty()) {
        failLaunch(tr("未选择 yslib 项目。"));
        return;
    }

    const bool manualLaunch = m_state == RepairMode || m_state == Failed;
    setState(Precheck);
    setStatusText(tr("正在执行项目预检..."));

    QString error;
    if (!runPrecheck(&error)) {
        setState(RepairMode);
        setStatusText(error);
        emit precheckFailed(error);
        return;
    }

    if (!m_offer.isHandled()) {
        if (m_journal.checkWatcher().isRunning()) {
            m_pendingLaunch.set(PendingLaunch::AfterCheck);
            setStatusText(tr("正在检查更新，请稍候…"));
            return;
        }
        if (!m_offer.checkDone()) {
            m_pendingLaunch.set(PendingLaunch::AfterCheck);
            startUpdateCheck();
            return;
        }
        computeUpdatePromptMode();
        emit updatePromptChanged(m_promptMode);
        if (m_offer.isOffered() && UpdatePromptPolicy::isBanner(m_promptMode) && !manualLaunch) {
            pauseCountdownForPrompt();
            setStatusText(m_offer.waitingStatusText());
            return;
        }
    }

    launchTarget();
}

void LauncherService::pauseCountdownForPrompt()
{
    if (m_state == Countdown)
        m_countdown.pauseForPrompt();
    if (m_state == Idle || m_state == Countdown || m_state == Precheck || m_state == UpdateCheck)
        setState(RepairMode);
}

void LauncherService::resumeCountdown()
{
    if (!m_countdown.endPromptPause())
        return;
    if (m_countdown.hasSecondsLeft() && m_state == RepairMode) {
        setState(Countdown);
        emit countdownChanged(m_countdown.secondsRemaining());
        m_countdown.run();
        refreshStatus();
    }
}

void LauncherService::resumeAfterUpdateCheck()
{
    const bool resume = m_countdown.endCheckHold();
    if (UpdatePromptPolicy::isBanner(m_promptMode) || m_countdown.isPausedForPrompt())
        return;
    if (resume && m_countdown.hasSecondsLeft() && m_state != RepairMode && m_state != Failed) {
        setState(Countdown);
        if (!m_countdown.isRunning())
            m_countdown.run();
        emit countdownChanged(m_countdown.secondsRemaining());
        refreshStatus();
        return;
    }
    if (m_state == UpdateCheck)
        setState(RepairMode);
}

void LauncherService::enterRepairMode()
{
    if (isUpdateTaskActive()) {
        setStatusText(tr("更新任务进行中。请先取消任务或等待完成，再进入修复模式（F8）。"));
        return;
    }
    m_countdown.stop();
    m_countdown.clearHold();
    setState(RepairMode);
    refreshStatus();
    QTimer::singleShot(0, this, [this] { requestUpdateCheck(true); });
}

void LauncherService::skipUpdateAndLaunch()
{
    m_offer.markHandled();
    m_promptMode = None;
    resumeCountdown();
    launchTarget();
}

void LauncherService::refreshStatus()
{
    reevaluateCachedManifest();
    if (m_state == Countdown)
        emit countdownChanged(m_countdown.secondsRemaining());
    const QString text =
        LauncherStatusText::forState(m_state, m_projectPath, m_offer.isOffered(), m_promptMode, m_statusText);
    if (!text.isEmpty())
        setStatusText(text);
}

void LauncherService::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(m_state);
}

void LauncherService::setStatusText(const QString &text)
{
    m_statusText = text;
    emit statusChanged(m_statusText);
}
