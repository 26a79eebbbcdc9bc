// Our own share of the launcher's start-up: installation layout, settings database, translator and
// the controller's project choice. Qt's own start-up (application object, platform plug-in, first
// paint) is not measured. Usage: bench_startup [iterations]

#include "env/apppaths.h"
#include "env/localemanager.h"
#include "env/settingsdatabase.h"
#include "launcher/launcherservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Times four start-up stages of the launcher back to back and prints their spread for a first and
// a later start. runOnce fills one sample by reading and restarting a single clock after each
// stage, and main collects these samples in two lists, which report reduces to percentiles. Each
// pass of the loop deletes the data and projects folders, then runs twice, so the second run meets
// what the first one left. The environment must be redirected before anything asks for a path.
struct Sample
{
    double layout = 0;
    double database = 0;
    double translator = 0;
    double controller = 0;
    double total() const { return layout + database + translator + controller; }
};

// Restarting the clock on each read makes the stages follow one another, so no stage counts time
// already given to an earlier one.
double elapsedMs(QElapsedTimer &clock)
{
    const double ms = clock.nsecsElapsed() / 1.0e6;
    clock.restart();
    return ms;
}

Sample runOnce()
{
    Sample sample;
    QElapsedTimer clock;
    clock.start();
    AppPaths::ensureLayout();
    sample.layout = elapsedMs(clock);
    static_cast<void>(SettingsDatabase::instance().open());
    sample.database = elapsedMs(clock);
    LocaleManager::instance().applySavedLocale(QStringLiteral("en"));
    sample.translator = elapsedMs(clock);
    LauncherService service;
    service.initialize();
    // This stage covers the constructor as well as initialize(); the service's destructor runs on
    // return, after the last reading.
    sample.controller = elapsedMs(clock);
    return sample;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // Nearest rank, rounded half up: with 50 values, 0.5 gives 0.5 * 49 + 0.5 = 25 and 0.9 gives
    // 44.6, cut to 44. The list must not be empty, because size() - 1 would wrap around.
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

void report(const char *name, const std::vector<Sample> &samples)
{
    auto column = [&](double (*pick)(const Sample &)) {
        std::vector<double> values;
        for (const Sample &s : samples)
            values.push_back(pick(s));
        return values;
    };
    // Totals are ranked by themselves, so the four stage medians printed beside them need not add
    // up to the total's median.
    const auto total = column([](const Sample &s) { return s.total(); });
    std::printf("%-6s median %7.3f ms  p90 %7.3f ms  max %7.3f ms  | layout %.3f  database %.3f  translator %.3f"
                "  controller %.3f (medians, ms)\n",
                name, percentile(total, 0.5), percentile(total, 0.9), percentile(total, 1.0),
                percentile(column([](const Sample &s) { return s.layout; }), 0.5),
                percentile(column([](const Sample &s) { return s.database; }), 0.5),
                percentile(column([](const Sample &s) { return s.translator; }), 0.5),
                percentile(column([](const Sample &s) { return s.controller; }), 0.5));
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    // Set before the application object exists, so that lookups following HOME or XDG_DATA_HOME
    // land in the temporary folder, which is removed on exit.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vantrelr"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vantrel"));
    // Text that is not a number, zero or a negative count becomes one run, which keeps the sample
    // lists from being empty.
    const int iterations = argc > 1 ? std::max(1, atoi(argv[1])) : 50;

    // An installation around the benchmark: USER beside it, plug-ins and the English catalogue.
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString user = QDir::cleanPath(appDir + QStringLiteral("/../USER"));
    // Everything in the USER folder beside the program's own folder is lost at each start.
    QDir(user).removeRecursively();
    QDir().mkpath(user);
    QDir().mkpath(appDir + QStringLiteral("/plugins"));
    QDir().mkpath(appDir + QStringLiteral("/translations"));
    // QFile::copy does not overwrite, so a catalogue left by an earlier run has to go first.
    QFile::remove(appDir + QStringLiteral("/translations/vantrel_en.qm"));
    if (!QFile::copy(QStringLiteral(VANTREL_BUILT_CATALOGUE), appDir + QStringLiteral("/translations/vantrel_en.qm")))
        std::fprintf(stderr, "warning: no English catalogue at %s\n", VANTREL_BUILT_CATALOGUE);

    std::vector<Sample> cold;
    std::vector<Sample> warm;
    for (int i = 0; i < iterations; ++i) {
        // First start on this machine: no data folder, no database, demo not yet seeded.
        QDir(AppPaths::dataDir()).removeRecursively();
        QDir(user + QStringLiteral("/projects")).removeRecursively();
        cold.push_back(runOnce());
        warm.push_back(runOnce());
    }
    std::printf("start-up work of our own, %d runs each (goal: under 20 ms)\n", iterations);
    report("first", cold);
    report("later", warm);
    return 0;
}
