#pragma once

#include "update/tasks/canceltoken.h"

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>

// One HTTP/1.1 GET on a socket of the calling thread, waited for there: no network thread and no
// hand-over per piece of the body, which is what a large download spends most of its time on
// otherwise. TLS goes through QSslSocket with the update trust (updateSslConfiguration). The proxy
// is the one the system names for the URL, used as Qt's network access would: plain http through
// an HTTP proxy asks it for the absolute URL, everything else tunnels. Redirects are not followed
// here; the caller decides on them. Socket failures read as Qt's network access words them.
class DirectHttpGet
{
public:
    struct Answer
    {
        int status = 0;
        QByteArray reason;
        QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
        QByteArray header(const QByteArray &lowerName) const;
        qint64 contentLength() const; // -1 when not given
    };
    enum class End { Done, Failed, TimedOut, TooSlow, Cancelled, Stopped };

    // How a request reaches its server.
    struct Route
    {
        enum class Kind { Through, Forward, None };
        // Through: the socket connects by `proxy` (NoProxy: straight to the server). Forward: to
        // the HTTP proxy itself, which is asked for the absolute URL. None: no usable proxy.
        Kind kind = Kind::Through;
        QNetworkProxy proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    };
    // The first proxy the system names for `url` that can carry it.
    static Route routeFor(const QUrl &url);

    // The headers are in; false stops the transfer (End::Stopped).
    std::function<bool(const Answer &answer)> onAnswer;
    // A piece of the body; false stops the transfer.
    std::function<bool(const char *data, qint64 size)> onBody;

    // End::TooSlow when fewer than `bytesPerSecond` a second arrived over the last `seconds`
    // (counted from the start); 0 bytes a second switches it off, which is the default.
    void setLowSpeedLimit(qint64 bytesPerSecond, int seconds);

    // The TLS settings of an https request; without them it takes updateSslConfiguration().
    void setSslConfiguration(const QSslConfiguration &configuration) { m_ssl = configuration; m_sslSet = true; }

    // End::TimedOut once the whole run took this long; -1, the default, sets no such limit.
    void setTimeLimit(qint64 ms) { m_timeLimitMs = ms; }

    // `idleTimeoutMs` counts from the last byte that arrived (or from the start).
    End run(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &extraHeaders, int idleTimeoutMs,
            const CancelToken &cancel);

    const Answer &answer() const { return m_answer; }
    bool answered() const { return m_answered; }
    // What failed, for End::Failed.
    QString errorString() const { return m_error; }

private:
    Answer m_answer;
    bool m_answered = false;
    qint64 m_lowSpeedBytesPerSecond = 0;
    int m_lowSpeedSeconds = 0;
    qint64 m_timeLimitMs = -1;
    QSslConfiguration m_ssl;
    bool m_sslSet = false;
    QString m_error;
};
