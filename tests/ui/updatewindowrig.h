#pragma once

#include "fakelauncher.h"
#include "launcher/launcherservice.h"
#include "windowprobe.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// A controller on `projectFile` with its window shown.
inline Rig makeRig(const QString &projectFile)
{
    Rig rig;
    rig.service = std::make_unique<LauncherService>();
    rig.service->initialize();
    rig.service->setProjectPath(projectFile);
    rig.window = std::make_unique<DialogProbe>(rig.service.get());
    rig.window->show();
    return rig;
}

// The window on a stand-in for the controller, torn down window first.
struct FakeRig
{
    std::unique_ptr<FakeLauncher> launcher;
    std::unique_ptr<DialogProbe> window;

    template <typename T>
    T *widget(const char *name) const
    {
        return window->widget<T>(name);
    }
};

// A stand-in on `projectFile` in repair mode, with the window shown.
inline FakeRig makeFakeRig(const QString &projectFile)
{
    FakeRig rig;
    rig.launcher = std::make_unique<FakeLauncher>();
    rig.launcher->project = projectFile;
    rig.launcher->stateValue = LauncherState::RepairMode;
    rig.window = std::make_unique<DialogProbe>(rig.launcher.get());
    rig.window->show();
    return rig;
}

// The English catalogue of the build, and Qt's own Chinese one beside it, where the launcher of
// this test looks for them.
inline bool installCatalogue()
{
    const QString from = qEnvironmentVariable("VANTREL_TEST_BIN_DIR") + QStringLiteral("/translations/");
    const QString to = TestSupport::Sandbox::appDir() + QStringLiteral("/translations/");
    QDir().mkpath(to);
    for (const QString &name : {QStringLiteral("vantrel_en.qm"), QStringLiteral("qtbase_zh_CN.qm")}) {
        QFile::remove(to + name);
        if (!QFile::copy(from + name, to + name))
            return false;
    }
    return true;
}

} // namespace UpdateWindowRig
