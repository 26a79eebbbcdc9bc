// The HTTPS test server of the Linux side, for the Windows tests under Wine: each test process asks it
// over plain HTTP on 127.0.0.1 for servers of its own, sets their answers and reads what they saw.
//   vantrel-testserverd PORT_FILE    listens on a free port of 127.0.0.1 and writes it to PORT_FILE

#include "httpstestserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <map>
#include <memory>

namespace {

// An unreadable file gives the same empty array as an empty one, so the answers built from it
// carry an empty string and no error.
QByteArray readFileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Owns the servers that clients ask for and finds them again by number. Everything runs on the one
// event loop, so the maps need no locking. A connection carries one request: accept() wires the
// socket, read() gathers the bytes until the request is whole, handle() acts on it, and read()
// sends the answer and closes.
class Control : public QObject
{
public:
    // The port is chosen by the system and known only after listen(), so the file is written last.
    // QSaveFile puts it in place on commit(), so a client polling for the file cannot read half a
    // number.
    bool listen(const QString &portFile)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &Control::accept);
        if (!m_server.listen(QHostAddress::LocalHost))
            return false;
        QSaveFile file(portFile);
        return file.open(QIODevice::WriteOnly) && file.write(QByteArray::number(m_server.serverPort())) > 0
            && file.commit();
    }

private:
    void accept()
    {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { read(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    // Runs for each piece that arrives, since TCP may split a request anywhere. It returns early,
    // keeping the bytes in the socket's buffer, until the blank line and the whole announced body
    // are there.
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Without a Content-Length header the body counts as empty, and the request is complete at
        // the blank line.
        qint64 length = 0;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        for (const QByteArray &line : lines) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n": with the header ending at 100 and a length of 20,
        // 124 bytes are needed.
        if (buffer.size() < end + 4 + length)
            return;
        // In "POST /state/3 HTTP/1.1" the target is the second word. value() gives an empty string
        // for a malformed line, which handle() answers with 404.
        const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
        const QJsonObject body = QJsonDocument::fromJson(buffer.mid(end + 4, int(length))).object();
        // This ends the life of what `buffer` refers to, so the request line and the body have to
        // be taken out before it.
        m_buffers.remove(socket);
        QJsonObject answer;
        const int status = handle(QString::fromLatin1(request.value(1)), body, &answer);
        const QByteArray json = QJsonDocument(answer).toJson(QJsonDocument::Compact);
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(json.size()) + "\r\nConnection: close\r\n\r\n" + json);
        // Closes only after the pending answer has been written out.
        socket->disconnectFromHost();
    }

    // Returns the HTTP status and fills `answer`. The target is /verb or /verb/id; "start" and
    // "certificates" need no id and are dealt with before the lookup that the other verbs share.
    int handle(const QString &target, const QJsonObject &body, QJsonObject *answer)
    {
        const QStringList parts = target.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        const QString verb = parts.value(0);
        if (verb == QLatin1String("start")) {
            auto server = std::make_unique<HttpsTestServer>();
            QString error;
            if (!server->start(&error)) {
                answer->insert(QStringLiteral("error"), error);
                return 500;
            }
            // Numbers are given only to servers that started, and begin at 1. A missing or
            // non-numeric id in a target parses as 0 and so matches none.
            const int id = ++m_lastId;
            answer->insert(QStringLiteral("id"), id);
            answer->insert(QStringLiteral("https"), server->httpsUrl(QString()).port());
            answer->insert(QStringLiteral("http"), server->httpUrl(QString()).port());
            answer->insert(QStringLiteral("ca"), QString::fromLatin1(readFileBytes(server->caCertificatePath())));
            m_servers[id] = std::move(server);
            return 200;
        }
        if (verb == QLatin1String("certificates")) {
            // The folder is removed on return, so the files are sent by content and not by path.
            QTemporaryDir folder;
            QString error;
            if (!folder.isValid() || !HttpsTestServer::writeTestCertificates(folder.path(), &error)) {
                answer->insert(QStringLiteral("error"), error);
                return 500;
            }
            for (const char *name : {"ca.pem", "server.pem", "server.key"})
                answer->insert(QLatin1String(name), QString::fromLatin1(readFileBytes(folder.filePath(QLatin1String(name)))));
            return 200;
        }
        const auto found = m_servers.find(parts.value(1).toInt());
        if (found == m_servers.end()) {
            answer->insert(QStringLiteral("error"), QStringLiteral("no server %1").arg(parts.value(1)));
            return 404;
        }
        HttpsTestServer &server = *found->second;
        if (verb == QLatin1String("response")) {
            server.setResponse(body.value(QLatin1String("path")).toString(),
                               testResponseFromJson(body.value(QLatin1String("response")).toObject()));
        } else if (verb == QLatin1String("state")) {
            QJsonArray ranges;
            for (const QByteArray &range : server.requestedRanges())
                ranges.append(QString::fromLatin1(range));
            answer->insert(QStringLiteral("requested"), QJsonArray::fromStringList(server.requestedPaths()));
            answer->insert(QStringLiteral("ranges"), ranges);
            answer->insert(QStringLiteral("bodyBytes"), double(server.bodyBytesSent()));
        } else if (verb == QLatin1String("stop")) {
            // Destroys the server, which leaves the reference `server` dangling; nothing may use
            // it after this.
            m_servers.erase(found);
        } else {
            return 404;
        }
        return 200;
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    std::map<int, std::unique_ptr<HttpsTestServer>> m_servers;
    int m_lastId = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: vantrel-testserverd PORT_FILE\n");
        return 2;
    }
    Control control;
    if (!control.listen(app.arguments().at(1))) {
        std::fprintf(stderr, "vantrel-testserverd: unable to listen on 127.0.0.1\n");
        return 1;
    }
    return app.exec();
}
