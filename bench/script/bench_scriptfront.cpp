#include "scriptcorpus.h"

#include "fs/textfiles.h"
#include "script/keywordcatalog.h"
#include "script/lexer.h"
#include "script/parser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

// The script front end against luac: the lexer alone and tokenize + parse + free over a corpus of
// small scripts, then one large script beside a Lua file of the same size and shape: in process,
// and as users run it, the `vantrel-tool check-script` process paired with `luac -p` (alternating,
// after a warm-up, min and median of the ratios, peak memory). Then the rows that catch a parse
// that is not linear (`a++` lines at 8/16/32 MB) and the scaling of check-script (4/16/32/60 MB),
// the whole tree of 48 MB of `a++` lines, which the budget must refuse within its cap, and a 60 MB
// script on one line, which must end in a finding or a parse, not a crash.
namespace {

constexpr int kRuns = 5;
constexpr int kPairedRuns = 7;
constexpr double kProcessTimeGoal = 0.9;   // check-script against luac -p, whole processes
constexpr double kProcessMemoryGoal = 4.0; // peak of the check-script process, times the source
constexpr double kFlatGoal = 1.25;         // the largest size's cost per MB against the smallest's
constexpr qint64 kBudgetCapBytes = 320 * 1024 * 1024;

const char *missed(bool met)
{
    return met ? "" : "   MISSED";
}

struct ChildRun
{
    bool started = false;
    int exitCode = -1;
    double seconds = 0;
    qint64 peakBytes = -1; // -1 where the platform does not tell
    QByteArray output;
};

#ifdef Q_OS_UNIX
// Run as "--measure PROGRAM ARGS...": runs the program, then prints its time and peak on a last
// line. A process this small in between keeps the pages of the benchmark out of the peak (a child
// started straight from a large process inherits that process's high-water mark).
int measureAndExit(char *argv[])
{
    struct timespec start = {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid < 0)
        return 127;
    if (pid == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return 127;
    struct timespec end = {};
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double seconds = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
    std::fflush(stdout);
    std::printf("\n@measured %d %.6f %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                seconds, static_cast<long>(usage.ru_maxrss));
    return 0;
}
#endif

// Runs program with args and waits, through the measuring process where there is one.
ChildRun runChild(const QString &program, const QStringList &args)
{
    ChildRun run;
    QProcess process;
    QStringList arguments = args;
#ifdef Q_OS_UNIX
    arguments.prepend(program);
    arguments.prepend(QStringLiteral("--measure"));
    process.start(QCoreApplication::applicationFilePath(), arguments);
#else
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
#endif
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1))
        return run;
    run.output = process.readAllStandardOutput();
#ifdef Q_OS_UNIX
    const int mark = run.output.lastIndexOf("\n@measured ");
    if (mark < 0)
        return run;
    const QList<QByteArray> fields = run.output.mid(mark + 11).trimmed().split(' ');
    run.output.truncate(mark);
    if (fields.size() != 3)
        return run;
    run.exitCode = fields.at(0).toInt();
    run.seconds = fields.at(1).toDouble();
    run.peakBytes = fields.at(2).toLongLong() * 1024;
#else
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.exitCode = process.exitCode();
#endif
    run.started = true;
    return run;
}

// The best of several runs of a child, so a stray scheduling hiccup does not decide the figure.
ChildRun bestChildRun(const QString &program, const QStringList &args)
{
    ChildRun best;
    for (int run = 0; run < kRuns; ++run) {
        const ChildRun current = runChild(program, args);
        if (!current.started)
            return current;
        if (!best.started || current.seconds < best.seconds)
            best = current;
        best.peakBytes = std::max(best.peakBytes, current.peakBytes);
    }
    return best;
}

template <typename Work>
double bestSeconds(Work work)
{
    double best = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
}

// tokenize + parse + free of one script; false with the error when it does not parse.
bool parseAndFree(const QString &source, QString *error)
{
    return ast::Parser::parseSource(source, error) != nullptr;
}

qint64 utf8Bytes(const QStringList &scripts)
{
    qint64 bytes = 0;
    for (const QString &script : scripts)
        bytes += script.toUtf8().size();
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

void loadLibrary()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("FunctionLib.ini"));
    if (writeFile(path, "[Highlight]\nother = function, include, import\n"))
        KeywordCatalog::instance().loadFunctionLibrary(path);
}

