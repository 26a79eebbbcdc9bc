// Validates generated projects of 1,000, 4,000 and 16,000 registered scripts (about 10 kB each,
// importing their neighbours and declaring globals) and prints the time per project and per script.
#include "project/projectrules.h"
#include "project/projectvalidator.h"
#include "script/keywordcatalog.h"
#include "script/scriptanalysis.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QVector>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int ScriptsPerFolder = 100;

QString scriptPath(int index)
{
    return QStringLiteral("scripts/g%1/s%2.ys")
        .arg(index / ScriptsPerFolder, 3, 10, QLatin1Char('0'))
        .arg(index, 5, 10, QLatin1Char('0'));
}

// Path of `target` as written in an import inside script `from`.
QString importPath(int from, int target)
{
    if (from / ScriptsPerFolder == target / ScriptsPerFolder)
        return QStringLiteral("s%1.ys").arg(target, 5, 10, QLatin1Char('0'));
    return QStringLiteral("../g%1/s%2.ys")
        .arg(target / ScriptsPerFolder, 3, 10, QLatin1Char('0'))
        .arg(target, 5, 10, QLatin1Char('0'));
}

QByteArray scriptText(int index, int count)
{
    QByteArray text;
    text.reserve(11 * 1024);
    text += "// generated inspection script " + QByteArray::number(index) + "\n";
    for (int step = 1; step <= 2; ++step) {
        if (index + step < count)
            text += "import \"" + importPath(index, index + step).toUtf8() + "\";\n";
    }
    const QByteArray tag = "s" + QByteArray::number(index);
    text += "global int cam1_" + tag + "_total = 0\n";
    text += "global float cam2_" + tag + "_mean = 0.0\n";
    text += "global string cam3_" + tag + "_label = \"part\"\n";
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

struct Generated
{
    QString projectPath;
    QJsonArray scripts;
    qint64 bytes = 0;
};

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool generate(const QString &root, int count, Generated *out)
{
    QJsonArray scripts;
    qint64 bytes = 0;
    for (int i = 0; i < count; ++i) {
        const QByteArray text = scriptText(i, count);
        if (!writeBytes(root + QLatin1Char('/') + scriptPath(i), text))
            return false;
        bytes += text.size();
        scripts.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("s%1").arg(i)},
                                   {QStringLiteral("path"), scriptPath(i)},
                                   {QStringLiteral("role"), i == 0 ? QStringLiteral("main") : QStringLiteral("module")}});
    }
    QJsonArray subs;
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
    out->projectPath = root + QStringLiteral("/bench.yslib");
    out->scripts = scripts;
    out->bytes = bytes;
    return writeBytes(out->projectPath, QJsonDocument(project).toJson());
}

template <typename Step>
double bestSeconds(int runs, Step step)
{
    double best = 1e9;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        step();
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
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
    // The last columns time parts alone for comparison: the stray-script walk with the global-name scan,
    // and each of the front end's two analyses.
    std::printf("%8s %9s %10s %10s %14s %8s %10s %12s\n", "scripts", "MB", "total s", "us/script",
                "step per-script", "rules s", "cycles s", "duplicates s");
    double previousPerScript = 0;
    // Scales may be given on the command line (bench_validator 1 4); the default is 1, 4 and 16.
    QVector<int> scales;
    for (const QString &arg : app.arguments().mid(1)) {
        if (arg.toInt() > 0)
            scales.append(arg.toInt());
    }
    if (scales.isEmpty())
        scales = {1, 4, 16};
    for (int scale : scales) {
        const int count = 1000 * scale;
        QTemporaryDir dir;
        Generated project;
        if (!dir.isValid() || !generate(dir.path(), count, &project)) {
            std::fprintf(stderr, "could not generate the project of %d scripts\n", count);
            return 1;
        }
        int findings = 0;
        const double total = bestSeconds(3, [&] { findings = validateProjectFile(project.projectPath).size(); });
        const QString folder = QFileInfo(project.projectPath).absolutePath();
        QSet<QString> registered;
        for (const QJsonValue &script : project.scripts)
            registered.insert(script.toObject().value(QStringLiteral("path")).toString());
        const double rules = bestSeconds(3, [&] {
            ValidationIssues issues;
            checkUnregisteredScripts(issues, folder, registered);
            checkGlobalNaming(issues, folder, project.scripts);
        });
        const double cycles = bestSeconds(3, [&] { ast::checkImportCycles(project.projectPath, project.scripts); });
        const double duplicates =
            bestSeconds(3, [&] { ast::checkDuplicateGlobals(project.projectPath, project.scripts); });
        const double perScript = total / count;
        const QString ratio = previousPerScript > 0 ? QString::number(perScript / previousPerScript, 'f', 2) + "x"
                                                    : QStringLiteral("-");
        std::printf("%8d %9.1f %10.3f %10.1f %14s %8.3f %10.3f %12.3f\n", count, project.bytes / 1e6, total,
                    perScript * 1e6, qPrintable(ratio), rules, cycles, duplicates);
        if (findings != 0)
            std::printf("  unexpected: %d findings on the generated project\n", findings);
        previousPerScript = perScript;
    }
    return 0;
}
