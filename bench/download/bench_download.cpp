// Package downloads against curl, from nginx, in one run:
//   bench_download [--quick] [--rounds N]
// 1. The commands users run: `vantrel-tool get --out` and `curl -s -o` fetching 1 GiB over HTTPS
//    from nginx on 127.0.0.1 (a test CA made here), CPU (user+sys) and peak RSS of each process,
//    paired rounds in alternating order after a warm-up; min and median of the ratio.
// 2. The same download in this process (downloadFile), and a 1,000-byte get of both commands: the
//    fixed cost of a process.
// 3. How long a raised cancel takes to end a download; a package cut at 50% and resumed.
// Every client's TLS protocol and cipher is read from nginx's log and must be the same.
// --quick divides the sizes by 16 for a smoke run; the goals hold for the full sizes.

#include "update/tasks/canceltoken.h"
#include "update/net/httpget.h"
#include "update/net/updatecafile.h"

#include "httpstestserver.h"
#include "nginxprocess.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// The shift is done in 64 bits, so sizes derived from this stay qint64. With --quick, main uses
// GiB / 16, which is 64 MiB.
constexpr qint64 GiB = qint64(1) << 30;
// Upper bound for the median of our CPU time divided by curl's: 1.1 lets the tool use a tenth more
// than curl. It judges the large download by the command alone.
constexpr double CpuGoal = 1.1;
constexpr double RssGoalMiB = 32;

// timeval holds whole seconds and microseconds apart: 2 s and 500000 us give 2.5.
double seconds(const timeval &time)
{
    return time.tv_sec + time.tv_usec / 1e6;
}

