#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QTcpSocket>
#include <QThread>

// Starts `program` (nginx) on `dir`/nginx.conf, which the caller wrote, and waits up to `waitMs` for
// it to listen on `port`. A failure names what nginx printed and its error log.
inline bool startNginx(QProcess &server, const QString &program, const QString &dir, quint16 port, int waitMs,
                       QString *error)
{
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(program, {QStringLiteral("-p"), dir, QStringLiteral("-c"), dir + QStringLiteral("/nginx.conf"),
                           QStringLiteral("-e"), dir + QStringLiteral("/error.log")});
    if (!server.waitForStarted(5000)) {
        *error = server.errorString();
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < waitMs) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(200))
            return true;
        if (server.state() == QProcess::NotRunning)
            break;
        // Events, so that the process's end is noticed while waiting.
        QCoreApplication::processEvents();
        QThread::msleep(50);
    }
    QFile log(dir + QStringLiteral("/error.log"));
    const QByteArray logged = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    *error = QStringLiteral("nginx did not listen: %1 %2")
                 .arg(QString::fromLocal8Bit(server.readAll()), QString::fromLocal8Bit(logged));
    return false;
}
