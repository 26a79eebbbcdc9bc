#include "params/sourceparameter.h"

#include "params/baseparameter.h"

#include <QRegularExpression>
#include <QThread>
#include <QtDebug>

namespace {

// The text between the brackets of "roi[4]" as an element index; false when it is no decimal integer.
bool parseIndex(const QString &text, int *index)
{
    static const QRegularExpression decimal(QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    if (!decimal.match(text).hasMatch())
        return false;
    bool ok = false;
    *index = text.toInt(&ok, 10);
    return ok;
}

} // namespace

SourceParameter::SourceParameter(bool ownThread)
    : m_ownThread(ownThread)
{
    YsDate::registerMetaType();

    connect(this, &SourceParameter::ParaWriteSigDate, this, &SourceParameter::ParaWriteSloDate,
            Qt::QueuedConnection);
    connect(this, &SourceParameter::ParaDeleteSigDate, this, &SourceParameter::ParaDeleteSloDate,
            Qt::QueuedConnection);
    connect(this, &SourceParameter::PrintThreadIDSignals, this, &SourceParameter::PrintThreadIDSlots);

    if (ownThread) {
        m_thread = new QThread;
        moveToThread(m_thread);
        // Whoever ends the thread ends the store with it; the thread object then goes too.
        connect(m_thread, &QThread::finished, this, &QObject::deleteLater);
        connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
        m_thread->start(QThread::InheritPriority);
    }
}

SourceParameter::~SourceParameter()
{
    if (m_thread) {
        if (QThread::currentThread() == m_thread) {
            // Destroyed inside its own thread (the thread was ended, or deleteLater ran there):
            // the thread cannot wait for itself, so it is asked to quit and deletes itself once done.
            m_thread->quit();
        } else {
            // The store goes now, so the thread's end must not schedule a second deletion of it.
            disconnect(m_thread, &QThread::finished, this, nullptr);
            disconnect(m_thread, &QThread::finished, m_thread, nullptr);
            m_thread->quit();
            m_thread->wait();
            delete m_thread;
        }
        m_thread = nullptr;
    }
    qDeleteAll(m_parameters);
    m_parameters.clear();
    m_parameterNames.clear();
}

BaseParameter *SourceParameter::parameter(const QString &name) const
{
    const int position = m_parameterNames.indexOf(name);
    return position < 0 ? nullptr : m_parameters.at(position);
}

void SourceParameter::PrintThreadIDSlots()
{
    // One queued call, so the line is written once, from the store's thread.
    QMetaObject::invokeMethod(this, &SourceParameter::printThreadId, Qt::QueuedConnection);
}

void SourceParameter::printThreadId()
{
    qDebug().noquote().nospace() << QStringLiteral("SourceParameter在新线程槽函数中的ID:")
                                 << QThread::currentThreadId();
}

void SourceParameter::ParaWriteSloDate(const QString &name, const YsDate &value)
{
    const int open = name.indexOf(QLatin1Char('['));
    if (open < 0) {
        BaseParameter *existing = parameter(name);
        if (existing)
            existing->create(name, value);
        else
            appendParameter(name)->create(name, value);
        return;
    }

    const QString baseName = name.left(open);
    const int close = name.indexOf(QLatin1Char(']'), open + 1);
    int index = 0;
    if (close < 0 || !parseIndex(name.mid(open + 1, close - open - 1), &index)) {
        emit SendMessage(QStringLiteral("写入变量：") + name + QStringLiteral(" 时，参数名数组定位获取失败"));
        return;
    }
    // For a new parameter the index is the length of the array it creates.
    BaseParameter *target = parameter(baseName);
    if (!target)
        target = appendParameter(baseName);
    target->createArray(baseName, value, index);
}

void SourceParameter::ParaDeleteSloDate(const QString &name)
{
    const int open = name.indexOf(QLatin1Char('['));
    const QString baseName = open < 0 ? name : name.left(open);
    const int position = m_parameterNames.indexOf(baseName);
    if (position < 0) {
        emit SendMessage(QStringLiteral("删除变量：") + name + QStringLiteral(" 时，变量未创建"));
        return;
    }
    delete m_parameters.takeAt(position);
    m_parameterNames.removeAt(position);
}

BaseParameter *SourceParameter::appendParameter(const QString &baseName)
{
    // Appended even when its name turns out invalid: the next write to it is validated again.
    auto *created = new BaseParameter;
    connect(created, &BaseParameter::SendMessage, this, &SourceParameter::SendMessage);
    m_parameters.append(created);
    m_parameterNames.append(baseName);
    return created;
}
