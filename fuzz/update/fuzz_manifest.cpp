// Feeds arbitrary text to the manifest readers: the signed text, the target and signed version of
// every component record, the package location rule and the freshness of the publication date.
#include "update/trust/manifestfreshness.h"
#include "update/trust/manifestsignature.h"
#include "update/trust/updatemanifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

// Qt 5.15 leaks the first of two objects given under the same key while parsing; not ours to mend.
// Qt is built without frame pointers, so only the slow unwinder sees that parser in the stack.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:QJsonDocument::fromJson\n";
}

extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    canonicalManifestText(text);

    const QJsonObject manifest = QJsonDocument::fromJson(text.toUtf8()).object();
    UpdateManifestState state;
    state.source = QStringLiteral("https://updates.example.com/Vantrelr/Update/manifest.json");
    state.sourceDir = QStringLiteral("https://updates.example.com/Vantrelr/Update/");
    for (const char *component : {"runtime", "launcher", "editor", "pythonTools"}) {
        const QJsonObject record = manifest.value(QLatin1String(component)).toObject();
        targetVersionOf(record);
        unsignedVersionConflict(record);
        const QString location = manifestString(record, QStringLiteral("setupUrl"));
        resolvePackageLocation(state, location);
        packageFileName(location);
    }
    const QString publishedAt = manifestString(manifest, QStringLiteral("publishedAt"));
    const QDateTime now(QDate(2027, 1, 3), QTime(12, 0), Qt::UTC);
    ManifestFreshness(publishedAt, 30).staleReason(text, now);
    ManifestFreshness(QStringLiteral("2024-05-01T10:00:00+08:00"), 0).staleReason(publishedAt, now);
    state.sourceDir.clear();
    for (const QJsonValue &project : manifest.value(QStringLiteral("projects")).toArray())
        resolvePackageLocation(state, manifestString(project.toObject(), QStringLiteral("zipUrl")));
    return 0;
}
