#pragma once

#include <QByteArray>
#include <QString>

// The few places where Qt 5.15 and Qt 6 need different calls for the same behaviour. Everything else
// is written in the form both accept; a new difference gets a function here, not a version check
// at its call site.
namespace QtCompat {

// Gives a Qt 5 application the window defaults that Qt 6 has built in: on Windows high-DPI
// scaling by the display's exact factor (150 % stays 1.5), high-DPI pixmaps everywhere, and
// dialogs without a context-help button. Call before the application object is made; nothing on Qt 6.
void applyQt6WindowDefaults();

// The folder of the Qt installation's own translations.
QString qtTranslationsPath();

// Decodes text in the Windows Chinese code page (GBK), which older tools on the sites wrote.
// False when this Qt build has no GBK codec; `text` is then left alone.
bool decodeGbk(const QByteArray &bytes, QString *text);

} // namespace QtCompat
