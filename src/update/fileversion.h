#pragma once

#include <QByteArray>
#include <QString>

// Fixed file version of a Windows executable ("1.4.0.12"), read from the VS_FIXEDFILEINFO block of
// its version resource by our own reader so that it answers the same on every platform.
// Empty for anything that is not such a file.
QString fileVersionOf(const QString &path);

// The same reader over the bytes of an image already in memory.
QString fileVersionOfImage(const uchar *data, qint64 size);
