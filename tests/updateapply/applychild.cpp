// Runs one project apply from an offline package and stops at a chosen step of the folder swap, so
// that the test can kill it there. Arguments: manifest path, project file, step index (-1: none).
// Every step is announced on stdout as "step <index> <name>"; at the chosen one it prints "paused"
// and waits to be killed. The end of a run that was not stopped is "result ok|failed <message>".

#include "env/apppaths.h"
#include "launcher/updatetasklink.h"
#include "update/tasks/projectapply.h"
#include "update/tasks/updatestephook.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

int g_stopAt = -1;
int g_steps = 0;

void onStep(const char *name)
{
    const int index = g_steps++;
    std::printf("step %d %s\n", index, name);
    std::fflush(stdout);
    if (index != g_stopAt)
        return;
    std::printf("paused\n");
    std::fflush(stdout);
    for (;;) {
#ifdef Q_OS_WIN
        Sleep(INFINITE);
#else
        ::pause();
#endif
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: applychild <manifest.json> <project.yslib> <step>\n");
        return 2;
    }
    AppPaths::ensureLayout();

    QFile manifestFile(args.at(1));
    if (!manifestFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args.at(1)));
        return 2;
    }
    UpdateManifestState state;
    state.manifestText = QString::fromUtf8(manifestFile.readAll());
    state.source = QFileInfo(args.at(1)).absoluteFilePath();
    state.sourceDir = QFileInfo(args.at(1)).absolutePath();
    state.fromUsb = true;
    state.projectRecord = QJsonDocument::fromJson(state.manifestText.toUtf8())
                              .object()
                              .value(QStringLiteral("projects"))
                              .toArray()
                              .first()
                              .toObject();

    g_stopAt = args.at(3).toInt();
    setUpdateStepHook(&onStep);
    const ApplyResult result = ProjectApply::applyProjectUpdate(AppPaths::installation(), state, args.at(2),
                                                                CancelToken(), UpdateTaskLink::logSink());
    std::printf("result %s %s\n", result.success() ? "ok" : "failed", qPrintable(result.message));
    std::fflush(stdout);
    return result.success() ? 0 : 1;
}
