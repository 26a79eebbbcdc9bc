#pragma once

#include <QByteArray>
#include <QString>

// Fixed file version of a Windows executable ("1.4.0.12"): on Windows through the system's version
// resource functions, elsewhere through our own reader. Empty for anything that is not such a file.
QString fileVersionOf(const QString &path);

// Our own reader of the VS_FIXEDFILEINFO block, the same on every platform.
QString portableFileVersionOf(const QString &path);

// The same reader over the bytes of an image already in memory.
QString fileVersionOfImage(const uchar *data, qint64 size);
