#pragma once

#include <QObject>
#include <QString>

// Image values of the suite's other programs report through this; the launcher creates none.
class BaseImageObject : public QObject
{
    Q_OBJECT

signals:
    void SendMessage(const QString &message);
};