// User and system time are added because a TLS download spends its work in both: decryption in the
// process, socket and file copies in the kernel.
double cpuSeconds(const rusage &usage)
{
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// RUSAGE_SELF covers every thread of this process but none of its children, so curl runs in
// between add nothing. The value counts from process start; callers subtract two readings.
double ownCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

// One child process, measured by the kernel's own account of it.
struct Measured
{
    // Stays false when the fork or the wait fails, so a run that never happened counts as a failed
    // download rather than a free one.
    bool ok = false;
    double cpu = 0;
    // Left at 0 by in-process runs, which fill in CPU time alone.
    double rssMiB = 0;
};

// Forks and waits by hand because wait4 hands back the resource usage of exactly this child. The
// program is looked up on PATH by execvp, and the call blocks until the child has ended.
Measured runMeasured(const QString &program, const QStringList &arguments)
{
    // Owns the bytes that argv points into, so it must stay alive and unchanged until the exec.
    // The pointers are taken only after the last string has been added.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    // execvp finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);

    Measured measured;
    // The argument array is complete before the fork, so the child has nothing to allocate between
    // fork and exec.
    const pid_t child = fork();
    if (child < 0)
        return measured;
    if (child == 0) {
        // Output of the commands is no figure of theirs.
        const int null = ::open("/dev/null", O_WRONLY);
        // If /dev/null cannot be opened, the child still runs and simply keeps the inherited
        // output.
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execvp(argv[0], argv.data());
        // Reached only when execvp failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or print twice; the non-zero code makes the
        // run count as failed.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return measured;
    // A child ended by a signal has no exit code, so WIFEXITED is asked first and such a run fails
    // as well.
    measured.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    measured.cpu = cpuSeconds(usage);
    // Linux reports ru_maxrss in KiB: 51200 becomes 50 MiB.
    measured.rssMiB = usage.ru_maxrss / 1024.0;
    return measured;
}

// Takes its own copy, since sorting the caller's vector would break the match between its entries
// and the rounds. An even count averages the middle two: 1, 2, 3, 4 give 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return 0;
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double minimum(const std::vector<double> &values)
{
    // For an empty vector min_element returns the end iterator, which must not be dereferenced.
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

const char *verdict(bool met)
{
    return met ? "ok" : "MISSED";
}

// nginx on 127.0.0.1 serving a folder over TLS, logging each request's protocol and cipher.
class Nginx
{
public:
    // Ends the server on each early return of main too, not just after the explicit stop().
    ~Nginx() { stop(); }

    // Expects the folder to hold a www subfolder with the files to serve. Certificates,
    // configuration, logs and temporary files all go into the same folder. On failure it returns
    // false with the reason in error.
    bool start(const QString &folder, QString *error)
    {
        m_folder = folder;
        // The sbin folders are searched first because they are often not on an ordinary user's
        // PATH; the second lookup then tries PATH itself.
        QString program = QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                                         {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
        if (program.isEmpty())
            program = QStandardPaths::findExecutable(QStringLiteral("nginx"));
        if (program.isEmpty()) {
            *error = QStringLiteral("nginx is not installed");
            return false;
        }
        if (!HttpsTestServer::writeTestCertificates(folder, error))
            return false;
        // Chosen before the configuration is written, because the listen line and url() must name
        // the same port.
        m_port = HttpsTestServer::closedPort();
        // Without daemon and master process, nginx is the single process that m_process holds, so
        // killing that one ends the server. The temporary paths point into the folder so that no
        // system directory needs to be writable. The log format has five fields parted by spaces,
        // which ciphers() depends on. The slow location sends 64 MiB per second: even the 64 MiB
        // file of a --quick run takes about a second, well past the 300 ms after which cancelTime
        // raises its cancel.
        const QString conf = QStringLiteral(
            "daemon off;\nmaster_process off;\nworker_processes 1;\npid %1/nginx.pid;\nerror_log %1/error.log;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "  default_type application/octet-stream;\n"
            "  log_format tls '$ssl_protocol $ssl_cipher $status $body_bytes_sent $arg_client';\n"
            "  access_log %1/access.log tls;\n"
            "  client_body_temp_path %1/tmp-body; proxy_temp_path %1/tmp-proxy; fastcgi_temp_path %1/tmp-fcgi;\n"
            "  uwsgi_temp_path %1/tmp-uwsgi; scgi_temp_path %1/tmp-scgi;\n"
            "  server {\n"
            "    listen 127.0.0.1:%2 ssl;\n    ssl_certificate %1/server.pem;\n    ssl_certificate_key %1/server.key;\n"
            "    root %1/www;\n"
            "    location /slow/ { alias %1/www/; limit_rate 64m; }\n  }\n}\n")
                                 .arg(folder)
                                 .arg(m_port);
        QFile file(folder + QStringLiteral("/nginx.conf"));
        if (!file.open(QIODevice::WriteOnly) || file.write(conf.toUtf8()) != conf.toUtf8().size() || !file.flush()) {
            *error = QStringLiteral("unable to write nginx.conf");
            return false;
        }
        file.close();
        return startNginx(m_process, program, folder, m_port, 30000, error);
    }

    void stop()
    {
        // Lets main stop the server early and the destructor call this again without effect.
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    QUrl url(const QString &file, const QString &client) const
    {
        // The client name does not change which file is served; it only reaches the log through
        // $arg_client. File and client are filled in by one arg call, so a percent sign in the
        // first cannot be taken for the second's placeholder.
        return QUrl(QStringLiteral("https://127.0.0.1:%1/%2?client=%3").arg(m_port).arg(file, client));
    }
    QString ca() const { return m_folder + QStringLiteral("/ca.pem"); }

    // "protocol cipher" of every client in the log, by client name.
    QHash<QString, QSet<QString>> ciphers() const
    {
        // A set per client folds the repeated rounds together, so more than one entry means that
        // the client's protocol or cipher changed between requests.
        QHash<QString, QSet<QString>> seen;
        QFile log(m_folder + QStringLiteral("/access.log"));
        if (!log.open(QIODevice::ReadOnly))
            return seen;
        for (const QByteArray &line : log.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            // The piece after the last newline has one field and is skipped here. In a full line,
            // fields 0 and 1 are protocol and cipher and field 4 is the client name.
            if (fields.size() == 5)
                seen[QString::fromLatin1(fields.at(4))] << QString::fromLatin1(fields.at(0) + ' ' + fields.at(1));
        }
        return seen;
    }

private:
    QString m_folder;
    quint16 m_port = 0;
    QProcess m_process;
};

bool writePackage(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Writing in pieces of 16 MiB keeps memory use flat for a 1 GiB file. The last piece is cut to
    // what remains, so a size of 1000 gives one piece of 1000 bytes.
    constexpr qint64 Chunk = 16 << 20;
    for (qint64 at = 0; at < size; at += Chunk) {
        const QByteArray bytes = HttpsTestServer::generatedBytes(at, qMin(Chunk, size - at));
        if (file.write(bytes) != bytes.size())
            return false;
    }
    return file.flush();
}

struct Pair
{
    // The three vectors grow together, one entry per counted round, so the same index means the
    // same round in each.
    std::vector<double> ratio;
    std::vector<double> ours;
    std::vector<double> curl;
    // The largest peak of the counted rounds, not an average; the warm-up is left out.
    double oursRss = 0;
    double curlRss = 0;
    // Cleared by any failed run, the warm-up included, and never set again.
    bool ok = true;
};

// One warm-up run of each, then `rounds` paired rounds, alternated so that neither always runs on
// the page cache the other left.
template <typename Ours, typename Theirs>
Pair alternate(const Ours &ours, const Theirs &curl, int rounds)
{
    Pair pair;
    // Only the outcome of the warm-up is kept. If ours fails, curl's warm-up is skipped, but the
    // paired rounds still run.
    pair.ok = ours().ok && curl().ok;
    for (int round = 0; round < rounds; ++round) {
        // Even rounds start with ours, odd ones with curl. The references below map first and
        // second back to their owner, so the figures do not depend on the order.
        Measured first = round % 2 ? curl() : ours();
        Measured second = round % 2 ? ours() : curl();
        const Measured &mine = round % 2 ? second : first;
        const Measured &theirs = round % 2 ? first : second;
        pair.ok = pair.ok && mine.ok && theirs.ok;
        pair.ours.push_back(mine.cpu);
        pair.curl.push_back(theirs.cpu);
        // A curl run that was charged no CPU time is entered as 0 instead of dividing by it.
        pair.ratio.push_back(theirs.cpu > 0 ? mine.cpu / theirs.cpu : 0);
        pair.oursRss = qMax(pair.oursRss, mine.rssMiB);
        pair.curlRss = qMax(pair.curlRss, theirs.rssMiB);
    }
    return pair;
}

// curl on the same file into `target`, which is removed after.
Measured curlInto(const Nginx &nginx, const QString &file, const QString &target)
{
    // The certificate comes from a CA made for this run, which the system store does not know, so
    // curl has to be given it.
    const Measured run = runMeasured(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--cacert"), nginx.ca(),
                                                              QStringLiteral("-o"), target,
                                                              nginx.url(file, QStringLiteral("curl")).toString()});
    // Done after the measurement, so the deletion is not charged to curl and the next run starts
    // without an old file.
    QFile::remove(target);
    return run;
}

// The two commands on one file, `rounds` paired rounds after one warm-up round of each.
Pair commandsAgainstCurl(const Nginx &nginx, const QString &file, const QString &folder, int rounds)
{
    // Both commands may share one target because the runs follow one another and each removes the
    // file when done.
    const QString target = folder + QStringLiteral("/download.bin");
    const auto ours = [&]() {
        const Measured run = runMeasured(QStringLiteral(VANTREL_TOOL),
                                         {QStringLiteral("get"), QStringLiteral("--ca"), nginx.ca(), QStringLiteral("--out"),
                                          target, nginx.url(file, QStringLiteral("tool")).toString()});
        QFile::remove(target);
        return run;
    };
    return alternate(ours, [&]() { return curlInto(nginx, file, target); }, rounds);
}

// downloadFile in this process, paired with curl the same way; CPU only (this process holds more).
Pair inProcessAgainstCurl(const Nginx &nginx, const QString &file, const QString &folder, qint64 size, int rounds)
{
    const QString target = folder + QStringLiteral("/download.bin");
    // Must come before the first download here. cancelTime sets no CA of its own and relies on
    // this call having run earlier.
    setUpdateCaFile(nginx.ca());
    const auto ours = [&]() {
        // The two readings enclose the download alone; removing the file falls outside them.
        const double before = ownCpuSeconds();
        const DownloadResult result =
            downloadFile(nginx.url(file, QStringLiteral("inprocess")), target, DownloadOptions(), CancelToken());
        Measured run;
        run.cpu = ownCpuSeconds() - before;
        // The byte count is compared too, so a short transfer reported as a success still fails
        // the round.
        run.ok = result.ok && result.bytes == size;
        if (!run.ok)
            std::printf("in-process download failed: %s\n", qPrintable(result.error));
        QFile::remove(target);
        return run;
    };
    return alternate(ours, [&]() { return curlInto(nginx, file, target); }, rounds);
}

// A goal of 0 prints the figures without a verdict. Otherwise the median is judged and the minimum
// is shown for information.
void printPair(const char *label, const Pair &pair, double goal)
{
    const double middle = median(pair.ratio);
    std::printf("%-34s ours %.3f s CPU   curl %.3f s CPU   ratio min %.3f median %.3f", label, median(pair.ours),
                median(pair.curl), minimum(pair.ratio), middle);
    if (goal > 0)
        std::printf(" (goal <= %.2f on the median) %s", goal, verdict(middle <= goal));
    else
        std::printf(" (no goal)");
    std::printf("  [medians of %zu paired rounds]\n", pair.ratio.size());
}

// A cancel raised mid-transfer, timed from the raise to the return; with a hash, as the launcher
// downloads, so that the partial file is kept for the next try.
bool cancelTime(const Nginx &nginx, const QString &file, const QString &folder)
{
    const QString target = folder + QStringLiteral("/cancelled.bin");
    CancelToken cancel;
    QElapsedTimer sinceCancel;
    // The raise needs its own thread because downloadFile blocks this one until the transfer ends.
    std::thread raiser([&]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Started before the raise, so that the measured time includes the raise itself.
        sinceCancel.start();
        cancel.requestCancel();
    });
    const DownloadResult result = downloadFile(nginx.url(file, QStringLiteral("cancel")), target, DownloadOptions(),
                                               cancel, QString(64, QLatin1Char('0')));
    // The clock is still invalid if the download returned before the 300 ms were over. That gives
    // -1, which misses the goal, since no cancel was measured.
    const qint64 cancelMs = sinceCancel.isValid() ? sinceCancel.elapsed() : -1;
    // The thread uses this function's locals by reference, and destroying a thread that was not
    // joined would terminate the program.
    raiser.join();
    QFile::remove(target + QStringLiteral(".partial"));
    QFile::remove(target + QStringLiteral(".partial.json"));
    // The download must have ended because of the cancel, not through another failure, and within
    // 100 ms: 40 ms passes, while -1 or 150 ms does not.
    const bool ok = result.failure == DownloadResult::Failure::Cancelled && cancelMs >= 0 && cancelMs <= 100;
    std::printf("%-34s %lld ms (goal <= 100 ms) %s\n", "cancel honoured after", static_cast<long long>(cancelMs),
                verdict(ok));
    return ok;
}

// Uses the test server rather than nginx because it can cut a response at a chosen byte and count
// the body bytes sent. For 1 GiB, the cut sends 512 MiB and a true resume the other 512 MiB, so
// the ratio is about 1.0. Starting again from zero would give 1.5 and miss the 1.05 goal.
bool resumeAtHalf(const QString &folder, qint64 size)
{
    HttpsTestServer server;
    QString error;
    if (!server.start(&error)) {
        std::printf("resume: server failed: %s\n", qPrintable(error));
        return false;
    }
    server.trustCa();
    TestResponse cut;
    cut.generatedBytes = size;
    cut.ranges = true;
    cut.headers << qMakePair(QByteArray("ETag"), QByteArray("\"release-1\""));
    cut.closeAfter = size / 2;
    server.setResponse(QStringLiteral("/package.zip"), cut);

    // The expected hash, as the signed manifest would give it.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Hashes the same generated bytes the server sends, piece by piece, so the package is never
    // held in memory whole.
    for (qint64 at = 0; at < size; at += 16 << 20)
        hash.addData(HttpsTestServer::generatedBytes(at, qMin<qint64>(16 << 20, size - at)));
    const QString sha256 = QString::fromLatin1(hash.result().toHex());

    const QUrl url = server.httpsUrl(QStringLiteral("/package.zip"));
    const QString target = folder + QStringLiteral("/package.zip");
    setUpdateCaFile(QString());
    // The first try has to fail: a success would mean the cut did not happen and nothing was left
    // to resume.
    const bool firstFailed = !downloadToFile(url, target, CancelToken(), sha256);
    // Copied so that content, range support and ETag stay the same and only the cut is lifted; to
    // the client it is still the same package.
    TestResponse whole = cut;
    whole.closeAfter = -1;
    server.setResponse(QStringLiteral("/package.zip"), whole);
    const Result<void> second = downloadToFile(url, target, CancelToken(), sha256);
    const bool resumed = second.ok();
    error = second.error();
    // Read after both tries, so it covers the cut transfer and the resumed one together.
    const qint64 sent = server.bodyBytesSent();
    const double ratio = double(sent) / double(size);
    const bool ok = firstFailed && resumed && QFileInfo(target).size() == size && ratio <= 1.05;
    std::printf("%-34s %.3f GiB sent for a %.3f GiB package, %.3fx (goal <= 1.05) %s%s%s\n",
                "cut at 50% and resumed", sent / double(GiB), size / double(GiB), ratio, verdict(ok),
                resumed ? "" : " error: ", resumed ? "" : qPrintable(error));
    QFile::remove(target);
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Points the standard per-user folders to test locations, so a run does not touch the user's
    // real settings or caches.
    QStandardPaths::setTestModeEnabled(true);
    const qint64 size = args.contains(QStringLiteral("--quick")) ? GiB / 16 : GiB;
    const int roundsAt = args.indexOf(QStringLiteral("--rounds"));
    // Index 0 is the program name, hence the test for above 0. A missing or unreadable number
    // converts to 0 and is raised to 1 round; without the option there are 5.
    const int rounds = roundsAt > 0 ? qMax(1, args.value(roundsAt + 1).toInt()) : 5;
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir().mkpath(dir.filePath(QStringLiteral("www"))))
        return 1;
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::printf("curl is not installed\n");
        return 1;
    }
    if (!writePackage(dir.filePath(QStringLiteral("www/package.bin")), size)
        || !writePackage(dir.filePath(QStringLiteral("www/small.bin")), 1000)) {
        std::printf("unable to write the served files\n");
        return 1;
    }
    // Declared after the temporary folder, so it is destroyed first and nginx is gone before its
    // folder is deleted.
    Nginx nginx;
    QString error;
    if (!nginx.start(dir.path(), &error)) {
        std::printf("download: %s\n", qPrintable(error));
        return 1;
    }

    // Shifting by 20 turns bytes into MiB: 1024 for the full size, 64 with --quick.
    const QString label = QStringLiteral("%1 MiB from nginx over HTTPS").arg(size >> 20);
    const Pair commands = commandsAgainstCurl(nginx, QStringLiteral("package.bin"), dir.path(), rounds);
    printPair(qPrintable(QStringLiteral("%1: vantrel-tool get").arg(label)), commands, CpuGoal);
    const bool rssOk = commands.oursRss < RssGoalMiB;
    std::printf("%-34s ours %.1f MiB   curl %.1f MiB (goal < %.0f MiB) %s\n", "peak RSS of the command",
                commands.oursRss, commands.curlRss, RssGoalMiB, verdict(rssOk));
    const Pair small = commandsAgainstCurl(nginx, QStringLiteral("small.bin"), dir.path(), rounds);
    printPair("1000 bytes: vantrel-tool get", small, 0);
    const Pair inProcess = inProcessAgainstCurl(nginx, QStringLiteral("package.bin"), dir.path(), size, rounds);
    printPair(qPrintable(QStringLiteral("%1: in process").arg(label)), inProcess, 0);

    // The three clients must have talked the same TLS, or the figures compare different work.
    const QHash<QString, QSet<QString>> ciphers = nginx.ciphers();
    // Holds the union over the three clients. One entry alone is not enough, as a client missing
    // from the log would add nothing, so each client must also have exactly one of its own.
    QSet<QString> all;
    for (const QString &client : {QStringLiteral("tool"), QStringLiteral("curl"), QStringLiteral("inprocess")})
        all += ciphers.value(client);
    const bool sameCipher = all.size() == 1 && ciphers.value(QStringLiteral("tool")).size() == 1
        && ciphers.value(QStringLiteral("curl")).size() == 1 && ciphers.value(QStringLiteral("inprocess")).size() == 1;
    QStringList seen;
    for (auto it = ciphers.constBegin(); it != ciphers.constEnd(); ++it)
        seen << QStringLiteral("%1: %2").arg(it.key(), QStringList(it.value().values()).join(QStringLiteral(", ")));
    // QHash has no fixed order; sorting keeps the printed line the same from run to run.
    seen.sort();
    std::printf("%-34s %s (goal: one for all three clients) %s\n", "TLS of the clients",
                qPrintable(seen.join(QStringLiteral("; "))), verdict(sameCipher));

    // From a rate-limited path, so that the transfer still runs when the cancel comes.
    const bool cancelOk = cancelTime(nginx, QStringLiteral("slow/package.bin"), dir.path());
    nginx.stop();
    const bool resumeOk = resumeAtHalf(dir.path(), size);
    // The small and in-process downloads only have to succeed, as they have no CPU goal. Missed
    // goals give exit code 1 in a --quick run as well.
    const bool ok = commands.ok && small.ok && inProcess.ok && median(commands.ratio) <= CpuGoal && rssOk
        && sameCipher && cancelOk && resumeOk;
    if (!commands.ok || !small.ok || !inProcess.ok)
        std::printf("a download failed\n");
    return ok ? 0 : 1;
}
