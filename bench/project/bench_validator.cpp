// Validates generated projects of 1,000, 4,000 and 16,000 registered scripts (about 10 kB each,
// importing their neighbours and declaring globals) and, in the same run, has one lua5.4 process load
// the same number of equivalent Lua files (same functions, loops and branches). Prints both times, the
// ratios with the machine's threads and with 2, and the cost per script against the smallest scale.
// Usage: bench_validator [scale ...] (thousands of scripts; default 1 4 16)
#include "project/projectvalidator.h"
#include "script/keywordcatalog.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QVector>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Script i lives in folder i / 100, so scripts 0 to 99 share g000 and script 100 opens g001. Both
// path functions divide by this value and must agree on it, or imports would point at files that
// were not written.
constexpr int ScriptsPerFolder = 100;

// Path below the project root, in the form the project file registers it. Index 1234 gives
// scripts/g012/s01234.ys: the folder number is padded to three digits, the script number to five.
QString scriptPath(int index)
{
    return QStringLiteral("scripts/g%1/s%2.ys")
        .arg(index / ScriptsPerFolder, 3, 10, QLatin1Char('0'))
        .arg(index, 5, 10, QLatin1Char('0'));
}

// Path of `target` as written in an import inside script `from`.
QString importPath(int from, int target)
{
    // Imports are written relative to the importing script's folder. From 98 to 99 the bare name
    // s00099.ys is enough; from 99 to 100 the folder changes and the result is ../g001/s00100.ys.
    if (from / ScriptsPerFolder == target / ScriptsPerFolder)
        return QStringLiteral("s%1.ys").arg(target, 5, 10, QLatin1Char('0'));
    return QStringLiteral("../g%1/s%2.ys")
        .arg(target / ScriptsPerFolder, 3, 10, QLatin1Char('0'))
        .arg(target, 5, 10, QLatin1Char('0'));
}

// Builds one script from its index alone, so every run yields the same project. The tag s plus
// index goes into each global and function name, which keeps the declarations of different scripts
// from colliding.
QByteArray scriptText(int index, int count)
{
    QByteArray text;
    // The extra 1 KiB leaves room for the function that crosses the 10 KiB mark, so the text grows
    // without reallocating.
    text.reserve(11 * 1024);
    text += "// generated inspection script " + QByteArray::number(index) + "\n";
    // Imports only point forward, to the next one or two scripts, so the import graph has no
    // cycle. The bound check leaves the last script with no import and the one before it with a
    // single one.
    for (int step = 1; step <= 2; ++step) {
        if (index + step < count)
            text += "import \"" + importPath(index, index + step).toUtf8() + "\";\n";
    }
    const QByteArray tag = "s" + QByteArray::number(index);
    text += "global int cam1_" + tag + "_total = 0\n";
    text += "global float cam2_" + tag + "_mean = 0.0\n";
    text += "global string cam3_" + tag + "_label = \"part\"\n";
    // The size is tested before a whole function is appended, so a script never ends inside one
    // and slightly overshoots 10 KiB. How many functions fit depends on the length of the tag,
    // which is why the number is read back with functionCount().
    for (int fn = 0; text.size() < 10 * 1024; ++fn) {
        const QByteArray name = "process_" + tag + "_" + QByteArray::number(fn);
        text += "\nfunction " + name + "(int count, float gain) {\n"
                "    int i = 0\n"
                "    float acc = 0.0\n"
                "    while (i < count) {\n"
                "        if (i % 2 == 0) {\n"
                "            cam1_" + tag + "_total = cam1_" + tag + "_total + i\n"
                "        } else if (i % 3 == 0) {\n"
                "            acc = acc + gain * 0.5\n"
                "        } else {\n"
                "            cam2_" + tag + "_mean = (cam2_" + tag + "_mean + acc) / 2\n"
                "        }\n"
                "        i++\n"
                "    }\n"
                "    for (int k = 0; k < 3; k++) {\n"
                "        switch (k) {\n"
                "        case 0:\n"
                "            acc = acc + 1\n"
                "            break\n"
                "        default:\n"
                "            acc = acc - 1\n"
                "        }\n"
                "    }\n"
                "    return cam1_" + tag + "_total\n"
                "}\n";
    }
    return text;
}

