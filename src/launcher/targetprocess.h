#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The started target: one process at a time, its output thrown away, and stopped when the
// launcher goes. The controller connects to process() for its end and keeps the states.
class TargetProcess
{
public:
    QProcess &process() { return m_process; }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    QString program() const { return m_process.program(); }
    qint64 processId() const { return m_process.processId(); }

    // Starts `executable` in its own folder; empty on success, else the failure for the operator.
    QString start(const QString &executable, const QStringList &arguments);
    // The launcher is going away: `receiver` hears nothing more, and a running target is ended.
    void shutdown(const QObject *receiver);

private:
    QProcess m_process;
};
