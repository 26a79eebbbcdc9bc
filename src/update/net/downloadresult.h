#pragma once

#include <QString>
#include <QUrl>

// Outcome of one package download; `ok` only when the whole body is in the target (and, with an
// expected hash, matched it).
struct DownloadResult
{
    enum class Failure { None, Network, Cancelled, Hash, Limit, Write };

    bool ok = false;
    Failure failure = Failure::None;
    QString error;
    int httpStatus = 0;
    QUrl finalUrl;
    qint64 bytes = 0;
};
