// A small stand-in for the suite's runtime: it checks the launch nonce the way the real runtime
// does, records what it was given beside itself, shows a window for a few seconds and exits.

#include "env/apppaths.h"
#include "fs/textfiles.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace {

// Tells a refused launch apart from a normal end, where quitting the event loop makes the process
// return 0.
const int kNonceMismatchExit = 3;
const int kDefaultShowSeconds = 4;

// The first matching argument wins, and what follows the first `=` is kept whole: for `nonce`,
// `--nonce=ab=c` gives `ab=c`. An absent option and a bare `--nonce=` both come back empty.
QString optionValue(const QStringList &arguments, const QString &name)
{
    const QString prefix = QStringLiteral("--%1=").arg(name);
    for (const QString &argument : arguments) {
        if (argument.startsWith(prefix))
            return argument.mid(prefix.size());
    }
    return QString();
}

// The first line of the nonce file the launcher wrote for its own process id.
QString expectedNonce(const QString &parentPid, QString *filePath)
{
    bool ok = false;
    const qint64 pid = parentPid.toLongLong(&ok);
    if (!ok || pid <= 0)
        return QString();
    *filePath = AppPaths::nonceFilePath(pid);
    const QString text = Fs::readTextFile(*filePath).valueOr(QString());
    return text.section(QLatin1Char('\n'), 0, 0).trimmed();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VantrelRuntime"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vantrel"));

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const QString nonce = optionValue(arguments, QStringLiteral("nonce"));
    QString nonceFile;
    const QString expected = expectedNonce(optionValue(arguments, QStringLiteral("parent-pid")), &nonceFile);
    const bool nonceOk = !nonce.isEmpty() && nonce == expected;

    QStringList report;
    report << QStringLiteral("received=%1").arg(QDateTime::currentDateTime().toString(Qt::ISODate));
    for (const QString &argument : arguments)
        report << QStringLiteral("arg=%1").arg(argument);
    report << QStringLiteral("nonce_file=%1").arg(nonceFile);
    report << QStringLiteral("nonce_check=%1").arg(nonceOk ? QStringLiteral("ok") : QStringLiteral("mismatch"));
    // The tests that read the report fail by themselves when it is missing.
    (void)Fs::writeTextFile(QCoreApplication::applicationDirPath() + QStringLiteral("/runtime-received.txt"),
                            report.join(QLatin1Char('\n')) + QLatin1Char('\n'));

    if (!nonceOk) {
        std::fprintf(stderr, "VantrelRuntime: launch nonce does not match %s; refusing to start.\n",
                     qPrintable(nonceFile.isEmpty() ? QStringLiteral("(no --parent-pid)") : nonceFile));
        return kNonceMismatchExit;
    }

    bool ok = false;
    int seconds = qEnvironmentVariableIntValue("VANTREL_DEMO_RUNTIME_SECONDS", &ok);
    if (!ok || seconds < 0)
        seconds = kDefaultShowSeconds;

    QWidget window;
    window.setWindowTitle(QStringLiteral("VantrelRuntime (demo)"));
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Demo runtime started with project:\n%1\nlocale: %2")
                                     .arg(optionValue(arguments, QStringLiteral("project")),
                                          optionValue(arguments, QStringLiteral("locale"))),
                                 &window));
    window.resize(420, 140);
    window.show();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    return app.exec();
}
