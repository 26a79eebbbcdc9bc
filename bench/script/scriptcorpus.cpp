#include "scriptcorpus.h"

#include <QRandomGenerator>

namespace ScriptCorpus {

namespace {

const char *const kNames[] = {"area", "count", "score", "row", "col", "width", "height", "offset", "angle",
                              "result", "image", "region", "model", "handle", "value", "index", "limit", "面积"};
const char *const kCalls[] = {"GrabImage", "Threshold", "AreaCenter", "FindShapeModel", "MeasureCaliper",
                              "ModbusWrite", "PinRead", "FormatNumber", "print", "Sleep"};

class Writer
{
public:
    explicit Writer(quint32 seed) : m_random(seed) {}

    QString name() { return QString::fromUtf8(kNames[m_random.bounded(int(std::size(kNames)))]) + QString::number(m_random.bounded(8)); }
    QString call() { return QString::fromLatin1(kCalls[m_random.bounded(int(std::size(kCalls)))]); }
    int number(int limit) { return int(m_random.bounded(limit)); }

    QString operand()
    {
        switch (number(5)) {
        case 0: return QString::number(number(1000));
        case 1: return QStringLiteral("%1.%2").arg(number(100)).arg(number(100));
        case 2: return name() + QStringLiteral("[%1]").arg(number(16));
        default: return name();
        }
    }

    QString expression()
    {
        static const char *const ops[] = {" + ", " - ", " * ", " / ", " < ", " >= ", " == ", " && "};
        QString text = operand();
        const int terms = number(3);
        for (int i = 0; i < terms; ++i)
            text += QLatin1String(ops[number(int(std::size(ops)))]) + operand();
        return number(4) == 0 ? QStringLiteral("(%1)").arg(text) : text;
    }

    QString simpleStatement()
    {
        switch (number(6)) {
        case 0: return QStringLiteral("%1 = %2").arg(name(), expression());
        case 1: return QStringLiteral("%1(%2, %3, \"%4\")").arg(call(), name(), expression(), name());
        case 2: return name() + QStringLiteral("++");
        case 3: return QStringLiteral("int %1 = %2;").arg(name(), expression());
        case 4: return QStringLiteral("%1 = %2(%3) // %4 from the camera").arg(name(), call(), name(), name());
        default: return QStringLiteral("print(\"%1 = \" + %2)").arg(name(), name());
        }
    }

    void block(QString &out, int indent, int depth)
    {
        const QString pad(indent, QLatin1Char(' '));
        const int statements = 2 + number(4);
        for (int i = 0; i < statements; ++i) {
            const int choice = depth < 3 ? number(10) : 9;
            switch (choice) {
            case 0:
                out += pad + QStringLiteral("if (%1) {\n").arg(expression());
                block(out, indent + 4, depth + 1);
                out += pad + QStringLiteral("} else if (%1) {\n").arg(expression());
                block(out, indent + 4, depth + 1);
                out += pad + QStringLiteral("} else {\n");
                block(out, indent + 4, depth + 1);
                out += pad + QStringLiteral("}\n");
                break;
            case 1:
                out += pad + QStringLiteral("for (int i = 0; i < %1; i++) {\n").arg(number(64));
                block(out, indent + 4, depth + 1);
                out += pad + QStringLiteral("}\n");
                break;
            case 2:
                out += pad + QStringLiteral("while (%1) {\n").arg(expression());
                block(out, indent + 4, depth + 1);
                out += pad + QStringLiteral("    break\n") + pad + QStringLiteral("}\n");
                break;
            case 3:
                out += pad + QStringLiteral("switch (%1) {\n").arg(name());
                for (int c = 0; c < 3; ++c) {
                    out += pad + QStringLiteral("case %1:\n").arg(c);
                    block(out, indent + 4, depth + 1);
                    out += pad + QStringLiteral("    break\n");
                }
                out += pad + QStringLiteral("default:\n") + pad + QStringLiteral("    return 0\n") + pad + QStringLiteral("}\n");
                break;
            default:
                out += pad + simpleStatement() + QLatin1Char('\n');
                break;
            }
        }
    }

private:
    QRandomGenerator m_random;
};

} // namespace

QString script(int approximateBytes, quint32 seed)
{
    Writer writer(seed);
    QString out;
    out.reserve(approximateBytes + 4096);
    out += QStringLiteral("// Inspection station %1\nimport \"common/util.ys\";\n#include \"vision.ys\"\n").arg(seed);
    out += QStringLiteral("global int cam%1_count = 0\nglobal float cam%1_area\n\n").arg(seed % 100);
    int function = 0;
    // Counted in UTF-16 units: close enough for sizing, and cheap on large scripts.
    while (out.size() < approximateBytes) {
        out += QStringLiteral("function step%1(int %2, float %3, %4) {\n").arg(function++).arg(writer.name(), writer.name(), writer.name());
        writer.block(out, 4, 0);
        out += QStringLiteral("    return %1\n}\n\n").arg(writer.expression());
    }
    out += QStringLiteral("step0(1, 2.5, 3)\n");
    return out;
}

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
