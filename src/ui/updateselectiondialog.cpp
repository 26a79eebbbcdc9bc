/*
 * Builds a modal dialog with one check box per updatable item and turns the ticks into an
 * UpdateSelection. The constructor feeds each availability record through addItemBox(), which
 * fixes the box's starting state, and places the boxes in the layout separately. selection() reads
 * the boxes as they stand when it is called; the dialog itself starts no update.
 */
#include "ui/updateselectiondialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

UpdateSelectionDialog::UpdateSelectionDialog(const UpdateAvailability &items, QWidget *parent)
    : QDialog(parent)
{
    setModal(true);
    setWindowTitle(QCoreApplication::translate("LauncherWindow", "选择更新内容"));

    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(QCoreApplication::translate("LauncherWindow", "请选择需要更新的内容（可多选）："), this);
    intro->setObjectName(QStringLiteral("introLabel"));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    // addItemBox() only creates the box; its place on screen comes from the addWidget() calls
    // further down. Each member must get the box made from its own record, since selection() tells
    // the items apart by member alone.
    m_projectBox = addItemBox("projectCheckBox",
                              QCoreApplication::translate("LauncherWindow", "更新项目（USER/projects）"), items.project);
    m_runtimeBox = addItemBox("runtimeCheckBox", QCoreApplication::translate("LauncherWindow", "更新 Runtime 组件"),
                              items.runtime);
    m_launcherBox = addItemBox("launcherCheckBox", QCoreApplication::translate("LauncherWindow", "更新 Launcher 组件"),
                               items.launcher);
    m_editorBox = addItemBox("editorCheckBox", QCoreApplication::translate("LauncherWindow", "更新 Editor 组件"),
                             items.editor);
    m_pythonToolsBox = addItemBox("pythonToolsCheckBox",
                                  QCoreApplication::translate("LauncherWindow", "更新 Python 工具 (Black/Ruff)"),
                                  items.pythonTools);

    // Listed in the order the installers run, which is not the order of the records.
    layout->addWidget(m_projectBox);
    layout->addWidget(m_pythonToolsBox);
    layout->addWidget(m_runtimeBox);
    layout->addWidget(m_launcherBox);
    layout->addWidget(m_editorBox);

    auto *note = new QLabel(QCoreApplication::translate(
                                "LauncherWindow",
                                "说明：组件更新包会按勾选项提供安装引导。Python 工具优先于 Runtime/Editor 安装；"
                                "Runtime/Editor/Launcher 安装器会按既定顺序拉起，建议在空闲时执行更新。"),
                            this);
    note->setObjectName(QStringLiteral("noteLabel"));
    note->setWordWrap(true);
    layout->addWidget(note);

    // OK stays enabled even with no box ticked, so an accepted dialog can yield a selection with
    // all five fields false.
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QCheckBox *UpdateSelectionDialog::addItemBox(const char *objectName, const QString &text,
                                             const UpdateAvailability::Item &item)
{
    auto *box = new QCheckBox(this);
    box->setObjectName(QLatin1String(objectName));
    // An unavailable item is unticked and disabled together, so the user cannot tick it and
    // selection() reports false for it.
    box->setChecked(item.available);
    box->setEnabled(item.available);
    if (!item.detail.isEmpty())
        box->setToolTip(item.detail);
    // Unavailable with a reason gets the suffix; unavailable without one is just greyed out. An
    // available item keeps its plain text even when it has a detail.
    const bool explained = !item.available && !item.detail.isEmpty();
    box->setText(explained ? text + QCoreApplication::translate("LauncherWindow", "（不可用）") : text);
    return box;
}

// Does not look at how the dialog ended: after Cancel it still returns the ticks, so the caller
// has to check the result first.
UpdateSelection UpdateSelectionDialog::selection() const
{
    UpdateSelection chosen;
    chosen.project = m_projectBox->isChecked();
    chosen.runtime = m_runtimeBox->isChecked();
    chosen.launcher = m_launcherBox->isChecked();
    chosen.editor = m_editorBox->isChecked();
    chosen.pythonTools = m_pythonToolsBox->isChecked();
    return chosen;
}
