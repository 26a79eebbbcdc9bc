#include "ui/flagicons.h"
#include "ui/pngicon.h"

#include <QFile>
#include <QImageReader>
#include <QPixmap>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

// Icons of the compiled-in PNG files: the pixels the window showed when QIcon and QPixmap read the
// files themselves, decoded on any thread, once.

namespace {

QStringList flagFiles(const char *flag)
{
    const QString base = QStringLiteral(":/") + QLatin1String(flag);
    return {base + QStringLiteral(".png"), base + QStringLiteral("@2x.png"), base + QStringLiteral("@3x.png")};
}

// The icon as the window made it before: each file read by QImageReader, its pixmap converted on the GUI thread.
QIcon iconAsBefore(const QStringList &files)
{
    QIcon icon;
    for (const QString &file : files) {
        QImageReader reader(file, "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    return icon;
}

// Every size the icon of `files` offers, pixel for pixel.
void comparePixels(const QIcon &icon, const QStringList &files)
{
    const QIcon before = iconAsBefore(files);
    QVERIFY(!before.availableSizes().isEmpty());
    QCOMPARE(icon.availableSizes(), before.availableSizes());
    for (const QSize &size : before.availableSizes()) {
        for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active})
            QCOMPARE(icon.pixmap(size, mode).toImage(), before.pixmap(size, mode).toImage());
    }
}

} // namespace

class TestPngIcon : public QObject
{
    Q_OBJECT

private slots:
    void flagsKeepTheirPixels_data();
    void flagsKeepTheirPixels();
    void preloadedOnAnotherThread();
    void undecodableFilesAreLeftOut();
};

void TestPngIcon::flagsKeepTheirPixels_data()
{
    QTest::addColumn<QString>("flag");
    QTest::newRow("english") << QString::fromLatin1(FlagIcons::kEnglish);
    QTest::newRow("chinese") << QString::fromLatin1(FlagIcons::kChinese);
}

void TestPngIcon::flagsKeepTheirPixels()
{
    QFETCH(QString, flag);
    const QIcon icon = FlagIcons::icon(flag);
    comparePixels(icon, flagFiles(qPrintable(flag)));
    QVERIFY(FlagIcons::files().contains(QStringLiteral(":/") + flag + QStringLiteral("@3x.png")));
}

void TestPngIcon::preloadedOnAnotherThread()
{
    const QStringList files = flagFiles(FlagIcons::kEnglish);
    FlagIcons::icon(QLatin1String(FlagIcons::kEnglish)); // registers the resources
    QtConcurrent::run([files] { PngIcon::preload(files); }).waitForFinished();
    comparePixels(PngIcon::fromFiles(files), files);
    // Taken once: the next icon reads the files again and shows the same.
    comparePixels(PngIcon::fromFiles(files), files);

    const QVector<QImage> images = QtConcurrent::run([files] { return PngIcon::readImages(files); }).result();
    comparePixels(PngIcon::fromImages(images), files);
}

void TestPngIcon::undecodableFilesAreLeftOut()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString garbage = dir.filePath(QStringLiteral("garbage.png"));
    QFile file(garbage);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write("\x89PNG\r\n\x1a\nnot really"), qint64(18));
    file.close();
    const QString missing = dir.filePath(QStringLiteral("missing.png"));
    const QString good = flagFiles(FlagIcons::kChinese).first();
    FlagIcons::icon(QLatin1String(FlagIcons::kChinese));

    const QVector<QImage> images = PngIcon::readImages({garbage, good, missing});
    QCOMPARE(images.size(), 3);
    QVERIFY(images.at(0).isNull());
    QVERIFY(!images.at(1).isNull());
    QVERIFY(images.at(2).isNull());
    comparePixels(PngIcon::fromFiles({garbage, good, missing}), {good});
    QVERIFY(PngIcon::fromFiles({missing}).isNull());
}

QTEST_MAIN(TestPngIcon)
#include "tst_pngicon.moc"
