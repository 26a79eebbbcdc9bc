#pragma once

#include "launcher/launcherservice.h"
#include "windowprobe.h"

#include <QDialog>
#include <QHash>
#include <QStringList>

#include <functional>
#include <memory>

// What the update tests of the window share: the window with its dialogs answered in place, the
// controller it sits on, and the names and texts of the widgets they look at.
namespace UpdateWindowRig {

inline const QStringList kBoxesInLayoutOrder = {
    QStringLiteral("projectCheckBox"),  QStringLiteral("pythonToolsCheckBox"), QStringLiteral("runtimeCheckBox"),
    QStringLiteral("launcherCheckBox"), QStringLiteral("editorCheckBox"),
};

inline const QStringList kTaskGuardedButtons = {
    QStringLiteral("updateNowButton"), QStringLiteral("remindLaterButton"), QStringLiteral("skipVersionButton"),
    QStringLiteral("hasUpdateButton"), QStringLiteral("launchNowButton"),
};

inline QString boxText(const QString &name)
{
    static const QHash<QString, QString> texts = {
        {QStringLiteral("projectCheckBox"), QStringLiteral("更新项目（USER/projects）")},
        {QStringLiteral("runtimeCheckBox"), QStringLiteral("更新 Runtime 组件")},
        {QStringLiteral("launcherCheckBox"), QStringLiteral("更新 Launcher 组件")},
        {QStringLiteral("editorCheckBox"), QStringLiteral("更新 Editor 组件")},
        {QStringLiteral("pythonToolsCheckBox"), QStringLiteral("更新 Python 工具 (Black/Ruff)")},
    };
    return texts.value(name);
}

// The window with its own dialogs answered in place as well.
class DialogProbe : public WindowProbe
{
public:
    using WindowProbe::WindowProbe;

    std::function<bool(QDialog *)> answer; // none: the dialog is cancelled
    int dialogsShown = 0;

protected:
    bool runDialog(QDialog *dialog) override
    {
        ++dialogsShown;
        return answer ? answer(dialog) : false;
    }
};

// The controller and its window, torn down window first.
struct Rig
{
    std::unique_ptr<LauncherService> service;
    std::unique_ptr<DialogProbe> window;

    template <typename T>
    T *widget(const char *name) const
    {
        return window->widget<T>(name);
    }
};

} // namespace UpdateWindowRig
