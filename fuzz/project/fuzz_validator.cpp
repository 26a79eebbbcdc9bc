// Feeds arbitrary project-file text to the validator over one small fixed project folder.
#include "project/projectvalidator.h"
#include "script/keywordcatalog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// Scripts named by the seeds, a camera file and a model file; made once per process, together with
// the keyword catalog the launcher loads before any precheck.
const QString &projectFilePath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        KeywordCatalog::instance().loadFunctionLibrary(QStringLiteral(VANTREL_FUNCTION_LIB));
        const QString root = dir.path();
        writeFile(root + "/scripts/main.ys", "import \"inspect.ys\";\nglobal int cam1_count = 0\n");
        writeFile(root + "/scripts/inspect.ys", "import \"main.ys\";\nglobal int cam1_count = 1\nglobal float n\n");
        writeFile(root + "/scripts/lib/util.ys", "function f(a) { return a }\n");
        writeFile(root + "/cameras/cam1.json", "{}");
        writeFile(root + "/models/runner.bin", "MZ");
        return root + "/fuzz.yslib";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    validateProjectJson(text, projectFilePath());
    return 0;
}
