/*
 * Fills the catalog from the text of one library file, which holds two kinds of content side by
 * side. After old contents are cleared and the file is read, one pass takes the "key = value" word
 * lists under their bracketed headers, and a second takes the comma-separated function lines that
 * start with a number. The lookup structures are rebuilt last, when both passes are through.
 */
#include "script/keywordcatalog.h"

#include "fs/textfiles.h"

#include <QDebug>

namespace {

// Looks at the very first character only, so the loops here trim a line before they ask.
bool isCommentLine(const QString &line)
{
    return line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("//"));
}

// Accepts ASCII digits only: empty text, a sign, an inner blank or a digit of another script makes
// it no number.
bool isUnsignedNumber(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// The match is exact, so a lower-case letter or one with a blank beside it counts as None.
int parameterKind(const QString &letter)
{
    if (letter == QLatin1String("C"))
        return int(ParameterKind::C);
    if (letter == QLatin1String("O"))
        return int(ParameterKind::O);
    if (letter == QLatin1String("S"))
        return int(ParameterKind::S);
    if (letter == QLatin1String("I"))
        return int(ParameterKind::I);
    return int(ParameterKind::None);
}

// A field such as mode#S#fast#slow gives the name mode, kind S and the options fast and slow. A
// field without "#" is just a name and keeps the kind None.
FunctionParameter parameterFromField(const QString &field)
{
    const QStringList items = field.split(QLatin1Char('#'));
    FunctionParameter parameter;
    parameter.name = items.value(0);
    if (items.size() >= 2) {
        parameter.kind = parameterKind(items.at(1));
        if (parameter.kind == int(ParameterKind::S))
            parameter.options = items.mid(2);
    }
    return parameter;
}

} // namespace

bool KeywordCatalog::loadFunctionLibrary(const QString &path, QString *errorOut)
{
    m_libraryPath = path;
    m_functionRecords.clear();
    m_functionLines.clear();
    m_functionNames.clear();
    m_functionIds.clear();
    m_functionSignatures.clear();
    m_functionIndex.clear();
    resetKeywordLists();

    // Asked of the opened file: a pipe or device there, even one swapped in after a look at the
    // name, would block the start-up or never end.
    const Result<QString> read = Fs::readRegularTextFile(path);
    const QString text = read.valueOr(QString());
    const QString readError = read.error();
    // Empty text alone is no failure: an empty file gives one empty line, which both passes skip,
    // and the load succeeds.
    if (text.isEmpty() && !readError.isEmpty()) {
        if (errorOut)
            *errorOut = readError;
        qDebug().noquote() << QString::fromUtf8("无法打开函数库文件:") << path << readError;
        return false;
    }

    const QStringList lines = text.split(QLatin1Char('\n'));
    parseCategorySections(lines);
    for (const QString &rawLine : lines) {
        // Trimming also removes the carriage return that splitting at the line feed leaves behind.
        const QString line = rawLine.trimmed();
        if (isFunctionLine(line))
            parseFunctionLine(line);
    }

    rebuildKeywordSets();
    rebuildKeywordKinds();
    return true;
}

QStringList KeywordCatalog::splitListValue(const QString &value)
{
    QStringList items;
    for (const QString &item : value.split(QLatin1Char(','))) {
        const QString trimmed = item.trimmed();
        if (!trimmed.isEmpty())
            items << trimmed;
    }
    return items;
}

// A header stays in force until the next one. Function lines pass through here too; even one with
// "=" in its description does no harm, as its key, starting with the number, matches no list.
void KeywordCatalog::parseCategorySections(const QStringList &lines)
{
    QString section;
    for (const QString &rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || isCommentLine(line))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            applyListEntry(section, line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
}

void KeywordCatalog::applyListEntry(const QString &section, const QString &key, const QString &value)
{
    auto is = [](const QString &text, const char *expected) {
        return text.compare(QLatin1String(expected), Qt::CaseInsensitive) == 0;
    };
    QStringList *list = nullptr;
    if (is(section, "ControlFlow") && is(key, "keywords"))
        list = &m_controlFlowKeywords;
    else if (is(section, "Completion") && is(key, "snippet_only"))
        list = &m_snippetOnlyWords;
    else if (is(section, "Highlight") && is(key, "type"))
        list = &m_typeKeywords;
    else if (is(section, "Highlight") && is(key, "other"))
        list = &m_otherKeywords;
    else if (is(section, "Highlight") && is(key, "library"))
        list = &m_libraryNames;
    else if (is(section, "Plugin") && is(key, "functions"))
        list = &m_pluginFunctions;
    // A repeated key replaces the earlier list instead of adding to it, and a value without words
    // leaves the list empty.
    if (list)
        *list = splitListValue(value);
}

bool KeywordCatalog::isFunctionLine(const QString &line)
{
    if (line.isEmpty() || isCommentLine(line) || line.startsWith(QLatin1Char('[')))
        return false;
    const QStringList fields = line.split(QLatin1Char(','));
    // Number, name and parameter count are the least a function line has; parseFunctionLine()
    // relies on this when it reads fields 0 to 2 unchecked.
    return fields.size() >= 3 && isUnsignedNumber(fields.at(0).trimmed());
}

FunctionRecord KeywordCatalog::functionRecordFromLine(const QString &line)
{
    const QStringList fields = line.split(QLatin1Char(','));
    FunctionRecord record;
    record.id = fields.value(0).toUInt();
    record.name = fields.value(1);
    record.paramCount = fields.value(2).toUInt();
    record.description = fields.last();
    // Three leading fields and the description are no parameters: 12,Wait,1,ms#I,Pause has 5
    // fields, so at most 5 - 4 = 1 parameter fits. The signed 64-bit comparison keeps a short
    // line's negative result from turning into a huge unsigned one.
    if (record.paramCount >= 1 && qint64(record.paramCount) <= qint64(fields.size()) - 4) {
        for (int i = 3; i < int(record.paramCount) + 3; ++i)
            record.params << parameterFromField(fields.at(i));
    }
    return record;
}

void KeywordCatalog::parseFunctionLine(const QString &line)
{
    const QStringList fields = line.split(QLatin1Char(','));
    const QString name = fields.at(1).trimmed();
    m_functionLines << line;
    m_functionNames << name;
    m_functionIds << fields.at(0).trimmed();
    m_functionRecords << functionRecordFromLine(line);

    // With a count of 0 the signature stays the bare name.
    QString signature = name;
    const int count = fields.at(2).trimmed().toInt();
    for (int i = 0; i < count; ++i) {
        if (i == 0)
            signature += QLatin1String("( ");
        // The last field is the description, never a parameter.
        if (i + 3 >= fields.size() - 1) {
            qDebug().noquote() << QString::fromUtf8("函数列表出现错误，访问：") << name
                               << QString::fromUtf8("函数的时候参数数量错误");
            return;
        }
        const QString &field = fields.at(i + 3);
        // Without "#" indexOf() gives -1, and left(-1) is the whole field.
        signature += field.left(field.indexOf(QLatin1Char('#'))).trimmed() + QLatin1String(" , ");
        if (i == count - 1) {
            // Drops the last comma and the blank after it, so the line above ends up as "Wait( ms
            // );" with two blanks.
            signature.chop(2);
            signature += QLatin1String(" );");
        }
    }
    m_functionSignatures << signature;
    // Keyed in lower case for lookups regardless of case; of two functions with the same name the
    // later line wins.
    m_functionIndex.insert(name.toLower(), m_functionNames.size() - 1);
}
