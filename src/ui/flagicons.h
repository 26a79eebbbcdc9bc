#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

// The flags of the locale button, compiled into this library. Each is drawn at 1, 2 and 3 times its
// pixels; the icon picks the one the screen's scale needs.
namespace FlagIcons {

// kEnglish or kChinese.
QIcon icon(const QString &flag);
// The files of every flag, for a start that decodes them ahead of the window (PngIcon::preload).
QStringList files();

extern const char kEnglish[];
extern const char kChinese[];

} // namespace FlagIcons
