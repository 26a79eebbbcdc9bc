/*
 * Holds one constant table that ties each component's key and untranslated texts to the manifest
 * state member with its record. The helpers translate those texts at every call, so a translator
 * installed after the table is built still takes effect.
 */
#include "update/tasks/updatecomponents.h"

#include <QCoreApplication>

const std::array<UpdateComponent, 4> &updateComponents()
{
    // QT_TRANSLATE_NOOP marks a string for extraction and yields it unchanged. Its context must
    // match the one the helpers pass to translate(), or the lookup falls back to the source text.
    static const std::array<UpdateComponent, 4> components = {{
        {"runtime", QT_TRANSLATE_NOOP("LauncherService", "Runtime"), QT_TRANSLATE_NOOP("LauncherService", "Runtime：%1"),
         QT_TRANSLATE_NOOP("LauncherService", "Runtime -> %1"), &UpdateManifestState::runtime},
        {"launcher", QT_TRANSLATE_NOOP("LauncherService", "Launcher"), QT_TRANSLATE_NOOP("LauncherService", "Launcher：%1"),
         QT_TRANSLATE_NOOP("LauncherService", "Launcher -> %1"), &UpdateManifestState::launcher},
        {"editor", QT_TRANSLATE_NOOP("LauncherService", "Editor"), QT_TRANSLATE_NOOP("LauncherService", "Editor：%1"),
         QT_TRANSLATE_NOOP("LauncherService", "Editor -> %1"), &UpdateManifestState::editor},
        {"pythonTools", QT_TRANSLATE_NOOP("LauncherService", "Python 工具"),
         QT_TRANSLATE_NOOP("LauncherService", "Python 工具：%1"), QT_TRANSLATE_NOOP("LauncherService", "Python 工具 -> %1"),
         &UpdateManifestState::pythonTools},
    }};
    return components;
}

QString componentDisplayName(const UpdateComponent &component)
{
    return QCoreApplication::translate("LauncherService", component.displayName);
}

QString componentDetailLine(const UpdateComponent &component, const QString &detail)
{
    // The value goes in after the lookup, because the translation is keyed by the text with its
    // %1.
    return QCoreApplication::translate("LauncherService", component.detailLine).arg(detail);
}

QString componentOfferLine(const UpdateComponent &component, const QString &version)
{
    return QCoreApplication::translate("LauncherService", component.offerLine).arg(version);
}
