/*
 * Checks that the update calls work through a shared library that enters the process only when
 * first needed. The first test looks at the process's mapped objects before and after one hash
 * call, so it depends on running ahead of the others. The next two make real calls and check that
 * errors and progress reports reach the caller from the library. The last gives a loader object
 * unusable paths and expects a stable error text. One temporary folder serves all the tests, so
 * the file names in it must stay distinct.
 */
#include "app/updateiomodule.h"
#include "update/net/downloadprogressscope.h"
#include "update/trust/filehash.h"
#include "update/net/httpget.h"
#include "update/trust/rsasha256.h"
#include "update/package/zipextract.h"

#include "httpstestserver.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <link.h>
#include <sys/stat.h>

#include <cstring>

namespace {

// Whether a shared object whose file name contains `part` is mapped into this process.
bool loaded(const char *part)
{
    // The callback below is a C function pointer, so its lambda can't capture; the name sought and
    // the result travel through the data pointer instead.
    struct Search
    {
        const char *part;
        bool found;
    } search{part, false};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *s = static_cast<Search *>(data);
            // The match is by substring, so "libcrypto" also finds a name with a version suffix
            // such as "libcrypto.so.3".
            if (info->dlpi_name && std::strstr(info->dlpi_name, s->part))
                s->found = true;
            // Zero keeps the walk going; a match doesn't end it early.
            return 0;
        },
        &search);
    return search.found;
}

// QFile buffers writes, so the flush is what brings a late failure into the result.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

class TestUpdateIoModule : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slots in declaration order, so this one must stay first: a library mapped
    // by an earlier test would fail its opening checks.
    void librariesLoadOnFirstCall();
    void realErrorsComeThrough();
    void downloadReportsToCallersScope();
    void unusableModuleIsAnError_data();
    void unusableModuleIsAnError();

private:
    QTemporaryDir m_dir;
};

// Runs first: nothing before it has made an update call.
void TestUpdateIoModule::librariesLoadOnFirstCall()
{
    QVERIFY(!loaded("libvantrel_updateio"));
    QVERIFY(!loaded("libarchive"));
    QVERIFY(!loaded("libcrypto"));

    const QString path = m_dir.filePath(QStringLiteral("data.bin"));
    const QByteArray bytes = QByteArrayLiteral("bytes to hash through the module\n");
    QVERIFY(writeFile(path, bytes));
    const Result<QString> digest = sha256OfFile(path);
    QVERIFY2(digest.ok(), qPrintable(digest.error()));
    // The expected digest comes from Qt's own hash, independent of the function under test.
    QCOMPARE(*digest, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));

    QVERIFY(loaded("libvantrel_updateio"));
    // Hashing extracts nothing, yet libarchive is expected too: one call brings in the whole
    // module with its libraries.
    QVERIFY(loaded("libarchive"));
    QVERIFY(loaded("libcrypto"));
}

void TestUpdateIoModule::realErrorsComeThrough()
{
    const QString notZip = m_dir.filePath(QStringLiteral("not-a.zip"));
    QVERIFY(writeFile(notZip, QByteArrayLiteral("plain text, no archive")));
    const Result<void> extracted = extractZip(notZip, m_dir.filePath(QStringLiteral("out")));
    QVERIFY(!extracted);
    const QString error = extracted.error();
    QVERIFY(!error.isEmpty());
    // Load failures start with this prefix, as the last test checks, so its absence shows that the
    // extraction itself failed.
    QVERIFY2(!error.startsWith(QLatin1String("update module")), qPrintable(error));

    const Result<void> verified =
        verifyRsaSha256(QByteArrayLiteral("no key"), QByteArrayLiteral("data"), QByteArrayLiteral("sig"));
    QVERIFY(!verified.ok());
    QVERIFY(!verified.error().isEmpty());
    QVERIFY2(!verified.error().startsWith(QLatin1String("update module")), qPrintable(verified.error()));
}

// The module reports to the scope the caller opened: it shares the launcher's state, not a copy.
void TestUpdateIoModule::downloadReportsToCallersScope()
{
    HttpsTestServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    TestResponse response;
    response.body = QByteArray(300 * 1024, 'x');
    server.setResponse(QStringLiteral("/package.bin"), response);

    QStringList phases;
    // The scope must be open before the download starts, and `phases` is declared ahead of it
    // because the callback holds a reference to it.
    const DownloadProgressScope scope([&](const UpdateTaskProgress &step) { phases << UpdateTaskProgress::phaseKey(step.phase); });
    const QString target = m_dir.filePath(QStringLiteral("package.bin"));
    const Result<void> fetched = downloadToFile(server.httpUrl(QStringLiteral("/package.bin")), target, CancelToken());
    QVERIFY2(fetched, qPrintable(fetched.error()));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), response.body);
    QVERIFY(!phases.isEmpty());
    QVERIFY(phases.contains(QStringLiteral("download")));
}

void TestUpdateIoModule::unusableModuleIsAnError_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QStringLiteral("missing") << QStringLiteral("missing");
    QTest::newRow("fifo") << QStringLiteral("fifo") << QStringLiteral("not a regular file");
    QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("not a regular file");
    // An empty reason means that only the prefix and some text after it are checked.
    QTest::newRow("not-a-library") << QStringLiteral("text") << QString();
}

void TestUpdateIoModule::unusableModuleIsAnError()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString path = m_dir.filePath(QStringLiteral("module-") + kind + QStringLiteral(".so"));
    if (kind == QLatin1String("fifo"))
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    else if (kind == QLatin1String("text"))
        QVERIFY(writeFile(path, QByteArrayLiteral("not a shared object\n")));

    UpdateIoModule module(path);
    QString error;
    QVERIFY(!module.api(&error));
    // For the "fifo" row the full text is "update module <folder>/module-fifo.so not loaded: not a
    // regular file".
    const QString prefix = QStringLiteral("update module %1 not loaded: ").arg(path);
    QVERIFY2(error.startsWith(prefix), qPrintable(error));
    if (!reason.isEmpty())
        QCOMPARE(error, prefix + reason);
    else
        QVERIFY(error.size() > prefix.size());
    // Tried once: a second caller gets the same answer.
    QString again;
    QVERIFY(!module.api(&again));
    QCOMPARE(again, error);
}

QTEST_GUILESS_MAIN(TestUpdateIoModule)
#include "tst_updateiomodule.moc"
