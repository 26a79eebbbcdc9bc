// Feeds arbitrary write and delete requests, one per line, to a store living in this thread:
// "name=kind" writes the line number with that kind code, "-name" deletes.
#include "params/sourceparameter.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz_parameterwrite";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ensureApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    SourceParameter store(false);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.startsWith(QLatin1Char('-'))) {
            emit store.ParaDeleteSigDate(line.mid(1));
            continue;
        }
        const int equals = line.lastIndexOf(QLatin1Char('='));
        const int kind = equals < 0 ? 1 : line.mid(equals + 1).toInt();
        emit store.ParaWriteSigDate(equals < 0 ? line : line.left(equals), YsDate(QVariant(i), kind));
    }
    QCoreApplication::sendPostedEvents(&store, QEvent::MetaCall);
    return 0;
}
