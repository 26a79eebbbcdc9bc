#include "app/startupprefetch.h"
#include "ui/flagicons.h"
#include "ui/pngicon.h"

#include <QIcon>
#include <QPixmap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSemaphore>
#include <QSqlQuery>
#include <QThreadPool>
#include <QtTest>

#include <memory>

// What the start gets on pool threads while it prepares its folders: the window icon as the
// launcher showed it before, the database driver loaded without a connection left behind.

namespace {

const int kIconSizes[] = {16, 32, 48, 256};

QStringList iconFiles()
{
    QStringList files;
    for (const int size : kIconSizes)
        files << QStringLiteral(":/icons/vantrel-%1.png").arg(size);
    return files;
}

} // namespace

class TestStartupPrefetch : public QObject
{
    Q_OBJECT

private slots:
    void windowIconAsBefore();
    void driverLoadedNoConnectionLeft();
    void missingIconFileGivesNullImage();
    void flagsDecodedForTheWindow();
    void busyPoolDoesNotHoldTheStart();
};

void TestStartupPrefetch::windowIconAsBefore()
{
    StartupPrefetch prefetch(iconFiles());
    const QIcon icon = PngIcon::fromImages(prefetch.iconImages());

    // The way the launcher made its icon before.
    QIcon before;
    for (const int size : kIconSizes)
        before.addFile(QStringLiteral(":/icons/vantrel-%1.png").arg(size), QSize(size, size));

    QCOMPARE(icon.availableSizes(), before.availableSizes());
    for (const QSize &size : before.availableSizes())
        QCOMPARE(icon.pixmap(size).toImage(), before.pixmap(size).toImage());
}

void TestStartupPrefetch::driverLoadedNoConnectionLeft()
{
    {
        StartupPrefetch prefetch(iconFiles());
        prefetch.waitForDatabaseDriver();
        QCOMPARE(QSqlDatabase::connectionNames(), QStringList());
    }
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("after-prefetch"));
    database.setDatabaseName(QStringLiteral(":memory:"));
    QVERIFY2(database.open(), qPrintable(database.lastError().text()));
    QSqlQuery query(database);
    QVERIFY(query.exec(QStringLiteral("SELECT 1")) && query.next());
    QCOMPARE(query.value(0).toInt(), 1);
    query.finish();
    database.close();
    database = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("after-prefetch"));
}

void TestStartupPrefetch::missingIconFileGivesNullImage()
{
    QStringList files = iconFiles();
    files.insert(1, QStringLiteral(":/icons/vantrel-missing.png"));
    StartupPrefetch prefetch(files);
    const QVector<QImage> images = prefetch.iconImages();
    QCOMPARE(images.size(), files.size());
    QVERIFY(images.at(1).isNull());
    QCOMPARE(images.at(0).size(), QSize(16, 16));
    QCOMPARE(images.at(4).size(), QSize(256, 256));
    QCOMPARE(PngIcon::fromImages(images).availableSizes().size(), files.size() - 1);
}

void TestStartupPrefetch::flagsDecodedForTheWindow()
{
    {
        StartupPrefetch prefetch(iconFiles());
    }
    // The window takes what the prefetch decoded: the same pixels as a plain read.
    const QIcon flag = FlagIcons::icon(QLatin1String(FlagIcons::kEnglish));
    QCOMPARE(flag.availableSizes().size(), 3);
    QCOMPARE(flag.pixmap(QSize(28, 28)).toImage(), QPixmap::fromImage(QImage(QStringLiteral(":/EN.png"))).toImage());
}

// A machine of few cores: the pool's only thread is busy, and the start does not wait for it.
void TestStartupPrefetch::busyPoolDoesNotHoldTheStart()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore started;
    QSemaphore release;
    pool->start([&started, &release] {
        started.release();
        release.acquire();
    });
    started.acquire();
    // Whatever the checks below find, the pool thread is let go and the pool restored.
    const auto restore = [pool, threads, &release](void *) {
        release.release();
        pool->waitForDone();
        pool->setMaxThreadCount(threads);
    };
    const std::unique_ptr<void, decltype(restore)> guard(pool, restore);

    // The small drawings only: Qt converts a large image in pieces on this same pool, and would
    // wait here for the thread held above.
    const QStringList files = iconFiles().mid(0, 3);
    StartupPrefetch prefetch(files);
    prefetch.waitForDatabaseDriver();
    QCOMPARE(QSqlDatabase::connectionNames(), QStringList());
    const QVector<QImage> images = prefetch.iconImages();
    QCOMPARE(images.size(), 3);
    QCOMPARE(images.first().size(), QSize(16, 16));
    QCOMPARE(images.last().size(), QSize(48, 48));
}

QTEST_MAIN(TestStartupPrefetch)
#include "tst_startupprefetch.moc"
