// Side-by-side timings of the update system's heavy operations against the tools a user would
// otherwise run (openssl, bsdtar, unzip), in rotating order after a warm-up, with the min and median
// of the round-by-round ratio; and the peak memory of a large download. Run a release build:
//   bench_update [--quick]
// --quick shrinks every size by 16 for a fast smoke run; the goals hold for the full sizes.

#include "update/trust/filehash.h"
#include "update/net/httpget.h"
#include "update/package/zipextract.h"

#include "httpstestserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Times a streamed download, the hashing of a large file and the extraction of two packages, and
// sets the last two against command-line tools. main builds the input files in a temporary folder
// and hands a list of contenders to runRounds, which fills in their wall times; line then compares
// two of them round by round and prints the verdict. Results gather in one flag that decides the
// exit code. The download has to run first, because the peak memory it reports is a high-water
// mark of the whole process.
constexpr int kRounds = 5;

// The peak resident size of this process so far, which Linux gives in KiB. It never falls, so a
// reading includes whatever ran earlier; child processes are not part of it.
qint64 maxRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Sorts its own copy, so the caller's list stays in round order for the ratios. Five values give
// the third smallest, and an even count gives the mean of the middle two. The list must not be
// empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Wall times of each contender over the same rounds: one unmeasured warm-up round, then rounds
// whose order rotates, so that neither a busy moment of the machine nor a cache warmed by the one
// before decides. `ok` is false when any run failed.
struct Contender
{
    const char *name;
    // The whole call is timed, including any preparation inside it; false marks a failed run.
    std::function<bool()> run;
    // One entry per measured round, with the round as its index; the warm-up leaves none.
    std::vector<double> seconds;
    bool ok = true;
};

void runRounds(std::vector<Contender> &contenders)
{
    // The warm-up sets the flag and later rounds can only clear it, so a single failure at any
    // point sticks.
    for (Contender &contender : contenders)
        contender.ok = contender.run();
    const size_t count = contenders.size();
    for (int round = 0; round < kRounds; ++round) {
        for (size_t step = 0; step < count; ++step) {
            // Each round starts one contender further on: with three of them, round 0 runs 0, 1, 2
            // and round 1 runs 1, 2, 0.
            Contender &contender = contenders[(round + step) % count];
            QElapsedTimer clock;
            clock.start();
            if (!contender.run())
                contender.ok = false;
            // Failed runs are recorded too, so that the same index means the same round for each
            // contender.
            contender.seconds.push_back(clock.nsecsElapsed() / 1e9);
        }
    }
}

// Waits without a time limit and succeeds only on a normal exit with code 0; a program that cannot
// be started also gives false. Standard output is discarded while errors stay visible. Starting
// the process is part of the time measured for a tool.
bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool writeBigFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    // The fixed seed produces the same content on each run.
    QRandomGenerator random(42);
    for (qint64 done = 0; done < size; done += chunk.size()) {
        random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        // The last chunk is cut to what remains, so the file has exactly the requested size even
        // when that is not a multiple of 1 MiB.
        const qint64 count = qMin<qint64>(chunk.size(), size - done);
        if (file.write(chunk.constData(), count) != count)
            return false;
    }
    return true;
}

