/*
 * Recovers the template behind a finished finding text so that the text can be shown in the
 * interface's language. The table of templates and the translation context feed a single
 * TemplateText object, created on first use and shared by both functions of the namespace. A
 * finding worded differently from its entry in the table finds no template and is shown
 * untranslated, so the wording here and at the place that makes the finding must change together.
 */
#include "project/findingtext.h"

#include "env/templatetext.h"

#include <QCoreApplication>

#include <iterator>

namespace {

// Must equal the context literal in the table's entries. QT_TRANSLATE_NOOP leaves just the text in
// the program; its context argument serves the tool that collects texts for translation, so the
// lookup at run time depends on this constant instead.
const char kContext[] = "ProjectValidator";

// Every finding text the validator and the script analysis make, as written there.
const char *const kTemplates[] = {
    QT_TRANSLATE_NOOP("ProjectValidator", "缺少 path"),
    QT_TRANSLATE_NOOP("ProjectValidator", "path 疑似绝对路径；请使用相对 yslib 目录的路径"),
    QT_TRANSLATE_NOOP("ProjectValidator", "引用的文件不存在：%1"),
    QT_TRANSLATE_NOOP("ProjectValidator", "登记的脚本不是普通文件：%1"),
    QT_TRANSLATE_NOOP("ProjectValidator", "缺少 entryScriptId"),
    QT_TRANSLATE_NOOP("ProjectValidator", "entryScriptId '%1' 未在 scripts[] 中登记"),
    QT_TRANSLATE_NOOP("ProjectValidator", "writesGlobals 项 '%1' 不符合 {camId}_{metric} 命名"),
    QT_TRANSLATE_NOOP("ProjectValidator", "磁盘上的脚本未登记到 scripts[]：%1"),
    QT_TRANSLATE_NOOP("ProjectValidator", "不支持 aggregate 字段 (T9:A)；请使用 main 任务脚本"),
    QT_TRANSLATE_NOOP("ProjectValidator", "global 变量 '%1' 不符合 {camId}_{metric} 命名"),
    QT_TRANSLATE_NOOP("ProjectValidator", "缺少 schemaVersion"),
    QT_TRANSLATE_NOOP("ProjectValidator", "不支持的 schemaVersion；期望值为 1"),
    QT_TRANSLATE_NOOP("ProjectValidator", "缺少 project 对象"),
    QT_TRANSLATE_NOOP("ProjectValidator", "缺少 project.name"),
    QT_TRANSLATE_NOOP("ProjectValidator", "缺少 project.displayName"),
    QT_TRANSLATE_NOOP("ProjectValidator", "缺少 project.createdAt"),
    QT_TRANSLATE_NOOP("ProjectValidator", "缺少 script id"),
    QT_TRANSLATE_NOOP("ProjectValidator", "缺少 script path"),
    QT_TRANSLATE_NOOP("ProjectValidator", "缺少 script role"),
    QT_TRANSLATE_NOOP("ProjectValidator", "script role 必须为 main、sub 或 module"),
    QT_TRANSLATE_NOOP("ProjectValidator", "缺少 tasks 对象"),
    QT_TRANSLATE_NOOP("ProjectValidator", "缺少 tasks.main"),
    QT_TRANSLATE_NOOP("ProjectValidator", "缺少 camera id"),
    QT_TRANSLATE_NOOP("ProjectValidator", "缺少 camera driver"),
    QT_TRANSLATE_NOOP("ProjectValidator", "scripts[] 至少包含一项"),
    QT_TRANSLATE_NOOP("ProjectValidator", "无法读取 yslib：%1"),
    QT_TRANSLATE_NOOP("ProjectValidator", "无效的 yslib 路径：%1"),
    QT_TRANSLATE_NOOP("ProjectValidator", "JSON 无效：%1"),
    QT_TRANSLATE_NOOP("ProjectValidator", "检测到 import 循环依赖"),
    QT_TRANSLATE_NOOP("ProjectValidator", "跨脚本 global '%1' 重复定义：%2"),
    QT_TRANSLATE_NOOP("ProjectValidator", "while 语句不完整，应为 while(条件) { ... }"),
    QT_TRANSLATE_NOOP("ProjectValidator", "switch 语句不完整，应为 switch(表达式) { ... }"),
    QT_TRANSLATE_NOOP("ProjectValidator", "case/default 分支不完整，应为 case 值: 或 default:"),
    QT_TRANSLATE_NOOP("ProjectValidator", "if 语句不完整，应为 if(条件) { ... }"),
    QT_TRANSLATE_NOOP("ProjectValidator", "for 语句不完整，应为 for(初始化; 条件; 更新) { ... }"),
    QT_TRANSLATE_NOOP("ProjectValidator", "此处缺少分号 ';'"),
    QT_TRANSLATE_NOOP("ProjectValidator", "缺少匹配的 '}'"),
    QT_TRANSLATE_NOOP("ProjectValidator", "缺少 '{' 或函数体/代码块"),
    QT_TRANSLATE_NOOP("ProjectValidator", "#include 语法错误"),
    QT_TRANSLATE_NOOP("ProjectValidator", "import 语法错误，应为 import \"相对路径.ys\";"),
    QT_TRANSLATE_NOOP("ProjectValidator", "无法识别的字符"),
    QT_TRANSLATE_NOOP("ProjectValidator", "字符串字面量未闭合"),
};

const TemplateText &findings()
{
    // A function-local static is built once, on the first call, even when several threads arrive
    // together. The vector holds pointers, not copies; they stay valid because string literals
    // last as long as the program.
    static const TemplateText text(kContext, QVector<const char *>(std::begin(kTemplates), std::end(kTemplates)));
    return text;
}

} // namespace

namespace FindingText {

// The message arrives with its values already filled in. For example "引用的文件不存在：a.ys" comes from
// the template that ends in %1, so looking it up directly as a source text would find nothing.
QString translated(const QString &message)
{
    return findings().translated(message);
}

// Answered by the same object that translates, so the list cannot drift from what translated()
// works with.
QStringList templates()
{
    return findings().templates();
}

} // namespace FindingText
