/*
 * Decodes PNG files and builds icons from them as two separate steps, so the decoding can run
 * ahead on another thread. preload fills a mutex-guarded cache; fromFiles takes each image out of
 * it, or reads the file itself when there is no entry.
 */
#include "ui/pngicon.h"

#include <QHash>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QPixmap>

#include <utility>

namespace {

QImage readImage(const QString &file)
{
    QImageReader reader(file, "png");
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    // The pixmap would convert it so; done here, the conversion can run off the GUI thread.
    if (image.hasAlphaChannel())
        image = std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return image;
}

struct Preloaded
{
    QMutex mutex;
    QHash<QString, QImage> images;
};

Preloaded &preloaded()
{
    // Built once, on the first call, even when several threads arrive together.
    static Preloaded cache;
    return cache;
}

// The preloaded image of `file`, taken out of the cache so that its pixmap may adopt its pixels.
QImage takeOrRead(const QString &file)
{
    Preloaded &cache = preloaded();
    {
        const QMutexLocker locker(&cache.mutex);
        const auto found = cache.images.find(file);
        if (found != cache.images.end()) {
            // Moved out before the erase, which invalidates the iterator. The entry is then gone,
            // so a second request for the same file decodes it again.
            QImage image = std::move(found.value());
            cache.images.erase(found);
            return image;
        }
    }
    return readImage(file);
}

} // namespace

namespace PngIcon {

QVector<QImage> readImages(const QStringList &files)
{
    QVector<QImage> images;
    images.reserve(files.size());
    for (const QString &file : files)
        images.append(readImage(file));
    return images;
}

void preload(const QStringList &files)
{
    for (const QString &file : files) {
        // Decoded before the lock is taken, so a slow file holds up no other thread.
        QImage image = readImage(file);
        Preloaded &cache = preloaded();
        const QMutexLocker locker(&cache.mutex);
        // A repeated file replaces its earlier entry. A null image is stored too, so the next
        // fromFiles does not retry a file that failed.
        cache.images.insert(file, std::move(image));
    }
}

QIcon fromImages(QVector<QImage> images)
{
    QIcon icon;
    for (QImage &image : images) {
        // Null images are left out; if no image decoded, the icon itself is null.
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(std::move(image)));
    }
    return icon;
}

QIcon fromFiles(const QStringList &files)
{
    QVector<QImage> images;
    images.reserve(files.size());
    for (const QString &file : files)
        images.append(takeOrRead(file));
    return fromImages(std::move(images));
}

} // namespace PngIcon
