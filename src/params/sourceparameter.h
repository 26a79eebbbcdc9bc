#pragma once

#include "params/ysdate.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class BaseParameter;
class QThread;

// A set of named parameters. Every change arrives through a queued connection and runs in the
// store's thread in arrival order, so the lists need no lock. With ownThread the store runs in a
// thread of its own; otherwise in the event loop of the thread that created it.
class SourceParameter : public QObject
{
    Q_OBJECT

public:
    explicit SourceParameter(bool ownThread);
    ~SourceParameter() override;

    bool ownThread() const { return m_ownThread; }

    // Read these only in the store's thread.
    const QList<BaseParameter *> &parameters() const { return m_parameters; }
    const QStringList &parameterNames() const { return m_parameterNames; }
    BaseParameter *parameter(const QString &name) const;

signals:
    void ParaWriteSigDate(const QString &name, const YsDate &value);
    void ParaDeleteSigDate(const QString &name);
    void SendMessage(const QString &message);
    void PrintThreadIDSignals();

public slots:
    void PrintThreadIDSlots();

private slots:
    void ParaWriteSloDate(const QString &name, const YsDate &value);
    void ParaDeleteSloDate(const QString &name);

private:
    BaseParameter *appendParameter(const QString &baseName);
    void printThreadId();

    QList<BaseParameter *> m_parameters;
    QStringList m_parameterNames;
    QThread *m_thread = nullptr;
    bool m_ownThread = false;
};
