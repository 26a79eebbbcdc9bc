/*
 * Mirrors a LauncherService in three labels and passes two commands back to it: launch now, from
 * the button, and repair mode, from F8. Once the constructor has wired the signals, the service
 * drives the labels, and showState() reads the state back from it instead of keeping a copy. The
 * service is borrowed, not owned, so it has to outlive this dialog.
 */
#include "app/placeholderwindow.h"

#include "launcher/launcherservice.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMetaEnum>
#include <QPushButton>
#include <QVBoxLayout>

PlaceholderWindow::PlaceholderWindow(LauncherService *service, QWidget *parent)
    : QDialog(parent)
    , m_service(service)
    , m_stateLabel(new QLabel(this))
    , m_countdownLabel(new QLabel(this))
    , m_statusLabel(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Vantrelr"));
    resize(640, 360);
    m_statusLabel->setWordWrap(true);
    QFont big = m_stateLabel->font();
    big.setPointSize(big.pointSize() + 4);
    big.setBold(true);
    m_stateLabel->setFont(big);

    auto *launchButton = new QPushButton(QStringLiteral("Launch"), this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_stateLabel);
    layout->addWidget(m_countdownLabel);
    layout->addWidget(m_statusLabel, 1);
    layout->addWidget(launchButton);

    connect(launchButton, &QPushButton::clicked, m_service, &LauncherService::launchNow);
    connect(m_service, &LauncherService::stateChanged, this, &PlaceholderWindow::showState);
    connect(m_service, &LauncherService::statusChanged, m_statusLabel, &QLabel::setText);
    connect(m_service, &LauncherService::countdownChanged, this,
            [this](int seconds) { m_countdownLabel->setText(QStringLiteral("%1 s  (F8)").arg(seconds)); });

    // Signals report only later changes, so the current status and state are fetched once here;
    // otherwise both labels would stay blank until the service next changed.
    m_statusLabel->setText(m_service->statusText());
    showState();
}

void PlaceholderWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F8) {
        m_service->enterRepairMode();
        return;
    }
    // Other keys go on to QDialog, which keeps Escape closing the dialog.
    QDialog::keyPressEvent(event);
}

void PlaceholderWindow::showState()
{
    const QMetaEnum states = QMetaEnum::fromType<LauncherService::State>();
    m_stateLabel->setText(QString::fromLatin1(states.valueToKey(m_service->state())));
    // Leaving the countdown clears its label here, or the last number of seconds would stay on
    // screen.
    if (m_service->state() != LauncherService::Countdown)
        m_countdownLabel->clear();
}
