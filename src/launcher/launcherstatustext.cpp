/*
 * Picks the status line for a launch state from the values passed in. An empty result means the
 * text already on show stays.
 */
#include "launcher/launcherstatustext.h"

#include "env/apppaths.h"

QString LauncherStatusText::forState(LauncherState::State state, const QString &projectPath, bool offered,
                                     LauncherState::UpdatePromptMode promptMode, const QString &currentText)
{
    switch (state) {
    case LauncherState::Idle:
        if (projectPath.isEmpty())
            return tr("未选择项目。按 F8 进入修复模式。");
        return tr("就绪，即将启动：%1").arg(projectPath);
    case LauncherState::Countdown:
        return QString();
    case LauncherState::Precheck:
        return tr("正在执行项目预检...");
    case LauncherState::UpdateCheck:
        return offered ? QString() : tr("正在检查更新...");
    case LauncherState::ApplyingUpdate:
        // With some progress text already standing, the result is empty, so the current step is
        // not replaced by the generic line.
        return currentText.isEmpty() ? tr("正在应用更新...") : QString();
    case LauncherState::Launch:
        return tr("正在启动...");
    case LauncherState::Monitor:
        return tr("正在监护目标进程。日志：%1").arg(AppPaths::launcherLogPath());
    case LauncherState::RepairMode:
        // BadgeOnly counts here too, so the notice set after a reminder or skip choice survives
        // the switch to RepairMode.
        if (offered && promptMode != LauncherState::None)
            return QString();
        return tr("修复模式：选择 yslib、查看日志或手动启动。");
    case LauncherState::Failed:
        return QString();
    }
    return QString();
}
