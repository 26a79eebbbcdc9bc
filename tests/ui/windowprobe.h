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
        bool blocking = true;    // false: a notice, the flow behind it did not wait
    };

    struct Question
    {
        QString title;
        QString text;
        QString statusWhenAsked;
    };

    using LauncherWindow::LauncherWindow;
    // On one object that is both the view and the commands: the controller, or a stand-in for it.
    template <typename Controller>
    explicit WindowProbe(Controller *controller)
        : LauncherWindow(controller, controller)
    {
    }

    template <typename T>
    T *widget(const char *name) const
    {
        return findChild<T *>(QLatin1String(name));
    }

    QList<Box> boxes;
    QList<Question> questions;
    bool answerYes = false;  // the answer to every yes/no question
    bool realNotices = false; // notices are shown as the window shows them, not recorded
    QStringList fileDialogQuestion; // caption, start folder, filter
    QString fileDialogAnswer;

protected:
    void showMessageBox(QMessageBox::Icon icon, const QString &title, const QString &text) override
    {
        record(icon, title, text, true);
    }

    void showNotice(QMessageBox::Icon icon, const QString &title, const QString &text) override
    {
        if (realNotices)
            LauncherWindow::showNotice(icon, title, text);
        else
            record(icon, title, text, false);
    }

    bool askYesNo(const QString &title, const QString &text) override
    {
        questions << Question{title, text, widget<QLabel>("statusLabel")->text()};
        return answerYes;
    }

    QString askOpenFileName(const QString &caption, const QString &dir, const QString &filter) override
    {
        fileDialogQuestion = QStringList{caption, dir, filter};
        return fileDialogAnswer;
    }

private:
    void record(QMessageBox::Icon icon, const QString &title, const QString &text, bool blocking)
    {
        QFile log(AppPaths::launcherLogPath());
        // Read as LF lines, as the box shows them (the file ends its lines in CR LF on Windows).
        const QString logText = log.open(QIODevice::ReadOnly)
            ? QString::fromUtf8(log.readAll()).replace(QLatin1String("\r\n"), QLatin1String("\n"))
            : QString();
        boxes << Box{icon, title, text, logText, widget<QLabel>("statusLabel")->text(), blocking};
    }
};
