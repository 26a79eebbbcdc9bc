/*
 * Generates pseudo-random inspection scripts and, piece by piece beside them, Lua text of the same
 * shape, so that two parsers can be timed on comparable input. Text carries both versions, and
 * Writer appends to them from the operand up to nested blocks, taking each choice from one seeded
 * generator. The same size and seed therefore give the same text, and one more or one fewer random
 * draw changes everything after it. The shared generator function wraps the blocks in numbered
 * functions until the wanted size is reached; the public functions return one script, a pair or a
 * list with rising seeds.
 */
#include "scriptcorpus.h"

#include <QRandomGenerator>

#include <iterator>

namespace ScriptCorpus {

namespace {

// Lua names are ASCII only; the last one stands for a Chinese name of the same UTF-8 length.
const char *const kNames[] = {"area", "count", "score", "row", "col", "width", "height", "offset", "angle",
                              "result", "image", "region", "model", "handle", "value", "index", "limit", "面积"};
// Must keep the order and length of kNames: name() draws one index and uses it in both tables.
const char *const kLuaNames[] = {"area", "count", "score", "row", "col", "width", "height", "offset", "angle",
                                 "result", "image", "region", "model", "handle", "value", "index", "limit", "mianji"};
const char *const kCalls[] = {"GrabImage", "Threshold", "AreaCenter", "FindShapeModel", "MeasureCaliper",
                              "ModbusWrite", "PinRead", "FormatNumber", "print", "Sleep"};

// Both texts side by side; every piece is appended to each in its own language.
struct Text
{
    QString ys;
    QByteArray lua;

    // Returning *this lets a piece be appended and returned in one expression, as operand() does.
    Text &operator+=(const Text &other)
    {
        ys += other.ys;
        lua += other.lua;
        return *this;
    }
    // Either part may be empty, for pieces that only one language has, such as the head of a
    // switch.
    Text &add(const QString &script, const QByteArray &luaText)
    {
        ys += script;
        lua += luaText;
        return *this;
    }
    Text &add(const char *both) { return add(QString::fromUtf8(both), QByteArray(both)); }
};

Text same(const QString &text)
{
    return Text{text, text.toUtf8()};
}

// Methods returning Text add no indentation or line end; block() supplies both.
class Writer
{
public:
    explicit Writer(quint32 seed) : m_random(seed) {}

    // Draws a word and a digit from 0 to 7, such as row5. The 18 words give 144 names, so names
    // recur within a script as they do in real code.
    Text name()
    {
        const int which = number(int(std::size(kNames)));
        const QByteArray suffix = QByteArray::number(number(8));
        return Text{QString::fromUtf8(kNames[which]) + QString::fromLatin1(suffix), QByteArray(kLuaNames[which]) + suffix};
    }
    QString call() { return QString::fromLatin1(kCalls[number(int(std::size(kCalls)))]); }
    // Yields 0 to limit - 1, so the limit must be positive.
    int number(int limit) { return int(m_random.bounded(limit)); }

    // Draws 3 and 4 both land in the default, so two operands in five are plain names; integers,
    // decimals and indexed names get one in five each.
    Text operand()
    {
        switch (number(5)) {
        case 0: return same(QString::number(number(1000)));
        case 1: return same(QStringLiteral("%1.%2").arg(number(100)).arg(number(100)));
        case 2: {
            Text text = name();
            return text += same(QStringLiteral("[%1]").arg(number(16)));
        }
        default: return name();
        }
    }

    // Joins one to three operands and puts a quarter of the results in brackets. Operators are
    // mixed without regard to types, so a < b < c can occur: that is valid grammar, which is
    // enough for text that is parsed and not run.
    Text expression()
    {
        static const char *const ops[] = {" + ", " - ", " * ", " / ", " < ", " >= ", " == ", " && "};
        // Same order as ops, since one index picks from both; only the logical operator is spelled
        // differently.
        static const char *const luaOps[] = {" + ", " - ", " * ", " / ", " < ", " >= ", " == ", " and "};
        Text text = operand();
        const int terms = number(3);
        for (int i = 0; i < terms; ++i) {
            const int op = number(int(std::size(ops)));
            text.add(QString::fromLatin1(ops[op]), luaOps[op]);
            text += operand();
        }
        if (number(4) == 0) {
            Text wrapped;
            wrapped.add("(");
            wrapped += text;
            return wrapped.add(")");
        }
        return text;
    }

