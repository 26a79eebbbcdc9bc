/*
 * Turns tokens, expression nodes and statement trees into short text, loads library text into the
 * shared keyword catalog, and builds deeply nested source. describeProgram goes down through
 * describeStatement and describeBlock, which call each other; these print expressions from their
 * stored text, while describeNode prints the shape of an expression tree. expressionMismatch walks
 * the same statements but compares each collected expression's tree, as JSON, with a new parse of
 * its text. The loaders change process-wide state, so a test sees whatever the last load left
 * behind.
 */
#include "scripttestsupport.h"

#include "script/expressionbuilder.h"
#include "script/syntaxjson.h"

#include <QDir>
#include <QJsonDocument>

namespace ScriptTestSupport {

using namespace ast;

// Writes the text to a temporary folder and has the catalog read it from there. The folder is
// deleted on return, so the path the catalog was given no longer exists afterwards.
bool loadLibraryText(const QByteArray &text, QString *error)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("FunctionLib.ini"));
    // When the write fails the catalog is not touched and error is left unset, so a caller can't
    // count on a message for every false result.
    if (!TestSupport::writeFile(path, text))
        return false;
    return KeywordCatalog::instance().loadFunctionLibrary(path, error);
}

void loadAllKeywords()
{
    // Only the list that lacks import by default is replaced. The control flow and type lists are
    // not mentioned here, so the catalog uses its built-in words for them.
    loadLibraryText("[Highlight]\nother = function, include, import\n");
}

void loadNoKeywords()
{
    // An empty value empties a list, while a key left out would bring back the built-in words.
    // That is why the three keys are written out with nothing after the equals sign.
    loadLibraryText("[ControlFlow]\nkeywords =\n[Highlight]\ntype =\nother =\n");
}

// Kinds are printed as numbers, so a table row changes when the token enumeration is renumbered. A
// token with no text still shows its kind and colon, as in "0:".
QString describeTokens(const QVector<Token> &tokens)
{
    QStringList parts;
    for (const Token &token : tokens)
        parts << QStringLiteral("%1:%2").arg(token.kind).arg(token.text.toString());
    return parts.join(QLatin1Char(' '));
}

