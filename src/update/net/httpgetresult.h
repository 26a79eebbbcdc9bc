#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// Outcome of one GET with its redirects; `ok` only when a non-empty body arrived.
struct HttpGetResult
{
    QByteArray body;
    int httpStatus = 0;
    QUrl finalUrl;
    QString error;
    bool ok = false;
};
