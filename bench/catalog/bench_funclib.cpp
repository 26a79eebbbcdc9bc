// Loads generated function libraries of 25,000, 100,000 and 400,000 function lines in this process
// (the peer: loading is linear) and runs `vantrel-tool funclib` on the same files, which loads and
// prints the whole catalog as JSON. Prints both times and their ratio per size: a ratio that stays
// flat while the size grows fourfold shows that the output grows linearly too.
#include "script/keywordcatalog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

bool writeLibrary(const QString &path, int lines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray text = "[Highlight]\nother = function, include, import\n";
    for (int i = 0; i < lines; ++i) {
        const QByteArray n = QByteArray::number(i);
        text += n + ",func" + n + ",2,a#S#x#y,b#C,Description of function " + n + "\n";
    }
    return file.write(text) == text.size() && file.flush();
}

double loadSeconds(const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    KeywordCatalog::instance().loadFunctionLibrary(path);
    return clock.nsecsElapsed() / 1e9;
}

// Seconds of one tool run, or a negative value when it failed.
double toolSeconds(const QString &path, qint64 *outputBytes)
{
    QProcess tool;
    QElapsedTimer clock;
    clock.start();
    tool.start(QStringLiteral(VANTREL_TOOL_PATH), {QStringLiteral("funclib"), path});
    // The process object drains the pipe while it waits, so a large document cannot stall the tool.
    tool.waitForFinished(-1);
    const double seconds = clock.nsecsElapsed() / 1e9;
    *outputBytes = tool.readAllStandardOutput().size();
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0 ? seconds : -1.0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    std::printf("%10s %10s %10s %12s %8s\n", "lines", "load s", "tool s", "output MB", "tool/load");
    double firstRatio = 0.0;
    double lastRatio = 0.0;
    for (const int lines : {25000, 100000, 400000}) {
        const QString path = folder.filePath(QStringLiteral("FunctionLib_%1.ini").arg(lines));
        if (!writeLibrary(path, lines)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        const double load = loadSeconds(path);
        qint64 bytes = 0;
        const double tool = toolSeconds(path, &bytes);
        if (tool < 0) {
            std::fprintf(stderr, "vantrel-tool funclib failed on %d lines\n", lines);
            return 1;
        }
        const double ratio = tool / load;
        if (firstRatio == 0.0)
            firstRatio = ratio;
        lastRatio = ratio;
        std::printf("%10d %10.3f %10.3f %12.1f %8.2f\n", lines, load, tool, bytes / 1e6, ratio);
    }
    std::printf("ratio growth over 16x the lines: %.2f (about 1 when the output is linear like the load)\n",
                lastRatio / firstRatio);
    return 0;
}
