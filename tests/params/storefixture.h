#pragma once

#include "params/baseparameter.h"
#include "params/sourceparameter.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <functional>
#include <mutex>

// Drives a store the way the suite's scripts do: changes are emitted from a thread of their own
// and read back in the store's thread once it has worked through them.
class StoreFixture
{
public:
    explicit StoreFixture(bool ownThread)
        : StoreFixture(new SourceParameter(ownThread), true)
    {
    }

    // Watches a store made elsewhere; the caller keeps it.
    StoreFixture(SourceParameter *existing, bool owned)
        : store(existing)
        , m_owned(owned)
    {
        m_connection = QObject::connect(store, &SourceParameter::SendMessage, store, [this](const QString &message) {
            std::lock_guard<std::mutex> locker(m_mutex);
            m_messages.append(message);
        }, Qt::DirectConnection);
    }
    ~StoreFixture()
    {
        QObject::disconnect(m_connection);
        if (m_owned)
            delete store;
    }

    // Emits from a separate thread and waits until that thread has posted everything.
    void emitFromWriter(const std::function<void()> &emitter)
    {
        QThread *writer = QThread::create(emitter);
        writer->start();
        writer->wait();
        delete writer;
    }

    // Each op is "name=type:value" for a write or "-name" for a delete.
    void apply(const QStringList &ops)
    {
        emitFromWriter([this, ops] {
            for (const QString &op : ops) {
                if (op.startsWith(QLatin1Char('-'))) {
                    emit store->ParaDeleteSigDate(op.mid(1));
                    continue;
                }
                const int equals = op.lastIndexOf(QLatin1Char('='));
                emit store->ParaWriteSigDate(op.left(equals), parseValue(op.mid(equals + 1)));
            }
        });
        settle();
    }

    // Returns once the store's thread has handled everything posted to it before.
    void settle()
    {
        if (store->thread() == QThread::currentThread())
            QCoreApplication::sendPostedEvents(store, QEvent::MetaCall);
        else
            QMetaObject::invokeMethod(store, [] {}, Qt::BlockingQueuedConnection);
    }

    void inStoreThread(const std::function<void()> &work)
    {
        if (store->thread() == QThread::currentThread())
            work();
        else
            QMetaObject::invokeMethod(store, work, Qt::BlockingQueuedConnection);
    }

    // One line per entry of the store, in creation order: "roi -> roi(4) [1:7, 1:7, 1:9, 1:7]".
    QStringList state()
    {
        QStringList lines;
        inStoreThread([this, &lines] {
            for (int i = 0; i < store->parameterNames().size(); ++i)
                lines.append(store->parameterNames().at(i) + QStringLiteral(" -> ")
                             + describe(store->parameters().at(i)));
        });
        return lines;
    }

    QStringList takeMessages()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        QStringList taken = m_messages;
        m_messages.clear();
        return taken;
    }

    static YsDate parseValue(const QString &text)
    {
        const int colon = text.indexOf(QLatin1Char(':'));
        return YsDate(QVariant(text.mid(colon + 1).toInt()), text.left(colon).toInt());
    }

    static QString describe(const BaseParameter *parameter)
    {
        if (!parameter->isCreated())
            return QStringLiteral("not created");
        QStringList values;
        for (const YsDate &value : parameter->values())
            values.append(QString::number(value.type) + QLatin1Char(':') + value.value.toString());
        return parameter->name() + QLatin1Char('(') + QString::number(parameter->arrayLength()) + QStringLiteral(") [")
               + values.join(QStringLiteral(", ")) + QLatin1Char(']');
    }

    SourceParameter *store;

private:
    bool m_owned = true;
    QMetaObject::Connection m_connection;
    std::mutex m_mutex;
    QStringList m_messages;
};
