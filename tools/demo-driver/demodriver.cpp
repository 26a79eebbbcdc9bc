// Plays the operator of the update demo inside the launcher process: it waits for the offline
// banner, opens the selection dialog, accepts it, confirms the result box, waits for the runtime to
// end and saves a picture of the whole screen at each step into $VANTREL_DEMO_SHOTS: the banner,
// the selection dialog, the task panel while its bar shows a percentage, the result, the runtime
// and the exit report. With $VANTREL_DEMO_TOGGLE_LANGUAGE=1 it first switches the language once.
// It finds widgets by their object names only.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGenericPlugin>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

#include <cstdio>

namespace {

const int kPollMs = 40;
const int kSettleMs = 700;
const int kRuntimeShotMs = 2500;
const int kQuitAfterMs = 1500;
const int kExitReportWaitMs = 30000;

// Compares the class name as text, so the plugin needs no header of the launcher. The match is
// exact; a derived class with its own meta-object would not be found.
QWidget *launcherWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && qstrcmp(widget->metaObject()->className(), "LauncherWindow") == 0)
            return widget;
    }
    return nullptr;
}

// Accepts a null root. Only the first child of that name is considered: if it is hidden the result
// is null, even if another one is visible.
template <typename T>
T *visibleChild(QWidget *root, const char *name)
{
    T *widget = root ? root->findChild<T *>(QLatin1String(name)) : nullptr;
    return widget && widget->isVisible() ? widget : nullptr;
}

// The check box inside tells this dialog from others, including message boxes, which are QDialogs
// too.
QDialog *visibleSelectionDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(widget);
        if (dialog && dialog->isVisible() && dialog->findChild<QWidget *>(QStringLiteral("projectCheckBox")))
            return dialog;
    }
    return nullptr;
}

QMessageBox *visibleMessageBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible())
            return box;
    }
    return nullptr;
}

// The click opens modal loops; queued, so that this poll returns first and keeps running inside them.
void clickLater(QAbstractButton *button)
{
    QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
}

} // namespace

class DemoDriver : public QObject
{
public:
    DemoDriver()
        : m_shots(qEnvironmentVariable("VANTREL_DEMO_SHOTS"))
        , m_toggleLanguage(qEnvironmentVariable("VANTREL_DEMO_TOGGLE_LANGUAGE") == QLatin1String("1"))
    {
        // The runtime that the launcher starts must not be driven as well.
        qunsetenv("QT_QPA_GENERIC_PLUGINS");
        m_timer.setInterval(kPollMs);
        connect(&m_timer, &QTimer::timeout, this, &DemoDriver::poll);
        m_timer.start();
    }

private:
    enum Step { Language, Banner, Selection, Result, Runtime, ExitReport, Done };

    void poll()
    {
        QWidget *window = launcherWindow();
        if (!window && m_step < Result)
            return;
        watchTaskBar(window);
        switch (m_step) {
        case Language:
            if (auto *button = visibleChild<QToolButton>(window, "localeButton")) {
                if (m_toggleLanguage)
                    button->click();
                m_step = Banner;
            }
            break;
        case Banner: {
            auto *button = visibleChild<QPushButton>(window, "updateNowButton");
            if (settled(button && visibleChild<QWidget>(window, "updateBanner"))) {
                shot("offline-banner");
                clickLater(button);
                next(Selection);
            }
            break;
        }
        case Selection: {
            QDialog *dialog = visibleSelectionDialog();
            auto *buttons = dialog ? dialog->findChild<QDialogButtonBox *>() : nullptr;
            if (settled(buttons != nullptr)) {
                shot("selection-dialog");
                clickLater(buttons->button(QDialogButtonBox::Ok));
                next(Result);
            }
            break;
        }
        case Result: {
            QMessageBox *box = visibleMessageBox();
            if (settled(box != nullptr)) {
                shot("result");
                QAbstractButton *ok = box->defaultButton() ? box->defaultButton() : box->buttons().value(0);
                if (ok)
                    clickLater(ok);
                next(Runtime);
            }
            break;
        }
        case Runtime:
            if (m_since.elapsed() >= kRuntimeShotMs) {
                shot("runtime-started");
                next(ExitReport);
                m_exitWait.start();
            }
            break;
        case ExitReport:
            // The runtime has ended when the project panel is back with the exit report above it.
            if (settled(visibleChild<QWidget>(window, "projectPanel") != nullptr)
                || m_exitWait.elapsed() > kExitReportWaitMs) {
                shot("exit-report");
                next(Done);
                QTimer::singleShot(kQuitAfterMs, qApp, &QCoreApplication::quit);
            }
            break;
        case Done:
            m_timer.stop();
            break;
        }
    }

    // True once the condition has held for a moment, so the screen shows it painted.
    bool settled(bool condition)
    {
        // One tick without the condition starts the wait over. The first tick with it starts the
        // clock and normally returns false; true follows once 700 ms have passed without a gap.
        if (!condition) {
            m_since.invalidate();
            return false;
        }
        if (!m_since.isValid())
            m_since.start();
        return m_since.elapsed() >= kSettleMs;
    }

    // settled() and the Runtime step share one clock. It is invalidated on other changes, so time
    // gathered for one condition does not count for the next.
    void next(Step step)
    {
        m_step = step;
        if (step == Runtime)
            m_since.start();
        else
            m_since.invalidate();
    }

    // The bar moves faster than a poll: the window is drawn into the picture at the first report
    // with a percentage above 0, while that report is being shown.
    void watchTaskBar(QWidget *window)
    {
        if (m_barWatched)
            return;
        auto *bar = window ? window->findChild<QProgressBar *>(QStringLiteral("taskProgressBar")) : nullptr;
        if (!bar)
            return;
        m_barWatched = true;
        connect(bar, &QProgressBar::valueChanged, this, [this, window, bar](int value) {
            // The first step past 0 %; a package small enough to go in one step shows 100 %.
            if (m_panelShot || bar->maximum() != 100 || value <= 0)
                return;
            m_panelShot = true;
            save(window->grab(), "task-panel");
        });
    }

    void save(const QPixmap &picture, const char *name)
    {
        if (m_shots.isEmpty())
            return;
        QDir().mkpath(m_shots);
        const QString path = QStringLiteral("%1/%2-%3.png").arg(m_shots).arg(++m_shotNumber, 2, 10, QLatin1Char('0')).arg(QLatin1String(name));
        if (picture.isNull() || !picture.save(path))
            std::fprintf(stderr, "demo driver: could not save %s\n", qPrintable(path));
    }

    void shot(const char *name)
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        save(screen ? screen->grabWindow(0) : QPixmap(), name);
    }

    QTimer m_timer;
    QElapsedTimer m_since;
    QElapsedTimer m_exitWait;
    QString m_shots;
    bool m_toggleLanguage = false;
    bool m_panelShot = false;
    bool m_barWatched = false;
    int m_shotNumber = 0;
    Step m_step = Language;
};

class DemoDriverPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "demodriver.json")

public:
    // Both arguments are ignored. The driver begins polling as soon as it exists, possibly before
    // there is a window, which poll() allows for.
    QObject *create(const QString &, const QString &) override { return new DemoDriver; }
};

#include "demodriver.moc"
