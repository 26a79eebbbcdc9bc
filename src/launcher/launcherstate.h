#pragma once

#include <QObject>

// The states of the launch and the ways an update offer is put to the operator: what the
// controller reports and the window shows.
namespace LauncherState {
Q_NAMESPACE

enum State { Idle = 0, Countdown = 1, Precheck = 2, UpdateCheck = 3, ApplyingUpdate = 4, Launch = 5,
             Monitor = 6, RepairMode = 7, Failed = 8 };
Q_ENUM_NS(State)

enum UpdatePromptMode { None = 0, UsbBanner = 1, OnlineBanner = 2, BadgeOnly = 3 };
Q_ENUM_NS(UpdatePromptMode)

} // namespace LauncherState