// The same script in Lua: the imports become strings, the globals plain assignments, the switch an
// if chain; the functions, loops and branches are the same.
QByteArray luaText(int index, int count, int functions)
{
    QByteArray text;
    text.reserve(11 * 1024);
    text += "-- generated inspection script " + QByteArray::number(index) + "\n";
    for (int step = 1; step <= 2; ++step) {
        if (index + step < count)
            text += "local import" + QByteArray::number(step) + " = \"" + importPath(index, index + step).toUtf8() + "\"\n";
    }
    const QByteArray tag = "s" + QByteArray::number(index);
    text += "cam1_" + tag + "_total = 0\n";
    text += "cam2_" + tag + "_mean = 0.0\n";
    text += "cam3_" + tag + "_label = \"part\"\n";
    // The count comes from the finished script, not from a size limit, because Lua's shorter or
    // longer wording would otherwise fit a different number of functions.
    for (int fn = 0; fn < functions; ++fn) {
        const QByteArray name = "process_" + tag + "_" + QByteArray::number(fn);
        // Lua's numeric for includes its upper bound, so "0, 2" makes the same three passes as k <
        // 3 in the script. Lua has no ++, hence the written-out i = i + 1.
        text += "\nfunction " + name + "(count, gain)\n"
                "    local i = 0\n"
                "    local acc = 0.0\n"
                "    while i < count do\n"
                "        if i % 2 == 0 then\n"
                "            cam1_" + tag + "_total = cam1_" + tag + "_total + i\n"
                "        elseif i % 3 == 0 then\n"
                "            acc = acc + gain * 0.5\n"
                "        else\n"
                "            cam2_" + tag + "_mean = (cam2_" + tag + "_mean + acc) / 2\n"
                "        end\n"
                "        i = i + 1\n"
                "    end\n"
                "    for k = 0, 2 do\n"
                "        if k == 0 then\n"
                "            acc = acc + 1\n"
                "        else\n"
                "            acc = acc - 1\n"
                "        end\n"
                "    end\n"
                "    return cam1_" + tag + "_total\n"
                "end\n";
    }
    return text;
}

// Relies on scriptText() putting a line break directly before each function keyword; a change to
// that layout there must be followed here.
int functionCount(const QByteArray &script)
{
    return script.count("\nfunction ");
}

// What generate() hands to main(): where the project and the Lua list are, and how much text each
// side has to read.
struct Generated
{
    QString projectPath;
    QJsonArray scripts;
    // Sum of the script files only; the project file itself is not counted.
    qint64 bytes = 0;
    QString luaList; // one Lua file per line
    qint64 luaBytes = 0;
};

// Creates missing parent folders first, since no caller does so. The result of mkpath is not
// looked at: a folder that could not be made shows up as a failing open. A short write also counts
// as failure.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Writes every script together with its Lua counterpart, then the Lua list, then the project file.
// It stops at the first file that fails, leaving *out partly filled, so the values may be used
// only after a true result.
bool generate(const QString &root, int count, Generated *out)
{
    QJsonArray scripts;
    qint64 bytes = 0;
    QByteArray luaList;
    for (int i = 0; i < count; ++i) {
        const QByteArray text = scriptText(i, count);
        if (!writeBytes(root + QLatin1Char('/') + scriptPath(i), text))
            return false;
        bytes += text.size();
        const QByteArray lua = luaText(i, count, functionCount(text));
        // The Lua tree mirrors the script tree: scripts/g000/s00007.ys becomes
        // lua/scripts/g000/s00007.lua. The path is copied into a new QString because replace()
        // changes the string it is called on.
        const QString luaPath = root + QStringLiteral("/lua/") + QString(scriptPath(i)).replace(QStringLiteral(".ys"), QStringLiteral(".lua"));
        if (!writeBytes(luaPath, lua))
            return false;
        // Added straight onto the caller's value, unlike bytes, so *out has to be a fresh
        // Generated for each project.
        out->luaBytes += lua.size();
        // Lua opens a file by its raw bytes, so the path is stored in the file system's encoding
        // and not simply as UTF-8.
        luaList += QFile::encodeName(luaPath) + '\n';
        // Ids carry the plain index and paths the padded one: script 7 has id s7 and path
        // scripts/g000/s00007.ys. The tasks below refer to scripts by id, so both places must
        // spell it alike.
        scripts.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("s%1").arg(i)},
                                   {QStringLiteral("path"), scriptPath(i)},
                                   {QStringLiteral("role"), i == 0 ? QStringLiteral("main") : QStringLiteral("module")}});
    }
    QJsonArray subs;
    // Scripts 1 to 8 become sub tasks, fewer in a tiny project. Each lists the total counter that
    // its own script declares and writes, so no two tasks name the same global.
    for (int i = 1; i < std::min(count, 9); ++i) {
        subs.append(QJsonObject{{QStringLiteral("entryScriptId"), QStringLiteral("s%1").arg(i)},
                                {QStringLiteral("writesGlobals"), QJsonArray{QStringLiteral("cam1_s%1_total").arg(i)}}});
    }
    const QJsonObject project{
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("project"), QJsonObject{{QStringLiteral("name"), QStringLiteral("bench")},
                                                {QStringLiteral("displayName"), QStringLiteral("Bench")},
                                                {QStringLiteral("createdAt"), QStringLiteral("2024-01-01")}}},
        {QStringLiteral("scripts"), scripts},
        {QStringLiteral("tasks"), QJsonObject{{QStringLiteral("main"),
                                               QJsonObject{{QStringLiteral("entryScriptId"), QStringLiteral("s0")}}},
                                              {QStringLiteral("subs"), subs}}},
    };
    out->luaList = root + QStringLiteral("/lua/files.txt");
    if (!writeBytes(out->luaList, luaList))
        return false;
    // The project file sits in the root because the registered script paths start from there.
    out->projectPath = root + QStringLiteral("/bench.yslib");
    out->scripts = scripts;
    out->bytes = bytes;
    return writeBytes(out->projectPath, QJsonDocument(project).toJson());
}

