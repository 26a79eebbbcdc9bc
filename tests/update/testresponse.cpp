/*
 * Converts a test server's canned answer to a JSON object and back, so that a test in one process
 * can set what a server in another sends. The two converters mirror each other: a key written by
 * the first must be read under the same name by the second, or the field silently falls back to
 * its default. The byte generator beside them yields body content from positions alone, without a
 * stored body.
 */
#include "testresponse.h"

#include <QJsonArray>

// Text fields travel as Latin-1, which maps each byte to one character and back, while the body
// may hold arbitrary bytes and goes as Base64. The 64-bit counts become doubles, exact up to 2^53.
QJsonObject testResponseToJson(const TestResponse &response)
{
    QJsonArray headers;
    for (const auto &header : response.headers)
        headers.append(QJsonArray{QString::fromLatin1(header.first), QString::fromLatin1(header.second)});
    return QJsonObject{
        {QStringLiteral("status"), response.status},
        {QStringLiteral("reason"), QString::fromLatin1(response.reason)},
        {QStringLiteral("headers"), headers},
        {QStringLiteral("body"), QString::fromLatin1(response.body.toBase64())},
        {QStringLiteral("generatedBytes"), double(response.generatedBytes)},
        {QStringLiteral("stallAfter"), double(response.stallAfter)},
        {QStringLiteral("delayMs"), response.delayMs},
        {QStringLiteral("hang"), response.hang},
        {QStringLiteral("ranges"), response.ranges},
        {QStringLiteral("closeAfter"), double(response.closeAfter)},
        {QStringLiteral("chunkDelayMs"), response.chunkDelayMs},
        {QStringLiteral("chunkBytes"), double(response.chunkBytes)},
        {QStringLiteral("framing"), int(response.framing)},
    };
}

// Absent or mistyped keys take the defaults given here, so an empty object yields status 200, -1
// for the three byte positions and 16384-byte chunks.
TestResponse testResponseFromJson(const QJsonObject &object)
{
    TestResponse response;
    response.status = object.value(QLatin1String("status")).toInt(200);
    response.reason = object.value(QLatin1String("reason")).toString().toLatin1();
    for (const QJsonValue &header : object.value(QLatin1String("headers")).toArray()) {
        const QJsonArray pair = header.toArray();
        response.headers.append({pair.at(0).toString().toLatin1(), pair.at(1).toString().toLatin1()});
    }
    response.body = QByteArray::fromBase64(object.value(QLatin1String("body")).toString().toLatin1());
    response.generatedBytes = qint64(object.value(QLatin1String("generatedBytes")).toDouble(-1));
    response.stallAfter = qint64(object.value(QLatin1String("stallAfter")).toDouble(-1));
    response.delayMs = object.value(QLatin1String("delayMs")).toInt();
    response.hang = object.value(QLatin1String("hang")).toBool();
    response.ranges = object.value(QLatin1String("ranges")).toBool();
    response.closeAfter = qint64(object.value(QLatin1String("closeAfter")).toDouble(-1));
    response.chunkDelayMs = object.value(QLatin1String("chunkDelayMs")).toInt();
    response.chunkBytes = qint64(object.value(QLatin1String("chunkBytes")).toDouble(16 * 1024));
    response.framing = TestResponse::Framing(object.value(QLatin1String("framing")).toInt());
    return response;
}

// A byte depends only on its absolute position, so a range starting anywhere matches the same
// stretch of the whole. The shift sets 4096-byte blocks apart: position 0 gives 0, position 4096
// gives 0 ^ 1 = 1. The size must fit an int.
QByteArray generatedTestBytes(qint64 offset, qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    char *out = bytes.data();
    for (qint64 i = 0; i < size; ++i) {
        const qint64 at = offset + i;
        out[i] = char((at * 7) ^ (at >> 12));
    }
    return bytes;
}
