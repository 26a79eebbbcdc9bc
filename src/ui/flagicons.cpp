#include "ui/flagicons.h"

#include "ui/pngicon.h"

// Nothing else in the program references this library's resources, so they are registered by hand
// (at file scope: the macro declares the registration function where it stands).
static void registerFlagResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(launcherwindow);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace FlagIcons {

const char kEnglish[] = "EN";
const char kChinese[] = "CH";

namespace {

QStringList filesOf(const QString &flag)
{
    const QString base = QStringLiteral(":/") + flag;
    return {base + QStringLiteral(".png"), base + QStringLiteral("@2x.png"), base + QStringLiteral("@3x.png")};
}

} // namespace

QIcon icon(const QString &flag)
{
    registerFlagResources();
    return PngIcon::fromFiles(filesOf(flag));
}

QStringList files()
{
    registerFlagResources();
    return filesOf(QLatin1String(kEnglish)) + filesOf(QLatin1String(kChinese));
}

} // namespace FlagIcons
