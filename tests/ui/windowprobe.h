#pragma once

#include "env/apppaths.h"
#include "ui/launcherwindow.h"

#include <QFile>
#include <QLabel>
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
        QString logWhenShown;    // the launcher log as it stood when the box came up
        QString statusWhenShown; // the status line behind the box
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
        QFile log(AppPaths::launcherLogPath());
        const QString logText = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
        boxes << Box{icon, title, text, logText, widget<QLabel>("statusLabel")->text()};
    }

    QString askOpenFileName(const QString &caption, const QString &dir, const QString &filter) override
    {
        fileDialogQuestion = QStringList{caption, dir, filter};
        return fileDialogAnswer;
    }
};
