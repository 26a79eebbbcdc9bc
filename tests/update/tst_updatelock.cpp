#include "update/install/updatelock.h"


#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

const char kHeldText[] = "Another launcher is updating from this data folder; try again when it has finished.";

// A lock of a process that is gone: no process has that id.
const QByteArray kStaleLock = "2147483647\nvantrel-launcher\n\n";

// A lock another machine wrote (a moved disk, a cloned image): its process id is alive here, which
// tells nothing about a process on that host.
QByteArray foreignLock()
{
    return QByteArray::number(QCoreApplication::applicationPid()) + "\n"
        + QCoreApplication::applicationName().toUtf8() + "\nline-7-old-host\n0123456789abcdef0123456789abcdef\n";
}

enum class Planted { Nothing, StaleFile, Held, OtherMachine, Folder, Fifo, SymlinkToFifo, FifoBesideStaleLock };

// A reader blocked on a FIFO is let go by a writer that comes and leaves.
void releaseFifoReaders(const QStringList &paths)
{
#ifdef Q_OS_UNIX
    for (const QString &path : paths) {
        // Without O_NONBLOCK this open would itself wait for a reader. With it, opening a FIFO
        // nobody is reading fails at once and gives -1, which is why fd is checked before the
        // close.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
#else
    Q_UNUSED(paths)
#endif
}

bool isFifo(const QString &path)
{
    // QFileInfo has no direct question for a FIFO, so it is found by exclusion. A socket or a
    // device would pass too, but the tests plant neither.
    const QFileInfo info(path);
    return info.exists() && !info.isFile() && !info.isDir() && !info.isSymLink();
}

} // namespace

Q_DECLARE_METATYPE(Planted)

class TestUpdateLock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); } // the log of a take-over
    void refusesWhatIsNoLock_data();
    void refusesWhatIsNoLock();
};

void TestUpdateLock::refusesWhatIsNoLock_data()
{
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("refusal"); // %L the lock's path, %R the path beside it; empty when taken

    const QString notRegular = QStringLiteral("unable to create the update lock %1: not a regular file");
    QTest::newRow("nothing-there") << Planted::Nothing << true << QString();
    QTest::newRow("stale-regular-file") << Planted::StaleFile << true << QString();
    QTest::newRow("held-by-a-live-process") << Planted::Held << false << QString::fromLatin1(kHeldText);
    QTest::newRow("written-on-another-machine") << Planted::OtherMachine << true << QString();
    QTest::newRow("folder") << Planted::Folder << false << notRegular.arg(QStringLiteral("%L"));
#ifdef Q_OS_UNIX
    QTest::newRow("fifo") << Planted::Fifo << false << notRegular.arg(QStringLiteral("%L"));
    QTest::newRow("symlink-to-fifo") << Planted::SymlinkToFifo << false << notRegular.arg(QStringLiteral("%L"));
    QTest::newRow("fifo-beside-a-stale-lock") << Planted::FifoBesideStaleLock << false
                                              << notRegular.arg(QStringLiteral("%R"));
#endif
}

void TestUpdateLock::refusesWhatIsNoLock()
{
    QFETCH(Planted, planted);
    QFETCH(bool, taken);
    QFETCH(QString, refusal);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("update/update.lock"));
    const QString beside = path + QStringLiteral(".rmlock");
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    UpdateLock holder(path, {});
    switch (planted) {
    case Planted::Nothing:
        break;
    case Planted::StaleFile:
        QVERIFY(TestSupport::writeFile(path, kStaleLock));
        break;
    case Planted::Held:
        QVERIFY(holder.tryLock());
        break;
    case Planted::OtherMachine:
        QVERIFY(TestSupport::writeFile(path, foreignLock()));
        break;
    case Planted::Folder:
        QVERIFY(QDir().mkpath(path));
        break;
    case Planted::Fifo:
        QVERIFY(TestSupport::makeFifo(path));
        break;
    case Planted::SymlinkToFifo:
        QVERIFY(TestSupport::makeFifo(dir.filePath(QStringLiteral("pipe"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("pipe")), path));
        break;
    case Planted::FifoBesideStaleLock:
        QVERIFY(TestSupport::writeFile(path, kStaleLock));
        QVERIFY(TestSupport::makeFifo(beside));
        break;
    }

    // Tried on a worker, so that a lock blocked on a pipe fails here instead of hanging the run.
    QStringList heard;
    UpdateLock lock(path, [&heard](const QString &line) { heard << line; });
    QFuture<bool> attempt = QtConcurrent::run([&lock]() { return lock.tryLock(); });
    QElapsedTimer clock;
    clock.start();
    while (!attempt.isFinished() && clock.elapsed() < 20000)
        QTest::qWait(10);
    if (!attempt.isFinished()) {
        releaseFifoReaders({path, beside, dir.filePath(QStringLiteral("pipe"))});
        attempt.waitForFinished();
        QFAIL("taking the lock blocked on what was in its place");
    }

    QCOMPARE(attempt.result(), taken);
    QCOMPARE(lock.heldByOther(), planted == Planted::Held);
    // Taking over another machine's lock is said, with the host that wrote it.
    const QString takenOver = QStringLiteral("update lock %1 was written on another machine (line-7-old-host, process %2): "
                                             "taken over as stale")
                                  .arg(path, QString::number(QCoreApplication::applicationPid()));
    QCOMPARE(heard.filter(takenOver).size(), planted == Planted::OtherMachine ? 1 : 0);
    if (!taken)
        QCOMPARE(lock.refusal(), QString(refusal).replace(QStringLiteral("%L"), path).replace(QStringLiteral("%R"), beside));

    // What was in the way is left as it was.
    switch (planted) {
    case Planted::Folder:
        QVERIFY(QFileInfo(path).isDir());
        break;
    case Planted::Fifo:
        QVERIFY(isFifo(path));
        break;
    case Planted::SymlinkToFifo:
        QVERIFY(QFileInfo(path).isSymLink());
        QVERIFY(isFifo(dir.filePath(QStringLiteral("pipe"))));
        break;
    case Planted::FifoBesideStaleLock:
        QCOMPARE(TestSupport::readFile(path), kStaleLock);
        QVERIFY(isFifo(beside));
        break;
    default:
        break;
    }
}

QTEST_GUILESS_MAIN(TestUpdateLock)
#include "tst_updatelock.moc"