// Recurses into child nodes and puts brackets round each operator, so precedence and grouping can
// be read from the text. A missing child shows as "_", which keeps the other operands in their
// places.
QString describeNode(const ExprNode *node)
{
    if (!node)
        return QStringLiteral("_");
    switch (ExprKind(node->kind)) {
    case ExprKind::Literal:
        return node->value().toString();
    case ExprKind::Identifier:
        return node->name().toString();
    case ExprKind::Unary:
        return QStringLiteral("(%1 %2)").arg(node->op.toString(), describeNode(node->operand.get()));
    case ExprKind::Infix:
        // Passing the three texts to one arg call fills the place markers in a single pass. With
        // chained calls, a "%1" inside an operand's text could be taken for a marker.
        return QStringLiteral("(%1 %2 %3)").arg(node->op.toString(), describeNode(node->left.get()), describeNode(node->right().get()));
    case ExprKind::Call: {
        // An empty callee is shown as '' so that the first argument can't be mistaken for the
        // function name: "(call '' a)" against "(call a)".
        QStringList parts{QStringLiteral("call"), node->callee().isEmpty() ? QStringLiteral("''") : node->callee().toString()};
        for (const auto &arg : node->args())
            parts << describeNode(arg.get());
        return QLatin1Char('(') + parts.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    case ExprKind::Index:
        return QStringLiteral("(index %1 %2)").arg(describeNode(node->base.get()), describeNode(node->index().get()));
    // Object and member are plain texts here, not child nodes, so there is nothing to recurse
    // into.
    case ExprKind::Member:
        return QStringLiteral("(member %1 %2)").arg(node->object().toString(), node->member().toString());
    case ExprKind::IncDec:
        // The operator and its position are joined: ++x gives "(++pre x)" and x-- gives "(--post
        // x)".
        return QStringLiteral("(%1%2 %3)")
            .arg(node->isIncrement ? QStringLiteral("++") : QStringLiteral("--"),
                 node->isPrefix ? QStringLiteral("pre") : QStringLiteral("post"), describeNode(node->target.get()));
    // Raw leaves the switch and shares the return below with any kind value that has no case.
    case ExprKind::Raw:
        break;
    }
    return QStringLiteral("raw[%1]").arg(node->text().toString());
}

// Keeps a missing block ("null") apart from an empty one ("{}").
QString describeBlock(const Block *block)
{
    if (!block)
        return QStringLiteral("null");
    QStringList parts;
    for (const auto &statement : block->statements)
        parts << describeStatement(statement.get());
    return QLatin1Char('{') + parts.join(QLatin1String("; ")) + QLatin1Char('}');
}

// Tries the statement types one after another by dynamic_cast, so a new statement type needs its
// own branch here. Until it has one, it prints as "?".
QString describeStatement(const Stmt *statement)
{
    if (!statement)
        return QStringLiteral("null");
    if (auto *s = dynamic_cast<const IncludeStmt *>(statement))
        return QStringLiteral("Include(%1)").arg(s->path);
    if (auto *s = dynamic_cast<const ImportStmt *>(statement))
        return QStringLiteral("Import(%1)").arg(s->path);
    if (auto *s = dynamic_cast<const FunctionDeclStmt *>(statement)) {
        QStringList params;
        // value(i) yields an empty text when there are fewer types than names, where at(i) would
        // be out of range. Such a parameter prints as a blank followed by its name.
        for (int i = 0; i < s->paramNames.size(); ++i)
            params << s->paramTypes.value(i) + QLatin1Char(' ') + s->paramNames.at(i);
        return QStringLiteral("fn %1(%2)%3").arg(s->name, params.join(QLatin1String(", ")), describeBlock(s->body.get()));
    }
    if (auto *s = dynamic_cast<const ReturnStmt *>(statement))
        return s->hasValue ? QStringLiteral("Return(%1)").arg(s->value.text.toString()) : QStringLiteral("Return");
    if (auto *s = dynamic_cast<const VarDeclStmt *>(statement)) {
        // Static is tested first, so a declaration with both flags set prints only "static".
        QString text = s->isStatic ? QStringLiteral("static ") : s->isGlobal ? QStringLiteral("global ") : QString();
        text += s->typeName + QLatin1Char(' ') + s->name;
        // The brackets depend on the flag, not on the size text, so an array without a size still
        // shows as "a[]".
        if (s->isArray)
            text += QLatin1Char('[') + s->arraySize.text.toString() + QLatin1Char(']');
        if (s->hasInitializer)
            text += QLatin1String(" = ") + s->initializer.text.toString();
        return QStringLiteral("VarDecl(%1)").arg(text);
    }
    if (auto *s = dynamic_cast<const AssignStmt *>(statement))
        return QStringLiteral("Assign(%1 = %2)").arg(s->target, s->value.text.toString());
    if (auto *s = dynamic_cast<const IncDecStmt *>(statement)) {
        const QString op = s->isIncrement ? QStringLiteral("++") : QStringLiteral("--");
        return QStringLiteral("IncDec(%1)").arg(s->isPrefix ? op + s->name : s->name + op);
    }
    if (auto *s = dynamic_cast<const ExprStmt *>(statement))
        return QStringLiteral("Expr(%1)").arg(s->expression.text.toString());
    // Clauses follow in source order, as in "If(a){Break}elif(b){}else{}". An absent else adds
    // nothing, while an empty one adds "else{}".
    if (auto *s = dynamic_cast<const IfStmt *>(statement)) {
        QString text = QStringLiteral("If(%1)%2").arg(s->condition.text.toString(), describeBlock(s->thenBlock.get()));
        for (const ElseIfClause &clause : s->elseIfs)
            text += QStringLiteral("elif(%1)%2").arg(clause.condition.text.toString(), describeBlock(clause.block.get()));
        if (s->elseBlock)
            text += QLatin1String("else") + describeBlock(s->elseBlock.get());
        return text;
    }
    // Init and update are statements and go through this function again; a missing one prints
    // "null", so an endless loop reads "For(null; ; null){}".
    if (auto *s = dynamic_cast<const ForStmt *>(statement))
        return QStringLiteral("For(%1; %2; %3)%4")
            .arg(describeStatement(s->init.get()), s->condition.text.toString(), describeStatement(s->update.get()),
                 describeBlock(s->body.get()));
    if (auto *s = dynamic_cast<const WhileStmt *>(statement))
        return QStringLiteral("While(%1)%2").arg(s->condition.text.toString(), describeBlock(s->body.get()));
    if (auto *s = dynamic_cast<const SwitchStmt *>(statement)) {
        QStringList labels;
        for (const SwitchCase &label : s->cases) {
            // The plus binds tighter than the conditional, so the label's value is added to "case
            // " only and "default" stays bare.
            const QString head = label.isDefault ? QStringLiteral("default") : QStringLiteral("case ") + label.value.text.toString();
            labels << head + QLatin1Char(':') + describeBlock(label.body.get());
        }
        return QStringLiteral("Switch(%1){%2}").arg(s->subject.text.toString(), labels.join(QLatin1Char(' ')));
    }
    if (dynamic_cast<const BreakStmt *>(statement))
        return QStringLiteral("Break");
    if (dynamic_cast<const ContinueStmt *>(statement))
        return QStringLiteral("Continue");
    return QStringLiteral("?");
}

// Functions come first and top-level statements after the bar, so their order relative to each
// other in the source is not visible. Without functions there is no bar; with functions alone the
// text ends in " | ".
QString describeProgram(const Program &program)
{
    QStringList functions;
    for (const auto &function : program.functions)
        functions << describeStatement(function.get());
    QStringList statements;
    for (const auto &statement : program.statements)
        statements << describeStatement(statement.get());
    if (functions.isEmpty())
        return statements.join(QLatin1String("; "));
    return functions.join(QLatin1String("; ")) + QLatin1String(" | ") + statements.join(QLatin1String("; "));
}

namespace {

// Gives two JSON trees a form that can be compared as text. QJsonObject keeps its keys sorted, so
// the order in which they were inserted makes no difference. Null is handled first because
// toObject would turn it into an empty object.
QString compact(const QJsonValue &value)
{
    if (value.isNull())
        return QStringLiteral("null");
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// Compares the tree stored with an expression to the tree its text gives when parsed alone. An
// empty result means they agree; a difference always yields text, since the brackets are there
// even for an empty expression.
QString expressionMismatch(const Expression &expression)
{
    const QString kept = compact(exprNodeToJson(expression.root.get()));
    // The temporary text and the tree parsed from it both live until the end of this statement, by
    // which time the JSON text is complete.
    const QString alone = compact(exprNodeToJson(parseExpressionText(expression.text.toString()).get()));
    if (kept == alone)
        return QString();
    return QStringLiteral("[%1]: %2 != %3").arg(expression.text.toString(), kept, alone);
}

// Declared ahead because blocks hold statements and statements hold blocks, so the two functions
// call each other.
QString statementMismatch(const Stmt *statement);

// A null block counts as agreement, which lets callers pass optional blocks such as a missing else
// unchecked.
QString blockMismatch(const Block *block)
{
    if (!block)
        return QString();
    for (const auto &statement : block->statements) {
        const QString mismatch = statementMismatch(statement.get());
        if (!mismatch.isEmpty())
            return mismatch;
    }
    return QString();
}

// First collects the expressions, nested statements and blocks of one statement, then checks them
// in that order and stops at the first difference. Statement types without a branch collect
// nothing and pass. The lists hold borrowed pointers, valid while the tree lives.
QString statementMismatch(const Stmt *statement)
{
    QVector<const Expression *> expressions;
    QVector<const Block *> blocks;
    QVector<const Stmt *> statements;
    if (auto *function = dynamic_cast<const FunctionDeclStmt *>(statement)) {
        blocks << function->body.get();
    } else if (auto *returned = dynamic_cast<const ReturnStmt *>(statement)) {
        expressions << &returned->value;
    } else if (auto *declaration = dynamic_cast<const VarDeclStmt *>(statement)) {
        // Both are compared whether or not the declaration is an array or has an initializer.
        expressions << &declaration->arraySize << &declaration->initializer;
    } else if (auto *assignment = dynamic_cast<const AssignStmt *>(statement)) {
        expressions << &assignment->value;
    } else if (auto *expressionStatement = dynamic_cast<const ExprStmt *>(statement)) {
        expressions << &expressionStatement->expression;
    } else if (auto *branch = dynamic_cast<const IfStmt *>(statement)) {
        expressions << &branch->condition;
        // The then and else blocks are queued ahead of the else-if blocks, so with several
        // differences the one reported need not be the first in the source.
        blocks << branch->thenBlock.get() << branch->elseBlock.get();
        for (const ElseIfClause &clause : branch->elseIfs) {
            expressions << &clause.condition;
            blocks << clause.block.get();
        }
    } else if (auto *forLoop = dynamic_cast<const ForStmt *>(statement)) {
        expressions << &forLoop->condition;
        statements << forLoop->init.get() << forLoop->update.get();
        blocks << forLoop->body.get();
    } else if (auto *whileLoop = dynamic_cast<const WhileStmt *>(statement)) {
        expressions << &whileLoop->condition;
        blocks << whileLoop->body.get();
    } else if (auto *switchStatement = dynamic_cast<const SwitchStmt *>(statement)) {
        expressions << &switchStatement->subject;
        for (const SwitchCase &label : switchStatement->cases) {
            // A default label's value is compared too, just like that of a case.
            expressions << &label.value;
            blocks << label.body.get();
        }
    }
    for (const Expression *expression : expressions) {
        const QString mismatch = expressionMismatch(*expression);
        if (!mismatch.isEmpty())
            return mismatch;
    }
    for (const Stmt *nested : statements) {
        const QString mismatch = nested ? statementMismatch(nested) : QString();
        if (!mismatch.isEmpty())
            return mismatch;
    }
    for (const Block *block : blocks) {
        const QString mismatch = blockMismatch(block);
        if (!mismatch.isEmpty())
            return mismatch;
    }
    return QString();
}

} // namespace

// Overloads the helper of the same name that takes a single expression. Functions are searched
// before top-level statements.
QString expressionMismatch(const Program &program)
{
    for (const auto &function : program.functions) {
        const QString mismatch = statementMismatch(function.get());
        if (!mismatch.isEmpty())
            return mismatch;
    }
    for (const auto &statement : program.statements) {
        const QString mismatch = statementMismatch(statement.get());
        if (!mismatch.isEmpty())
            return mismatch;
    }
    return QString();
}

QString nestedIfs(int depth)
{
    QString text;
    text.reserve(depth * 12 + 8);
    for (int i = 0; i < depth; ++i)
        text += QLatin1String("if (a) {\n");
    text += QLatin1String("x = 1\n");
    for (int i = 0; i < depth; ++i)
        text += QLatin1String("}\n");
    return text;
}

// Depth 2 gives "((a))" and depth 0 just "a".
QString nestedParentheses(int depth)
{
    return QString(depth, QLatin1Char('(')) + QLatin1Char('a') + QString(depth, QLatin1Char(')'));
}

} // namespace ScriptTestSupport
