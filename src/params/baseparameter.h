#pragma once

#include "params/ysdate.h"

#include <QObject>
#include <QString>
#include <QVector>

// One named value of the store: a scalar (one element) or a fixed-length array. It stays
// "not created" until its first write with a valid name, and keeps that name for good.
class BaseParameter : public QObject
{
    Q_OBJECT

public:
    // The element count a first array write may ask for; larger requests are refused with a message.
    static constexpr int kMaxArrayLength = 100000;

    BaseParameter();

    bool create(const QString &name, const YsDate &value);
    bool createArray(const QString &name, const YsDate &value, int length);
    bool modify(const QString &name, const YsDate &value);
    bool modifyElement(const QString &name, const YsDate &value, int index);

    bool isCreated() const;
    QString name() const { return m_name; }
    QVector<YsDate> values() const { return m_values; }
    int arrayLength() const { return m_arrayLength; }

    static QString notCreatedName();

signals:
    void SendMessage(const QString &message);

private:
    void reportNotCreated(const QString &name);
    void reportInvalidName(const QString &name);
    void reportKindMismatch(const QString &name);

    QVector<YsDate> m_values;
    QString m_name;
    int m_arrayLength = 0;
};