// A project package: scripts and configuration that compress well, models that do not.
bool writePackage(const QString &path, int files, qint64 totalBytes)
{
    archive *zip = archive_write_new();
    archive_write_set_format_zip(zip);
    archive_write_set_options(zip, "zip:compression=deflate");
    if (archive_write_open_filename(zip, QFile::encodeName(path).constData()) != ARCHIVE_OK)
        return false;
    QRandomGenerator random(7);
    // Integer division gives all entries one size and drops a remainder: 200,000,000 bytes over
    // 2,000 files is 100,000 each. One buffer of that size is refilled for each entry.
    const qint64 perFile = totalBytes / files;
    QByteArray data(int(perFile), Qt::Uninitialized);
    bool ok = true;
    for (int index = 0; index < files && ok; ++index) {
        const bool model = index % 4 == 0;
        if (model) {
            random.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        } else {
            const QByteArray line = QByteArrayLiteral("var value_%1 = camera.grab(roi, threshold * 0.5); // step\n");
            // Repeats the line of text but alters the low four bits of every 13th byte, depending
            // on position and file number, so files differ yet still compress well. In file 1,
            // byte 0 is 'v' ^ 1, which is 'w'.
            for (int at = 0; at < data.size(); ++at)
                data[at] = line.at(at % line.size()) ^ char((at / 997 + index) & (at % 13 == 0 ? 0x0F : 0));
        }
        const QByteArray name = QStringLiteral("Demo/%1/%2/file_%3.%4")
                                    .arg(model ? QStringLiteral("models") : QStringLiteral("scripts"))
                                    .arg(index % 20)
                                    .arg(index)
                                    .arg(model ? QStringLiteral("bin") : QStringLiteral("ys"))
                                    .toUtf8();
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.constData());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, data.size());
        // A constant time keeps the archive from varying between runs.
        archive_entry_set_mtime(entry, 1700000000, 0);
        ok = archive_write_header(zip, entry) == ARCHIVE_OK
            && archive_write_data(zip, data.constData(), size_t(data.size())) == data.size();
        archive_entry_free(entry);
    }
    // The close comes first in the expression so that it runs even after a failed entry; it writes
    // the zip's central directory, and its own failure counts as well.
    ok = archive_write_close(zip) == ARCHIVE_OK && ok;
    archive_write_free(zip);
    return ok;
}

// Ours against the peer round by round; the median ratio decides the goal.
bool line(const char *what, const Contender &ours, const Contender &peer, double goal)
{
    std::vector<double> ratios;
    // Pairs the times of one round, so a slow spell that hits both sides largely cancels out. Both
    // lists must have the same length.
    for (size_t round = 0; round < ours.seconds.size(); ++round)
        ratios.push_back(ours.seconds[round] / peer.seconds[round]);
    const double ratioMedian = median(ratios);
    const bool met = ours.ok && peer.ok && ratioMedian <= goal;
    std::printf("%-28s ours %7.3f s   %-12s %7.3f s   ratio min %.3f median %.3f (goal <= %.1f) %s\n", what,
                median(ours.seconds), peer.name, median(peer.seconds), *std::min_element(ratios.begin(), ratios.end()),
                ratioMedian, goal, met ? "ok" : "MISSED");
    return met;
}

