#pragma once

#include "ui/launcherwindow.h"

#include <QList>
#include <QStringList>

// The window with its modal boxes and file dialog answered in place: every box is recorded
// instead of shown, and the file dialog returns a preset answer.
class WindowProbe : public LauncherWindow
{
public:
    struct Box
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
    };

    using LauncherWindow::LauncherWindow;

    template <typename T>
    T *widget(const char *name) const
    {
        return findChild<T *>(QLatin1String(name));
    }

    QList<Box> boxes;
    QStringList fileDialogQuestion; // caption, start folder, filter
    QString fileDialogAnswer;

protected:
    void showMessageBox(QMessageBox::Icon icon, const QString &title, const QString &text) override
    {
        boxes << Box{icon, title, text};
    }

    QString askOpenFileName(const QString &caption, const QString &dir, const QString &filter) override
    {
        fileDialogQuestion = QStringList{caption, dir, filter};
        return fileDialogAnswer;
    }
};