// loadfile compiles a file without running it, so the peer does only front-end work. The first
// file that does not compile ends the process with exit code 1; otherwise the printed count lets
// luaLoadAll() check that the whole list was read.
const char *const kLoadAll = R"(local count = 0
for path in io.lines(arg[1]) do
    local chunk, message = loadfile(path)
    if not chunk then
        io.stderr:write(message, "\n")
        os.exit(1)
    end
    count = count + 1
end
print(count)
)";

#ifdef Q_OS_UNIX
// User plus system time since the process began, so callers subtract two readings. With 1 s 500000
// us of user time and 0 s 250000 us of system time the answer is 1.75.
double cpuSeconds(int who)
{
    struct rusage usage;
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
#else
// These names let the callers compile where sys/resource.h is not included; the function below
// ignores its argument.
constexpr int RUSAGE_SELF = 0;
constexpr int RUSAGE_CHILDREN = 1;
double cpuSeconds(int)
{
    // Every difference of two readings is then 0, and ratio() prints a dash for a peer of 0.
    return 0;
}
#endif

// Wall-clock seconds of the step; its processor seconds (all threads) go to *cpu.
double secondsOf(const std::function<void()> &step, double *cpu = nullptr)
{
    // The processor reading is taken outside the timed span on both sides, so its own cost does
    // not enter the wall-clock figure.
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    step();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (cpu)
        *cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    return seconds;
}

// Takes a copy because it sorts. The list must not be empty. With the five runs used here it picks
// index 2, the third smallest; for an even count it would be the upper of the middle two.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One lua5.4 process compiling every file of the list; a negative answer when it cannot run.
double luaLoadAll(const QString &lua, const QString &driver, const QString &list, int expected, double *cpu)
{
    // The system adds a child's time to RUSAGE_CHILDREN only once the child has ended and been
    // waited for, so the second reading has to follow waitForFinished().
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(lua, {driver, list});
    // Covers a program that does not start, one still running after ten minutes and one that
    // reports a file it could not compile.
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return -1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    *cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    // A clean exit is not enough: a shorter list would make the peer look faster than it is.
    if (process.readAllStandardOutput().trimmed().toInt() != expected)
        return -1;
    return seconds;
}

// 0.45 s against 0.9 s gives "0.50x". A peer of zero or below means there is no figure, and the
// column shows a dash.
QString ratio(double ours, double peer)
{
    return peer > 0 ? QString::number(ours / peer, 'f', 2) + QLatin1Char('x') : QStringLiteral("-");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString error;
    if (!KeywordCatalog::instance().loadFunctionLibrary(QStringLiteral(VANTREL_FUNCTION_LIB), &error)) {
        std::fprintf(stderr, "function library: %s\n", qPrintable(error));
        return 1;
    }
    // Without Lua the peer lists stay empty, the seconds columns show -1 and the ratios a dash;
    // our own figures are still measured.
    const QString lua = QStandardPaths::findExecutable(QStringLiteral("lua5.4"));
    if (lua.isEmpty())
        std::fprintf(stderr, "lua5.4 not found (Debian package lua5.4): no peer figures\n");

    QVector<int> scales;
    // toInt() answers 0 for text that is not a number, so such arguments are skipped just like
    // zero and negative ones.
    for (const QString &arg : app.arguments().mid(1)) {
        if (arg.toInt() > 0)
            scales.append(arg.toInt());
    }
    if (scales.isEmpty())
        scales = {1, 4, 16};

    const int machine = QThread::idealThreadCount();
    QThreadPool *pool = QThreadPool::globalInstance();
    constexpr int kRuns = 5;
    std::printf("medians of %d alternated runs; ours with %d threads (the machine) and with 2; the peer is one "
                "lua5.4 process loading the equivalent Lua files\n",
                kRuns, machine);
    // The processor seconds do not depend on how busy the machine is: ours summed over all threads.
    std::printf("%8s %7s %7s %9s %9s %9s %8s %8s %10s %10s %9s %9s %9s\n", "scripts", "ys MB", "lua MB", "ours s",
                "ours2 s", "lua s", "ratio", "ratio2", "us/script", "vs first", "ours cpu", "lua cpu", "cpu ratio");
    // Zero means not set yet. The first scale in the given order becomes the base of the "vs
    // first" column, even when it is not the smallest.
    double firstPerScript = 0;
    for (int scale : scales) {
        const int count = 1000 * scale;
        // Declared inside the loop so that the files of one scale are deleted before the next,
        // larger project is generated.
        QTemporaryDir dir;
        Generated project;
        if (!dir.isValid() || !generate(dir.path(), count, &project)) {
            std::fprintf(stderr, "could not generate the project of %d scripts\n", count);
            return 1;
        }
        const QString driver = dir.path() + QStringLiteral("/loadall.lua");
        if (!writeBytes(driver, kLoadAll))
            return 1;

        int findings = 0;
        std::vector<double> ours;
        std::vector<double> ours2;
        std::vector<double> peer;
        std::vector<double> oursCpu;
        std::vector<double> peerCpu;
        // Each round times all three variants one after the other, so a slow drift in machine load
        // touches them alike instead of falling on one of them.
        for (int run = 0; run < kRuns; ++run) {
            double cpu = 0;
            // The pool is global and the previous round left it at 2 threads, so the size is set
            // again before each measurement.
            pool->setMaxThreadCount(machine);
            ours.push_back(secondsOf([&] { findings = validateProjectFile(project.projectPath).size(); }, &cpu));
            oursCpu.push_back(cpu);
            pool->setMaxThreadCount(2);
            ours2.push_back(secondsOf([&] { validateProjectFile(project.projectPath); }));
            if (!lua.isEmpty()) {
                peer.push_back(luaLoadAll(lua, driver, project.luaList, count, &cpu));
                peerCpu.push_back(cpu);
            }
        }
        pool->setMaxThreadCount(machine);
        const double oursSeconds = median(ours);
        const double ours2Seconds = median(ours2);
        const double peerSeconds = peer.empty() ? -1 : median(peer);
        // 0.8 s for 4000 scripts is 0.0002 s each, printed as 200 us. A value that stays level
        // from scale to scale means the cost grows linearly.
        const double perScript = oursSeconds / count;
        if (firstPerScript <= 0)
            firstPerScript = perScript;
        const double oursCpuSeconds = median(oursCpu);
        const double peerCpuSeconds = peerCpu.empty() ? -1 : median(peerCpu);
        std::printf("%8d %7.1f %7.1f %9.3f %9.3f %9.3f %8s %8s %10.1f %9.2fx %9.3f %9.3f %9s\n", count,
                    project.bytes / 1e6, project.luaBytes / 1e6, oursSeconds, ours2Seconds, peerSeconds,
                    qPrintable(ratio(oursSeconds, peerSeconds)), qPrintable(ratio(ours2Seconds, peerSeconds)),
                    perScript * 1e6, perScript / firstPerScript, oursCpuSeconds, peerCpuSeconds,
                    qPrintable(ratio(oursCpuSeconds, peerCpuSeconds)));
        // Shows the finished row before the long generation of the next scale, also when the
        // output goes to a file or pipe.
        std::fflush(stdout);
        // The generated project is meant to validate without findings. Any number but 0 is
        // reported under the row, yet the run goes on and the exit code stays 0.
        if (findings != 0)
            std::printf("  unexpected: %d findings on the generated project\n", findings);
    }
    // The goals are only printed for the reader; nothing above compares the figures with them.
    std::printf("goals: ratio at most 0.60x, ratio2 under 1.00x, cost per script within 1.30x of the first scale\n");
    return 0;
}