    Text simpleStatement()
    {
        Text out;
        switch (number(6)) {
        case 0:
            out += name();
            out.add(" = ");
            out += expression();
            return out;
        case 1:
            out += same(call());
            out.add("(");
            out += name();
            out.add(", ");
            out += expression();
            out.add(", \"");
            out += name();
            return out.add("\")");
        // The name is drawn once and kept, because Lua needs it twice: row5++ becomes row5 = row5
        // + 1. A second draw would usually give another variable.
        case 2: {
            const Text variable = name();
            out += variable;
            out.add(QStringLiteral("++"), " = " + variable.lua + " + 1");
            return out;
        }
        case 3:
            out.add(QStringLiteral("int "), "local ");
            out += name();
            out.add(" = ");
            out += expression();
            return out.add(QStringLiteral(";"), ";");
        // The trailing comment runs to the end of the line, so whatever follows this statement
        // must start on a new one; block() adds that line break.
        case 4:
            out += name();
            out.add(" = ");
            out += same(call());
            out.add("(");
            out += name();
            out.add(QStringLiteral(") // "), ") -- ");
            out += name();
            return out.add(" from the camera");
        default:
            out.add("print(\"");
            out += name();
            out.add(QStringLiteral(" = \" + "), " = \" .. ");
            out += name();
            return out.add(")");
        }
    }

