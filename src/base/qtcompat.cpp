#include "base/qtcompat.h"

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QStringDecoder>
#else
#include <QTextCodec>
#endif

namespace QtCompat {

void applyQt6WindowDefaults()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#ifdef Q_OS_WIN
    // Only where both take the factor from the display setting: on X11 Qt 5 would derive it from
    // the screen's physical size (1.04 under Xvfb), Qt 6 from the logical DPI.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
#endif
    // Everywhere: wherever a scale applies (QT_SCALE_FACTOR on X11 too), icons take their
    // larger drawings instead of a 1x bitmap blown up.
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QCoreApplication::setAttribute(Qt::AA_DisableWindowContextHelpButton);
#endif
}

QString qtTranslationsPath()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#else
    return QLibraryInfo::location(QLibraryInfo::TranslationsPath);
#endif
}

bool decodeGbk(const QByteArray &bytes, QString *text)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 reaches GBK through ICU; a decoder made per call keeps this reentrant.
    QStringDecoder gbk("GBK");
    if (!gbk.isValid())
        return false;
    *text = gbk.decode(bytes);
#else
    QTextCodec *gbk = QTextCodec::codecForName("GBK");
    if (!gbk)
        return false;
    *text = gbk->toUnicode(bytes);
#endif
    return true;
}

} // namespace QtCompat