// Child mode: read, tokenize, parse and free one script file, printing the outcome.
int parseFileAndExit(const QString &path)
{
    loadLibrary();
    const Result<QString> read = Fs::readTextFile(path);
    const QString source = read.valueOr(QString());
    if (!read) {
        std::printf("unreadable: %s\n", qPrintable(read.error()));
        return 2;
    }
    QString error;
    const bool ok = parseAndFree(source, &error);
    std::printf("%s\n", ok ? "parsed" : qPrintable(error));
    return ok ? 0 : 1;
}

double mib(qint64 bytes)
{
    return bytes / (1024.0 * 1024.0);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double minimum(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// The commands users run: `vantrel-tool check-script FILE`, the default function library found
// beside the tool as in an installation.
QStringList checkScriptArgs(const QString &path)
{
    return {QStringLiteral("check-script"), path};
}

bool checkScriptParsed(const ChildRun &run)
{
    return run.started && run.exitCode == 0 && run.output.contains("\"ok\":true");
}

// Ours and the peer, one run of each in turn, the first of each pair alternating, after one warm-up
// run of each that is not counted; min and median of the per-pair ratios.
struct PairedRuns
{
    bool ok = false;
    std::vector<double> ours;
    std::vector<double> peer;
    std::vector<double> ratios;
    qint64 oursPeak = 0;
    qint64 peerPeak = 0;
};

PairedRuns pairedRuns(const QString &peerProgram, const QStringList &peerArgs, const QString &path)
{
    PairedRuns runs;
    const QString tool = QStringLiteral(VANTREL_TOOL_PATH);
    if (!checkScriptParsed(runChild(tool, checkScriptArgs(path))) || runChild(peerProgram, peerArgs).exitCode != 0)
        return runs;
    for (int pair = 0; pair < kPairedRuns; ++pair) {
        ChildRun ours;
        ChildRun peer;
        if (pair % 2 == 0) {
            ours = runChild(tool, checkScriptArgs(path));
            peer = runChild(peerProgram, peerArgs);
        } else {
            peer = runChild(peerProgram, peerArgs);
            ours = runChild(tool, checkScriptArgs(path));
        }
        if (!checkScriptParsed(ours) || !peer.started || peer.exitCode != 0)
            return runs;
        runs.ours.push_back(ours.seconds);
        runs.peer.push_back(peer.seconds);
        runs.ratios.push_back(ours.seconds / peer.seconds);
        runs.oursPeak = std::max(runs.oursPeak, ours.peakBytes);
        runs.peerPeak = std::max(runs.peerPeak, peer.peakBytes);
    }
    runs.ok = true;
    return runs;
}

// check-script against luac -p on files of the same size and shape, as whole processes.
bool checkScriptAgainstLuac(const QString &luac, const QString &scriptPath, qint64 scriptBytes,
                            const QString &luaPath, qint64 luaBytes)
{
    const PairedRuns runs = pairedRuns(luac, {QStringLiteral("-p"), luaPath}, scriptPath);
    if (!runs.ok) {
        std::fprintf(stderr, "check-script or luac -p failed on the generated files\n");
        return false;
    }
    const double ratio = median(runs.ratios);
    std::printf("  vantrel-tool check-script (whole process, %d pairs alternating after a warm-up)\n"
                "    check-script min %.3f s median %.3f s   luac -p min %.3f s median %.3f s\n"
                "    ratio min %.2f median %.2f   (goal: at most %.1f)%s\n",
                kPairedRuns, minimum(runs.ours), median(runs.ours), minimum(runs.peer), median(runs.peer),
                minimum(runs.ratios), ratio, kProcessTimeGoal, missed(ratio <= kProcessTimeGoal));
    if (runs.oursPeak > 0) {
        const double times = double(runs.oursPeak) / scriptBytes;
        std::printf("    peak memory check-script %.1f MiB = %.2f x the source   luac -p %.1f MiB = %.2f x its source"
                    "   (goal: at most %.0f x)%s\n",
                    mib(runs.oursPeak), times, mib(runs.peerPeak), double(runs.peerPeak) / luaBytes, kProcessMemoryGoal,
                    missed(times <= kProcessMemoryGoal));
    }
    std::fflush(stdout);
    return true;
}

// A parse that gives back its tokens in a pass that restarts from the first chunk grows with the
// square of the script: `a++` lines, checked as check-script does, must cost the same per MB.
void linearRows()
{
    std::printf("a++ lines, checked in process (no tree kept)\n");
    double firstPerMb = 0;
    double lastPerMb = 0;
    for (int megabytes : {8, 16, 32}) {
        const QString source = QStringLiteral("a++\n").repeated(megabytes * 1000 * 1000 / 4);
        size_t statements = 0;
        bool ok = true;
        const double seconds = bestSeconds([&] {
            statements = 0;
            ok = ast::Parser::checkSource(source, [&](const ast::Stmt &) { ++statements; });
        });
        const double perMb = seconds / megabytes;
        if (firstPerMb == 0)
            firstPerMb = perMb;
        lastPerMb = perMb;
        std::printf("  %2d MB  %s  %7.3f s  %6.2f ms per MB\n", megabytes, ok ? "parsed" : "FAILED", seconds,
                    perMb * 1000);
    }
    std::printf("  per MB at 32 MB = %.2f x per MB at 8 MB   (goal: at most %.2f, flat)%s\n", lastPerMb / firstPerMb,
                kFlatGoal, missed(lastPerMb / firstPerMb <= kFlatGoal));
    std::fflush(stdout);
}

// check-script on generated scripts of 4 to 60 MB: time and peak memory per MB, beyond what the
// process costs for a script of one line.
bool checkScriptScaling(const QTemporaryDir &folder)
{
    const QString tool = QStringLiteral(VANTREL_TOOL_PATH);
    const QString tinyPath = folder.filePath(QStringLiteral("tiny.ys"));
    writeFile(tinyPath, "a = 1\n");
    ChildRun tiny;
    for (int run = 0; run < kRuns; ++run) {
        const ChildRun current = runChild(tool, checkScriptArgs(tinyPath));
        if (!tiny.started || current.seconds < tiny.seconds)
            tiny = current;
    }
    std::printf("check-script scaling (min of %d runs; per MB beyond a one-line script: %.3f s, %.1f MiB)\n", kRuns,
                tiny.seconds, mib(tiny.peakBytes));
    double firstTime = 0, lastTime = 0, firstPeak = 0, lastPeak = 0;
    for (int megabytes : {4, 16, 32, 60}) {
        const QByteArray bytes = ScriptCorpus::script(megabytes * 1000 * 1000, 11).toUtf8();
        const QString path = folder.filePath(QStringLiteral("scale.ys"));
        if (!writeFile(path, bytes))
            return false;
        ChildRun best;
        qint64 peak = 0;
        for (int run = 0; run < 3; ++run) {
            const ChildRun current = runChild(tool, checkScriptArgs(path));
            if (!checkScriptParsed(current)) {
                std::fprintf(stderr, "check-script failed on %d MB: %s\n", megabytes, current.output.left(300).constData());
                return false;
            }
            if (!best.started || current.seconds < best.seconds)
                best = current;
            peak = std::max(peak, current.peakBytes);
        }
        const double size = bytes.size() / 1e6;
        const double timePerMb = (best.seconds - tiny.seconds) / size;
        const double peakPerMb = mib(peak - tiny.peakBytes) / size;
        if (firstTime == 0) {
            firstTime = timePerMb;
            firstPeak = peakPerMb;
        }
        lastTime = timePerMb;
        lastPeak = peakPerMb;
        std::printf("  %5.1f MB  %7.3f s  %6.2f ms per MB   peak %7.1f MiB = %.2f x the source, %.2f MiB per MB\n", size,
                    best.seconds, timePerMb * 1000, mib(peak), double(peak) / bytes.size(), peakPerMb);
        std::fflush(stdout);
    }
    const bool flat = lastTime / firstTime <= kFlatGoal && lastPeak / firstPeak <= kFlatGoal;
    std::printf("  at 60 MB against 4 MB: time per MB %.2f x, memory per MB %.2f x   (goal: at most %.2f, flat)%s\n",
                lastTime / firstTime, lastPeak / firstPeak, kFlatGoal, missed(flat));
    std::fflush(stdout);
    return true;
}

// The whole tree of 48 MB of `a++` lines does not fit the budget: the parse must be refused while
// what it holds beyond the source stays within the cap.
int wholeTreeRow(const QString &self, const QTemporaryDir &folder)
{
    const QString path = folder.filePath(QStringLiteral("increments.ys"));
    const QByteArray text = QByteArray("a++\n").repeated(48 * 1000 * 1000 / 4);
    if (!writeFile(path, text))
        return 1;
    const QString tinyPath = folder.filePath(QStringLiteral("tiny.ys"));
    writeFile(tinyPath, "a = 1\n");
    const ChildRun tiny = runChild(self, {QStringLiteral("--parse-file"), tinyPath});
    const ChildRun run = runChild(self, {QStringLiteral("--parse-file"), path});
    std::printf("whole tree of %.1f MB of a++ lines: exit %d, %s", text.size() / 1e6, run.exitCode,
                run.output.trimmed().append('\n').constData());
    if (run.peakBytes >= 0 && tiny.peakBytes >= 0) {
        // The source is held twice while it is read: its bytes and its characters.
        const qint64 beyond = run.peakBytes - tiny.peakBytes - 3 * qint64(text.size());
        std::printf("  peak %.1f MiB; beyond the source read and decoded %.1f MiB   (cap %.0f MiB)%s\n", mib(run.peakBytes),
                    mib(beyond), mib(kBudgetCapBytes), missed(beyond <= kBudgetCapBytes));
    }
    std::fflush(stdout);
    return run.started && (run.exitCode == 0 || run.exitCode == 1) ? 0 : 1;
}

void corpusTable(qint64 baseBytes)
{
    std::printf("corpus of 16 KB scripts\n");
    for (int scale : {1, 4}) {
        const QStringList scripts = ScriptCorpus::corpus(baseBytes * scale, 16 * 1000, 1);
        const double megabytes = utf8Bytes(scripts) / 1e6;
        qint64 tokens = 0;
        const double lexSeconds = bestSeconds([&] {
            tokens = 0;
            for (const QString &script : scripts)
                tokens += ast::Lexer(script).tokenize().size();
        });
        const double parseSeconds = bestSeconds([&] {
            for (const QString &script : scripts) {
                QString error;
                if (!parseAndFree(script, &error)) {
                    std::fprintf(stderr, "generated script failed to parse: %s\n", qPrintable(error));
                    std::exit(1);
                }
            }
        });
        std::printf("  %dx (%lld scripts) %7.1f MB %9lld tokens   lex %6.1f MB/s   tokenize+parse+free %6.1f MB/s\n",
                    scale, static_cast<long long>(scripts.size()), megabytes, static_cast<long long>(tokens),
                    megabytes / lexSeconds, megabytes / parseSeconds);
        std::fflush(stdout);
    }
}

QString findLuac()
{
    for (const char *name : {"luac5.4", "luac"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return QString();
}

int largeScript(qint64 bytes, const QString &self, const QTemporaryDir &folder)
{
    const ScriptCorpus::ScriptPair pair = ScriptCorpus::scriptPair(int(bytes), 7);
    const QByteArray scriptBytes = pair.script.toUtf8();
    const QString scriptPath = folder.filePath(QStringLiteral("large.ys"));
    const QString luaPath = folder.filePath(QStringLiteral("large.lua"));
    if (!writeFile(scriptPath, scriptBytes) || !writeFile(luaPath, pair.lua)) {
        std::fprintf(stderr, "cannot write the generated files\n");
        return 1;
    }
    std::printf("one script: %.1f MB of script, %.1f MB of Lua of the same shape\n", scriptBytes.size() / 1e6,
                pair.lua.size() / 1e6);

    const QString luac = findLuac();
    ChildRun peer;
    if (luac.isEmpty()) {
        std::printf("  luac not found (Debian package lua5.4): no peer figures\n");
    } else {
        peer = bestChildRun(luac, {QStringLiteral("-p"), luaPath});
        if (!peer.started || peer.exitCode != 0) {
            std::fprintf(stderr, "luac -p failed on the generated Lua file (exit %d)\n", peer.exitCode);
            return 1;
        }
    }

    QString error;
    if (!parseAndFree(pair.script, &error)) {
        std::fprintf(stderr, "generated script failed to parse: %s\n", qPrintable(error));
        return 1;
    }
    const double lexSeconds = bestSeconds([&] { ast::Lexer(pair.script).tokenize(); });
    // The lexer as the parser reads it: chunks into one buffer, without building the whole list.
    const double streamSeconds = bestSeconds([&] {
        ast::Lexer lexer(pair.script);
        std::vector<ast::Token> chunk(4096);
        while (!lexer.finished())
            lexer.readTokens(chunk.data(), int(chunk.size()));
    });
    const double parseSeconds = bestSeconds([&] { parseAndFree(pair.script, nullptr); });
    const ChildRun ours = bestChildRun(self, {QStringLiteral("--parse-file"), scriptPath});

    const double megabytes = scriptBytes.size() / 1e6;
    std::printf("  lexer alone               %7.3f s  %6.1f MB/s as the parser reads it, %6.1f MB/s into one list"
                "   (goal: above 150 MB/s)\n",
                streamSeconds, megabytes / streamSeconds, megabytes / lexSeconds);
    if (peer.started) {
        // Per byte, so that the small difference in size between the two files does not count.
        const double ratio = (parseSeconds / scriptBytes.size()) / (peer.seconds / pair.lua.size());
        std::printf("  tokenize+parse+free       %7.3f s   luac -p %7.3f s   ratio %.2f per byte, %.2f raw"
                    "   (goal: at most 1.0)\n",
                    parseSeconds, peer.seconds, ratio, parseSeconds / peer.seconds);
        std::printf("  bench child (read, decode, parse the whole tree, free) %7.3f s   luac -p %7.3f s   ratio %.2f\n",
                    ours.seconds, peer.seconds, ours.seconds / peer.seconds);
    } else {
        std::printf("  tokenize+parse+free       %7.3f s\n", parseSeconds);
    }
    if (ours.peakBytes >= 0) {
        std::printf("  peak memory of the bench child %7.1f MiB = %.2f x the %.1f MiB source",
                    mib(ours.peakBytes), double(ours.peakBytes) / scriptBytes.size(), mib(scriptBytes.size()));
        if (peer.started && peer.peakBytes >= 0)
            std::printf("   luac -p %.1f MiB = %.2f x its source", mib(peer.peakBytes),
                        double(peer.peakBytes) / pair.lua.size());
        std::printf("\n");
    }
    if (ours.exitCode != 0) {
        std::fprintf(stderr, "the child did not parse the script: %s\n", ours.output.constData());
        return 1;
    }
    if (peer.started && !checkScriptAgainstLuac(luac, scriptPath, scriptBytes.size(), luaPath, pair.lua.size()))
        return 1;
    std::fflush(stdout);
    return 0;
}

// A script of one line: statements separated by semicolons, up to about bytes.
int oneLineScript(qint64 bytes, const QString &self, const QTemporaryDir &folder)
{
    const QByteArray statement = "x = a + b * 3; f(x, \"text\", y[2]); ";
    QByteArray text;
    text.reserve(int(bytes + statement.size()));
    while (text.size() < bytes)
        text += statement;
    text += "z = 1\n";
    const QString path = folder.filePath(QStringLiteral("oneline.ys"));
    if (!writeFile(path, text)) {
        std::fprintf(stderr, "cannot write the one-line script\n");
        return 1;
    }
    const ChildRun run = runChild(self, {QStringLiteral("--parse-file"), path});
    std::printf("one-line script of %.1f MB: exit %d, %s", text.size() / 1e6, run.exitCode,
                run.output.trimmed().append('\n').constData());
    if (run.peakBytes >= 0)
        std::printf("  peak memory %.1f MiB = %.2f x the source\n", mib(run.peakBytes), double(run.peakBytes) / text.size());
    std::fflush(stdout);
    // A finding (exit 1) or a parse (exit 0) are both sound; anything else is a crash.
    return run.started && (run.exitCode == 0 || run.exitCode == 1) ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_UNIX
    if (argc >= 3 && std::strcmp(argv[1], "--measure") == 0)
        return measureAndExit(argv);
#endif
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--parse-file"))
        return parseFileAndExit(args.at(2));
    if (args.size() == 4 && args.at(1) == QLatin1String("--write")) {
        // The generated pair, to read with other tools.
        const ScriptCorpus::ScriptPair pair = ScriptCorpus::scriptPair(int(args.at(3).toDouble() * 1000 * 1000), 7);
        return writeFile(args.at(2) + QStringLiteral(".ys"), pair.script.toUtf8())
                && writeFile(args.at(2) + QStringLiteral(".lua"), pair.lua)
            ? 0
            : 1;
    }

    // The first argument, if any, sets the size of the large script in megabytes.
    const qint64 bytes = qint64((args.size() > 1 ? args.at(1).toDouble() : 16.0) * 1000 * 1000);
    loadLibrary();
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    corpusTable(bytes);
    if (largeScript(bytes, app.applicationFilePath(), folder) != 0)
        return 1;
    linearRows();
    if (!checkScriptScaling(folder) || wholeTreeRow(app.applicationFilePath(), folder) != 0)
        return 1;
    return oneLineScript(60 * 1000 * 1000, app.applicationFilePath(), folder);
}