    // Appends two to five statements at the given indent. Above depth 3 four draws in ten open a
    // nested construct, which calls this method again one level deeper.
    void block(Text &out, int indent, int depth)
    {
        const Text pad = same(QString(indent, QLatin1Char(' ')));
        const int statements = 2 + number(4);
        for (int i = 0; i < statements; ++i) {
            // At depth 3 the choice is fixed to a simple statement without a draw. This ends the
            // recursion, which could otherwise grow without limit.
            const int choice = depth < 3 ? number(10) : 9;
            switch (choice) {
            case 0:
                out += pad;
                out.add(QStringLiteral("if ("), "if ");
                out += expression();
                out.add(QStringLiteral(") {\n"), " then\n");
                block(out, indent + 4, depth + 1);
                out += pad;
                out.add(QStringLiteral("} else if ("), "elseif ");
                out += expression();
                out.add(QStringLiteral(") {\n"), " then\n");
                block(out, indent + 4, depth + 1);
                out += pad;
                out.add(QStringLiteral("} else {\n"), "else\n");
                block(out, indent + 4, depth + 1);
                out += pad;
                out.add(QStringLiteral("}\n"), "end\n");
                break;
            case 1: {
                // Lua includes the upper bound, so i < 12 turns into "0, 12 - 1". A count of 0
                // gives "0, 0 - 1", which makes no pass in either language.
                const int count = number(64);
                out += pad;
                out.add(QStringLiteral("for (int i = 0; i < %1; i++) {\n").arg(count),
                        "for i = 0, " + QByteArray::number(count) + " - 1 do\n");
                block(out, indent + 4, depth + 1);
                out += pad;
                out.add(QStringLiteral("}\n"), "end\n");
                break;
            }
            case 2:
                out += pad;
                out.add(QStringLiteral("while ("), "while ");
                out += expression();
                out.add(QStringLiteral(") {\n"), " do\n");
                block(out, indent + 4, depth + 1);
                out += pad;
                out.add("    break\n");
                out += pad;
                out.add(QStringLiteral("}\n"), "end\n");
                break;
            case 3: {
                // A switch is an if chain in Lua.
                const Text subject = name();
                // Lua gets this padding too although it has no switch line, so its first if is
                // indented twice; the extra blanks do not change the meaning.
                out += pad;
                out.add(QStringLiteral("switch ("), "");
                out.add(subject.ys, "");
                out.add(QStringLiteral(") {\n"), "");
                for (int c = 0; c < 3; ++c) {
                    out += pad;
                    out.add(QStringLiteral("case %1:\n").arg(c),
                            (c == 0 ? "if " : "elseif ") + subject.lua + " == " + QByteArray::number(c) + " then\n");
                    block(out, indent + 4, depth + 1);
                    // Left out of the Lua text: an if branch needs no break there, and one would
                    // leave the enclosing loop or, outside any loop, be an error.
                    out.add(pad.ys + QStringLiteral("    break\n"), "");
                }
                out += pad;
                out.add(QStringLiteral("default:\n"), "else\n");
                out += pad;
                // Lua allows return only as the last statement of a block, which holds here
                // because the end follows directly.
                out.add("    return 0\n");
                out += pad;
                out.add(QStringLiteral("}\n"), "end\n");
                break;
            }
            default:
                out += pad;
                out += simpleStatement();
                out.add("\n");
                break;
            }
        }
    }

private:
    QRandomGenerator m_random;
};

// withLua decides only whether the Lua text is kept. The writer makes both in any case, so the
// draws, and with them the script, are the same either way.
ScriptPair generate(int approximateBytes, quint32 seed, bool withLua)
{
    Writer writer(seed);
    Text out;
    out.ys.reserve(approximateBytes + 4096);
    if (withLua)
        out.lua.reserve(approximateBytes + 4096);
    // In Lua the two import lines become ordinary calls of the names require_ and include, since
    // that language has no such statements.
    out.add(QStringLiteral("// Inspection station %1\nimport \"common/util.ys\";\n#include \"vision.ys\"\n").arg(seed),
            "-- Inspection station " + QByteArray::number(seed)
                + "\nrequire_(\"common/util.ys\")\ninclude(\"vision.ys\")\n");
    out.add(QStringLiteral("global int cam%1_count = 0\nglobal float cam%1_area\n\n").arg(seed % 100),
            "cam" + QByteArray::number(seed % 100) + "_count = 0\ncam" + QByteArray::number(seed % 100)
                + "_area = nil\n\n");
    int function = 0;
    // Counted in UTF-16 units: close enough for sizing, and cheap on large scripts.
    while (out.ys.size() < approximateBytes) {
        // Functions are added whole, so the result runs past the wanted size by up to one
        // function.
        const Text a = writer.name();
        const Text b = writer.name();
        const Text c = writer.name();
        out.add(QStringLiteral("function step%1(int %2, float %3, %4) {\n").arg(function).arg(a.ys, b.ys, c.ys),
                "function step" + QByteArray::number(function) + "(" + a.lua + ", " + b.lua + ", " + c.lua + ")\n");
        // Numbering starts at 0, so the closing call of step0 names the first function written.
        ++function;
        writer.block(out, 4, 0);
        out.add("    return ");
        out += writer.expression();
        out.add(QStringLiteral("\n}\n\n"), "\nend\n\n");
        // Drops the unwanted Lua text after each function, so it never builds up beside a large
        // script.
        if (!withLua)
            out.lua.clear();
    }
    out.add("step0(1, 2.5, 3)\n");
    return ScriptPair{out.ys, withLua ? out.lua : QByteArray()};
}

} // namespace

QString script(int approximateBytes, quint32 seed)
{
    return generate(approximateBytes, seed, false).script;
}

ScriptPair scriptPair(int approximateBytes, quint32 seed)
{
    return generate(approximateBytes, seed, true);
}

// Gives each script the next seed, so they differ. It stops once the UTF-8 total reaches the
// wanted size: 40,000 bytes in scripts of 16,000 need at most three, and a total of 0 gives an
// empty list.
QStringList corpus(qint64 totalBytes, int scriptBytes, quint32 seed)
{
    QStringList scripts;
    qint64 bytes = 0;
    while (bytes < totalBytes) {
        scripts << script(scriptBytes, seed++);
        bytes += scripts.last().toUtf8().size();
    }
    return scripts;
}

} // namespace ScriptCorpus
