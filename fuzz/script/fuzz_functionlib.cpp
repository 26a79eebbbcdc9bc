// Feeds arbitrary text to the function library reader, then lexes with whatever keywords it left.
#include "script/keywordcatalog.h"
#include "script/lexer.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The reader reports malformed lines on the debug output; here that is only noise.
    static const bool quiet = (qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {}), true);
    Q_UNUSED(quiet)
    static QTemporaryDir folder;
    static const QString path = folder.filePath(QStringLiteral("FunctionLib.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    KeywordCatalog &catalog = KeywordCatalog::instance();
    catalog.loadFunctionLibrary(path);
    for (const QString &line : catalog.functionLines())
        KeywordCatalog::functionRecordFromLine(line);

    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (KeywordCatalog::isFunctionLine(line.trimmed()))
            KeywordCatalog::functionRecordFromLine(line.trimmed());
        KeywordCatalog::splitListValue(line);
    }
    ast::Lexer(QStringLiteral("if (a) { int b = 1 } else while import function")).tokenize();
    return 0;
}
