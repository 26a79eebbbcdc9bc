#pragma once

#include <QDialog>

class LauncherService;
class QLabel;

// A bare stand-in for the launcher window: shows state, countdown and status, F8 enters repair mode.
class PlaceholderWindow : public QDialog
{
    Q_OBJECT

public:
    explicit PlaceholderWindow(LauncherService *service, QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showState();

    LauncherService *m_service;
    QLabel *m_stateLabel;
    QLabel *m_countdownLabel;
    QLabel *m_statusLabel;
};
