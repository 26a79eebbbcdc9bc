#pragma once

#include "update/tasks/updatetypes.h"

#include <QDialog>

class QCheckBox;

// The modal choice of what to update. Each box starts ticked exactly when its item can be
// updated; unavailable items stay visible, disabled, with the controller's reason as tool tip.
// Its texts belong to the window's translation context.
class UpdateSelectionDialog : public QDialog
{
public:
    explicit UpdateSelectionDialog(const UpdateAvailability &items, QWidget *parent = nullptr);

    UpdateSelection selection() const;

private:
    QCheckBox *addItemBox(const char *objectName, const QString &text, const UpdateAvailability::Item &item);

    QCheckBox *m_projectBox = nullptr;
    QCheckBox *m_runtimeBox = nullptr;
    QCheckBox *m_launcherBox = nullptr;
    QCheckBox *m_editorBox = nullptr;
    QCheckBox *m_pythonToolsBox = nullptr;
};