bool benchDownload(const QString &folder, qint64 size)
{
    HttpsTestServer server;
    QString error;
    if (!server.start(&error)) {
        std::printf("download: server failed: %s\n", qPrintable(error));
        return false;
    }
    server.trustCa();
    TestResponse stream;
    stream.generatedBytes = size;
    server.setResponse(QStringLiteral("/package.bin"), stream);

    // Read once the server is up, so the printed pair shows how far the peak rose during the
    // transfer.
    const qint64 before = maxRssKiB();
    QElapsedTimer clock;
    clock.start();
    const QString target = folder + QStringLiteral("/download/package.bin");
    const Result<void> fetched = downloadToFile(server.httpsUrl(QStringLiteral("/package.bin")), target, CancelToken());
    const bool ok = fetched.ok();
    error = fetched.error();
    const double seconds = clock.nsecsElapsed() / 1e9;
    const qint64 peak = maxRssKiB();
    // Success also requires the size on disk to match the number of bytes asked for.
    const bool complete = ok && QFileInfo(target).size() == size;
    std::printf("%-28s %lld MiB in %.2f s; peak RSS %.1f MiB (before %.1f MiB; goal < 64 MiB) %s%s%s\n",
                "downloadToFile", static_cast<long long>(size >> 20), seconds, peak / 1024.0, before / 1024.0,
                complete && peak < 64 * 1024 ? "ok" : "MISSED", ok ? "" : " error: ", qPrintable(error));
    QFile::remove(target);
    return complete;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Points Qt's standard paths at test locations, away from the user's own files.
    QStandardPaths::setTestModeEnabled(true);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const qint64 scale = quick ? 16 : 1;

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    bool allOk = benchDownload(dir.path(), (qint64(1) << 30) / scale);

    std::printf("medians of %d rounds in rotating order after a warm-up round\n", kRounds);

    // SHA-256 of a 512 MiB file.
    const QString big = dir.filePath(QStringLiteral("big.bin"));
    if (!writeBigFile(big, (qint64(512) << 20) / scale))
        return 1;
    {
        std::vector<Contender> contenders{
            {"openssl dgst", [&]() { return runTool(QStringLiteral("openssl"), {"dgst", "-sha256", big}); }, {}},
            {"sha256OfFile", [&]() { return sha256OfFile(big).ok(); }, {}},
        };
        runRounds(contenders);
        // The call stands left of && so that its line is printed even when an earlier goal was
        // missed.
        allOk = line("sha256OfFile 512 MiB", contenders[1], contenders[0], 1.1) && allOk;
    }
    QFile::remove(big);

    // Extraction against both tools a user would run: many small files (file creation decides),
    // and a project package of 2,000 files and 200 MB (inflating decides).
    struct Workload
    {
        const char *what;
        int files;
        qint64 bytes;
        double goal;
        // Fixes bsdtar as the peer even when unzip is faster.
        bool againstBsdtarOnly;
    };
    const Workload workloads[] = {
        {"extractZip 20,000 x 1 KiB", 20000, qint64(20000) * 1024, 1.0, false},
        {"extractZip 2,000 files", 2000, qint64(200) * 1000 * 1000, 0.6, true},
    };
    int round = 0;
    // The counter never repeats a number, so each run, warm-up included, extracts into an empty
    // folder and no tool meets existing files.
    auto freshFolder = [&](const char *kind) {
        const QString folder = dir.filePath(QStringLiteral("%1-%2").arg(QLatin1String(kind)).arg(round++));
        QDir().mkpath(folder);
        return folder;
    };
    for (const Workload &workload : workloads) {
        const QString package = dir.filePath(QStringLiteral("package-%1.zip").arg(workload.files));
        // Files and bytes shrink by the same factor, so the size of an entry holds: 20,000 files
        // of 1,024 bytes become 1,250 of 1,024 with --quick.
        if (!writePackage(package, workload.files / int(scale), workload.bytes / scale))
            return 1;
        QString error;
        std::vector<Contender> contenders{
            {"bsdtar -xf",
             [&]() { return runTool(QStringLiteral("bsdtar"), {"-xf", package, "-C", freshFolder("bsdtar")}); }, {}},
            {"unzip -q", [&]() { return runTool(QStringLiteral("unzip"), {"-q", package, "-d", freshFolder("unzip")}); },
             {}},
            {"extractZip",
             [&]() {
                 const Result<void> extracted = extractZip(package, freshFolder("ours"));
                 error = extracted.error();
                 return extracted.ok();
             },
             {}},
        };
        runRounds(contenders);
        const Contender &bsdtar = contenders[0];
        const Contender &unzip = contenders[1];
        // The goal is held against the faster of the two tools by median time, unless the workload
        // names bsdtar alone; a failed unzip is never chosen.
        const bool unzipFaster = unzip.ok && median(unzip.seconds) < median(bsdtar.seconds) && !workload.againstBsdtarOnly;
        allOk = line(workload.what, contenders[2], unzipFaster ? unzip : bsdtar, workload.goal) && allOk;
        std::printf("%-28s (bsdtar -xf %.3f s, unzip -q %.3f s)\n", "", median(bsdtar.seconds), median(unzip.seconds));
        if (!contenders[2].ok)
            std::printf("extractZip error: %s\n", qPrintable(error));
        // Drops the extracted trees between workloads, outside any timing; the packages are plain
        // files and stay until the temporary folder itself goes.
        for (const QFileInfo &folder : QDir(dir.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(folder.absoluteFilePath()).removeRecursively();
    }

    return allOk ? 0 : 1;
}
