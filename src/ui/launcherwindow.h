#pragma once

#include "update/tasks/updatetaskprogress.h"

#include <QDialog>
#include <QMessageBox>
#include <QString>

class LauncherCommands;
class LauncherView;
class LogPane;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QWidget;

// The launcher's only window. It keeps no launch state of its own: every visible property is
// recomputed from the controller's view by refreshUi after each of its signals and each operator
// action; what the operator asks for goes to the controller's commands.
// Widgets carry their member name (without the prefix) as object name.
class LauncherWindow : public QDialog
{
    Q_OBJECT

public:
    // Both usually the same controller; they outlive the window.
    LauncherWindow(LauncherView *view, LauncherCommands *commands, QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    // Escape, the title bar's close button and Alt+F4 all end here. While the runtime runs or an
    // update task is active, Escape is ignored and a close asks first.
    void reject() override;

    // Every modal box, the file dialog and the window's own dialogs go through these, so tests
    // can answer them without running a modal loop. runDialog is true when the dialog was accepted.
    virtual void showMessageBox(QMessageBox::Icon icon, const QString &title, const QString &text);
    // A box that does not wait: the flow behind it goes on while the operator reads it.
    virtual void showNotice(QMessageBox::Icon icon, const QString &title, const QString &text);
    // A yes/no question whose default answer is No; true for Yes.
    virtual bool askYesNo(const QString &title, const QString &text);
    virtual QString askOpenFileName(const QString &caption, const QString &dir, const QString &filter);
    virtual bool runDialog(QDialog *dialog);

private slots:
    void onBrowseProject();
    void onOpenLogs();
    void onOpenDumps();
    void onLaunchNow();
    void onApplyUpdate();
    void onSkipUpdate();
    void onUpdateNow();
    void onRemindUpdateLater();
    void onSkipThisOnlineVersion();
    void onHasUpdateEntry();
    void onCancelUpdateTask();
    void onToggleLocale();
    void refreshUi();
    void retranslateUi();
    void onUpdateTaskProgress(const QString &taskId, const UpdateTaskProgress &progress);

private:
    void buildWidgets();
    void buildLayout();
    void connectSignals();

    void setTabOrderByLayout();
    // Why closing now would stop production, for the log; empty when nothing would stop.
    QString closeRisk() const;
    QString stateName() const;

    void updateLocaleButton();
    void refreshBanner();
    void refreshLogView();
    QString licenseText() const;

    void onStatusChanged(const QString &message);
    void onCountdownChanged(int secondsRemaining);
    void onPrecheckFailed(const QString &details);
    void onLaunchFailed(const QString &details);
    void onTargetExited(int exitCode, const QString &details);
    void showApplyResult(bool success, const QString &details);
    static QString phaseDisplayText(UpdateTaskProgress::Phase phase);
    static QString detailDisplayText(const UpdateTaskProgress &progress);

    LauncherView *m_view;
    LauncherCommands *m_commands;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_projectLabel = nullptr;
    QLabel *m_versionLabel = nullptr;
    QLabel *m_countdownLabel = nullptr;
    QLabel *m_statusLabel = nullptr;
    QProgressBar *m_busyBar = nullptr;
    QLineEdit *m_projectPathEdit = nullptr;
    QCheckBox *m_skipCorePluginCheckBox = nullptr;
    QPushButton *m_browseButton = nullptr;
    QPushButton *m_openLogsButton = nullptr;
    QPushButton *m_openDumpsButton = nullptr;
    QPushButton *m_launchNowButton = nullptr;
    QToolButton *m_localeButton = nullptr;
    LogPane *m_logView = nullptr;
    QWidget *m_projectPanel = nullptr;
    QWidget *m_updateBanner = nullptr;
    QLabel *m_bannerLabel = nullptr;
    QPushButton *m_updateNowButton = nullptr;
    QPushButton *m_remindLaterButton = nullptr;
    QPushButton *m_skipVersionButton = nullptr;
    QPushButton *m_hasUpdateButton = nullptr;
    QWidget *m_updateTaskPanel = nullptr;
    QLabel *m_taskTitleLabel = nullptr;
    QLabel *m_taskDetailLabel = nullptr;
    QProgressBar *m_taskProgressBar = nullptr;
    QPushButton *m_cancelTaskButton = nullptr;
    UpdateTaskProgress m_lastTaskProgress;
    bool m_hasTaskProgress = false;
    bool m_bannerShown = false;
    bool m_closingByEscape = false;
};
