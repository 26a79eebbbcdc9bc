#include "scriptcorpus.h"

#include "script/keywordcatalog.h"
#include "script/lexer.h"
#include "script/parser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

// Throughput of the script front end over generated scripts: the lexer alone, and tokenize + parse,
// at 1x, 4x and 16x the corpus size, then single scripts of growing size.
namespace {

struct Figures
{
    double lexSeconds = 0;
    double parseSeconds = 0;
    qint64 tokens = 0;
};

qint64 utf8Bytes(const QStringList &scripts)
{
    qint64 bytes = 0;
    for (const QString &script : scripts)
        bytes += script.toUtf8().size();
    return bytes;
}

// The best of a few runs, so a stray scheduling hiccup does not decide the figure.
Figures measure(const QStringList &scripts, int runs)
{
    Figures best;
    best.lexSeconds = best.parseSeconds = 1e300;
    for (int run = 0; run < runs; ++run) {
        Figures figures;
        QElapsedTimer timer;
        timer.start();
        for (const QString &script : scripts) {
            const QVector<ast::Token> tokens = ast::Lexer(script).tokenize();
            figures.tokens += tokens.size();
        }
        figures.lexSeconds = timer.nsecsElapsed() / 1e9;

        timer.restart();
        for (const QString &script : scripts) {
            QString error;
            auto program = ast::Parser(ast::Lexer(script).tokenize(&error)).parseProgram(&error);
            if (!program) {
                std::fprintf(stderr, "generated script failed to parse: %s\n", qPrintable(error));
                std::exit(1);
            }
        }
        figures.parseSeconds = timer.nsecsElapsed() / 1e9;
        best.lexSeconds = std::min(best.lexSeconds, figures.lexSeconds);
        best.parseSeconds = std::min(best.parseSeconds, figures.parseSeconds);
        best.tokens = figures.tokens;
    }
    return best;
}

void report(const char *label, qint64 bytes, const Figures &figures)
{
    const double megabytes = bytes / 1e6;
    std::printf("%-22s %9.1f MB %10lld tokens   lex %7.1f MB/s (%6.3f s)   lex+parse %6.1f MB/s (%6.3f s)\n", label,
                megabytes, static_cast<long long>(figures.tokens), megabytes / figures.lexSeconds, figures.lexSeconds,
                megabytes / figures.parseSeconds, figures.parseSeconds);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The first argument, if any, sets the 1x size in megabytes.
    const qint64 baseBytes = qint64((args.size() > 1 ? args.at(1).toDouble() : 10.0) * 1000 * 1000);

    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("FunctionLib.ini"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("[Highlight]\nother = function, include, import\n") < 0)
            return 1;
        file.close();
        KeywordCatalog::instance().loadFunctionLibrary(path);
    }

    std::printf("corpus of 16 KB scripts\n");
    for (int scale : {1, 4, 16}) {
        const QStringList scripts = ScriptCorpus::corpus(baseBytes * scale, 16 * 1000, 1);
        const QByteArray label = QByteArray::number(scale) + "x (" + QByteArray::number(scripts.size()) + " scripts)";
        report(label.constData(), utf8Bytes(scripts), measure(scripts, 3));
    }

    std::printf("single scripts\n");
    for (int scale : {1, 4, 16}) {
        const QStringList scripts{ScriptCorpus::script(int(baseBytes / 10 * scale), 7)};
        const QByteArray label = QByteArray::number(scale) + "x one script";
        report(label.constData(), utf8Bytes(scripts), measure(scripts, 3));
    }
    return 0;
}
