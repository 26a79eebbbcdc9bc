/*
 * Decides whether a text may serve as a parameter name. Two tests must both pass: the text has the
 * shape of an ASCII identifier, and it is not in a fixed set of C++ words. The pattern and the set
 * are each built on first use and then shared by later calls. Nothing is trimmed or converted, so
 * the name is judged exactly as given.
 */
#include "params/parameternames.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace {

// Scripts of the suite hand parameter names to generated C++ code, so its keywords are taken.
const QSet<QString> &reservedWords()
{
    // The lambda runs once, even if several threads arrive together, because C++ guards the
    // initialisation of local statics. Afterwards the set is only read.
    static const QSet<QString> words = [] {
        // Matching is case-sensitive and on whole words: "class" is refused while "Class" and
        // "class_" pass. Alternative operator spellings such as "xor_eq" are listed too, but
        // context-dependent words such as "final" and "override" are not, so those are accepted.
        // Adding a word here makes validation refuse names that passed before.
        const QStringList list = {
            QStringLiteral("alignas"), QStringLiteral("alignof"), QStringLiteral("and"),
            QStringLiteral("and_eq"), QStringLiteral("asm"), QStringLiteral("atomic_cancel"),
            QStringLiteral("atomic_commit"), QStringLiteral("atomic_noexcept"), QStringLiteral("auto"),
            QStringLiteral("bitand"), QStringLiteral("bitor"), QStringLiteral("bool"),
            QStringLiteral("break"), QStringLiteral("case"), QStringLiteral("catch"),
            QStringLiteral("char"), QStringLiteral("char8_t"), QStringLiteral("char16_t"),
            QStringLiteral("char32_t"), QStringLiteral("class"), QStringLiteral("compl"),
            QStringLiteral("concept"), QStringLiteral("const"), QStringLiteral("consteval"),
            QStringLiteral("constexpr"), QStringLiteral("constinit"), QStringLiteral("const_cast"),
            QStringLiteral("continue"), QStringLiteral("co_await"), QStringLiteral("co_return"),
            QStringLiteral("co_yield"), QStringLiteral("decltype"), QStringLiteral("default"),
            QStringLiteral("delete"), QStringLiteral("do"), QStringLiteral("double"),
            QStringLiteral("dynamic_cast"), QStringLiteral("else"), QStringLiteral("enum"),
            QStringLiteral("explicit"), QStringLiteral("export"), QStringLiteral("extern"),
            QStringLiteral("false"), QStringLiteral("float"), QStringLiteral("for"),
            QStringLiteral("friend"), QStringLiteral("goto"), QStringLiteral("if"),
            QStringLiteral("inline"), QStringLiteral("int"), QStringLiteral("long"),
            QStringLiteral("mutable"), QStringLiteral("namespace"), QStringLiteral("new"),
            QStringLiteral("noexcept"), QStringLiteral("not"), QStringLiteral("not_eq"),
            QStringLiteral("nullptr"), QStringLiteral("operator"), QStringLiteral("or"),
            QStringLiteral("or_eq"), QStringLiteral("private"), QStringLiteral("protected"),
            QStringLiteral("public"), QStringLiteral("reflexpr"), QStringLiteral("register"),
            QStringLiteral("reinterpret_cast"), QStringLiteral("requires"), QStringLiteral("return"),
            QStringLiteral("short"), QStringLiteral("signed"), QStringLiteral("sizeof"),
            QStringLiteral("static"), QStringLiteral("static_assert"), QStringLiteral("static_cast"),
            QStringLiteral("struct"), QStringLiteral("switch"), QStringLiteral("synchronized"),
            QStringLiteral("template"), QStringLiteral("this"), QStringLiteral("thread_local"),
            QStringLiteral("throw"), QStringLiteral("true"), QStringLiteral("try"),
            QStringLiteral("typedef"), QStringLiteral("typeid"), QStringLiteral("typename"),
            QStringLiteral("union"), QStringLiteral("unsigned"), QStringLiteral("using"),
            QStringLiteral("virtual"), QStringLiteral("void"), QStringLiteral("volatile"),
            QStringLiteral("wchar_t"), QStringLiteral("while"), QStringLiteral("xor"),
            QStringLiteral("xor_eq"),
        };
        return QSet<QString>(list.begin(), list.end());
    }();
    return words;
}

} // namespace

// Empty text fails because the pattern demands a first character. "roi_4" passes, while "4roi" and
// "roi[4]" fail, so a caller must split off an index in brackets before asking.
bool isValidParameterName(const QString &name)
{
    // Anchored on the whole text: a plain "$" would also let a name end in a line break.
    static const QRegularExpression identifier(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z_][a-zA-Z0-9_]*")));
    // The shape is tested first, so text that is no identifier skips the set lookup. "int" matches
    // the pattern but is found in the set, giving false.
    return identifier.match(name).hasMatch() && !reservedWords().contains(name);
}
