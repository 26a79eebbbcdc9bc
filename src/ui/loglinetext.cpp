/*
 * Translates the message part of a stamped log line for display: the stamp and the trailing line
 * breaks are set aside, the rest goes through one shared TemplateText, and the pieces are joined
 * again.
 */
#include "ui/loglinetext.h"

#include "env/templatetext.h"

#include <QCoreApplication>

#include <iterator>

namespace {

// The stamp, "yyyy-MM-dd HH:mm:ss ", before every message.
const int kStampLength = 20;

const char *const kTemplates[] = {
    QT_TRANSLATE_NOOP("LauncherLog", "已读取在线 manifest：%1"),
    QT_TRANSLATE_NOOP("LauncherLog", "已读取 U 盘 manifest：%1（file_sha256=%2）"),
    QT_TRANSLATE_NOOP("LauncherLog", "已读取 U 盘 manifest：%1（文件 SHA256 计算失败：%2）"),
    QT_TRANSLATE_NOOP("LauncherLog", "U 盘 manifest 无法读取，尝试在线更新：%1 (%2)"),
    QT_TRANSLATE_NOOP("LauncherLog", "U 盘 manifest 被拒绝，尝试下一个来源：%1 (%2)"),
    QT_TRANSLATE_NOOP("LauncherLog", "修复模式下更新检查命中节流窗口（%1 秒），跳过重复请求。"),
};

const TemplateText &logLines()
{
    static const TemplateText text("LauncherLog", QVector<const char *>(std::begin(kTemplates), std::end(kTemplates)));
    return text;
}

} // namespace

namespace LogLineText {

QString translated(const QString &line)
{
    // With 20 characters or fewer there is no message behind the stamp.
    if (line.size() <= kStampLength)
        return line;
    QString message = line.mid(kStampLength);
    QString end;
    // The breaks come off so that the bare message is looked up. Prepending keeps their order: for
    // "\r\n" the '\n' is taken first, then '\r' goes before it.
    while (message.endsWith(QLatin1Char('\n')) || message.endsWith(QLatin1Char('\r'))) {
        end.prepend(message.at(message.size() - 1));
        message.chop(1);
    }
    const QString shown = logLines().translated(message);
    return shown == message ? line : line.left(kStampLength) + shown + end;
}

QStringList templates()
{
    return logLines().templates();
}

} // namespace LogLineText
