#pragma once

#include <QIcon>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QVector>

// Icons made of the PNG files compiled into the launcher. They are read as PNG and nothing else:
// QIcon::addFile would load every image-format plug-in to ask whether it knows the file, at every start.
namespace PngIcon {

// The decoded images of `files`, in their order, in the format a pixmap keeps them in; a file that
// does not decode gives a null image. Safe on any thread.
QVector<QImage> readImages(const QStringList &files);
// Decodes `files` now, on the calling thread, for the next fromFiles of each to take instead of
// reading it again. Safe on any thread.
void preload(const QStringList &files);
// One icon with one pixmap per image that decoded; GUI thread only.
QIcon fromImages(QVector<QImage> images);
QIcon fromFiles(const QStringList &files);

} // namespace PngIcon
