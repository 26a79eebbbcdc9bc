/*
 * Turns tokens, syntax trees and findings into Qt JSON values by walking them recursively and
 * read-only. A program or block hands its statements to statementToJson, which tries the simple
 * kinds and then the control-flow kinds; those come back through blockToJson for nested bodies and
 * through expressionToJson for conditions and values. Statements are tagged with "type",
 * expression nodes with "kind". Missing statements, blocks and expression nodes become JSON null,
 * so their keys stay present. Text from the tree is copied into strings, so the JSON may outlive
 * the arena that holds the nodes.
 */
#include "script/syntaxjson.h"

#include <QStringList>

namespace ast {

namespace {

// Indexed by the number of ExprKind, so the order must match that enum: 4 gives "Call". A new kind
// needs an entry here, a higher bound in exprNodeToJson and a case in its switch.
const char *const kExprKindNames[] = {"Literal", "Identifier", "Unary", "Infix", "Call",
                                      "Index", "Member", "IncDec", "Raw"};

// Starts the object of a statement with the three keys they all share; callers add the fields of
// their kind. QJsonObject keeps its keys sorted, so the order of the inserts does not show in the
// output.
QJsonObject positioned(const char *type, int line, int column)
{
    QJsonObject object;
    object.insert(QStringLiteral("type"), QLatin1String(type));
    object.insert(QStringLiteral("line"), line);
    object.insert(QStringLiteral("column"), column);
    return object;
}

// A template because a program keeps its statements in a std::vector and a block in a NodeList; it
// needs only iteration and elements with get(). A null element becomes a JSON null, so array
// positions still match the list.
template <typename List>
QJsonArray statementsToJson(const List &statements)
{
    QJsonArray array;
    for (const auto &statement : statements)
        array.append(statementToJson(statement.get()));
    return array;
}

// Covers the statements that are not control flow, with function declarations among them although
// they carry a body. The statement types derive directly from Stmt, so at most one cast succeeds
// and the order of the tests does not affect the result.
QJsonObject simpleStatementToJson(const Stmt &statement, bool *handled)
{
    *handled = true;
    if (auto *s = dynamic_cast<const IncludeStmt *>(&statement)) {
        QJsonObject object = positioned("Include", s->line, s->column);
        object.insert(QStringLiteral("path"), s->path);
        return object;
    }
    if (auto *s = dynamic_cast<const ImportStmt *>(&statement)) {
        QJsonObject object = positioned("Import", s->line, s->column);
        object.insert(QStringLiteral("path"), s->path);
        return object;
    }
    if (auto *s = dynamic_cast<const FunctionDeclStmt *>(&statement)) {
        QJsonObject object = positioned("FunctionDecl", s->line, s->column);
        object.insert(QStringLiteral("name"), s->name);
        object.insert(QStringLiteral("paramTypes"), QJsonArray::fromStringList(s->paramTypes));
        object.insert(QStringLiteral("paramNames"), QJsonArray::fromStringList(s->paramNames));
        // Leads back through blockToJson to statementToJson for the statements of the body.
        object.insert(QStringLiteral("body"), blockToJson(s->body.get()));
        return object;
    }
    if (auto *s = dynamic_cast<const ReturnStmt *>(&statement)) {
        QJsonObject object = positioned("Return", s->line, s->column);
        object.insert(QStringLiteral("hasValue"), s->hasValue);
        object.insert(QStringLiteral("value"), expressionToJson(s->value));
        return object;
    }
    if (auto *s = dynamic_cast<const VarDeclStmt *>(&statement)) {
        QJsonObject object = positioned("VarDecl", s->line, s->column);
        object.insert(QStringLiteral("typeName"), s->typeName);
        object.insert(QStringLiteral("isStatic"), s->isStatic);
        object.insert(QStringLiteral("isGlobal"), s->isGlobal);
        object.insert(QStringLiteral("name"), s->name);
        // Size and initializer are always objects, never null; isArray and hasInitializer tell
        // whether they mean anything. An array with an empty size text has isArray true and a null
        // root under arraySize.
        object.insert(QStringLiteral("arraySize"), expressionToJson(s->arraySize));
        object.insert(QStringLiteral("isArray"), s->isArray);
        object.insert(QStringLiteral("hasInitializer"), s->hasInitializer);
        object.insert(QStringLiteral("initializer"), expressionToJson(s->initializer));
        return object;
    }
    if (auto *s = dynamic_cast<const AssignStmt *>(&statement)) {
        QJsonObject object = positioned("Assign", s->line, s->column);
        object.insert(QStringLiteral("target"), s->target);
        object.insert(QStringLiteral("value"), expressionToJson(s->value));
        return object;
    }
    if (auto *s = dynamic_cast<const IncDecStmt *>(&statement)) {
        QJsonObject object = positioned("IncDec", s->line, s->column);
        // The statement form names its variable by a plain string, while the IncDec expression
        // node holds a whole child node under "target".
        object.insert(QStringLiteral("name"), s->name);
        object.insert(QStringLiteral("isIncrement"), s->isIncrement);
        object.insert(QStringLiteral("isPrefix"), s->isPrefix);
        return object;
    }
    if (auto *s = dynamic_cast<const ExprStmt *>(&statement)) {
        QJsonObject object = positioned("Expr", s->line, s->column);
        object.insert(QStringLiteral("expression"), expressionToJson(s->expression));
        return object;
    }
    // Break and Continue have no fields beyond their position, so the cast serves only as a type
    // test.
    if (dynamic_cast<const BreakStmt *>(&statement))
        return positioned("Break", statement.line, statement.column);
    if (dynamic_cast<const ContinueStmt *>(&statement))
        return positioned("Continue", statement.line, statement.column);
    *handled = false;
    // The empty object is no answer in itself; the caller must look at handled before using it.
    return {};
}

// Takes what simpleStatementToJson declined, so a new statement type needs a branch in one of the
// two functions.
QJsonObject controlFlowToJson(const Stmt &statement)
{
    if (auto *s = dynamic_cast<const IfStmt *>(&statement)) {
        QJsonObject object = positioned("If", s->line, s->column);
        object.insert(QStringLiteral("condition"), expressionToJson(s->condition));
        object.insert(QStringLiteral("thenBlock"), blockToJson(s->thenBlock.get()));
        QJsonArray elseIfs;
        // The clauses stay a flat array in source order instead of nesting as an If inside an
        // else. A clause has no position of its own; its condition and block carry theirs.
        for (const ElseIfClause &clause : s->elseIfs) {
            QJsonObject entry;
            entry.insert(QStringLiteral("condition"), expressionToJson(clause.condition));
            entry.insert(QStringLiteral("block"), blockToJson(clause.block.get()));
            elseIfs.append(entry);
        }
        object.insert(QStringLiteral("elseIfs"), elseIfs);
        // Null without a plain else, whereas an else with an empty block gives an object whose
        // statements array is empty.
        object.insert(QStringLiteral("elseBlock"), blockToJson(s->elseBlock.get()));
        return object;
    }
    if (auto *s = dynamic_cast<const ForStmt *>(&statement)) {
        QJsonObject object = positioned("For", s->line, s->column);
        // The init and update parts are statements, not expressions, so they carry a "type", and
        // an absent one becomes null.
        object.insert(QStringLiteral("init"), statementToJson(s->init.get()));
        object.insert(QStringLiteral("condition"), expressionToJson(s->condition));
        object.insert(QStringLiteral("update"), statementToJson(s->update.get()));
        object.insert(QStringLiteral("body"), blockToJson(s->body.get()));
        return object;
    }
    if (auto *s = dynamic_cast<const WhileStmt *>(&statement)) {
        QJsonObject object = positioned("While", s->line, s->column);
        object.insert(QStringLiteral("condition"), expressionToJson(s->condition));
        object.insert(QStringLiteral("body"), blockToJson(s->body.get()));
        return object;
    }
    if (auto *s = dynamic_cast<const SwitchStmt *>(&statement)) {
        QJsonObject object = positioned("Switch", s->line, s->column);
        object.insert(QStringLiteral("subject"), expressionToJson(s->subject));
        QJsonArray cases;
        // A case is not a Stmt, so its position is added by hand and it has no "type". The value
        // is written for the default label too; isDefault tells them apart.
        for (const SwitchCase &label : s->cases) {
            QJsonObject entry;
            entry.insert(QStringLiteral("isDefault"), label.isDefault);
            entry.insert(QStringLiteral("value"), expressionToJson(label.value));
            entry.insert(QStringLiteral("body"), blockToJson(label.body.get()));
            entry.insert(QStringLiteral("line"), label.line);
            entry.insert(QStringLiteral("column"), label.column);
            cases.append(entry);
        }
        object.insert(QStringLiteral("cases"), cases);
        return object;
    }
    // Stops a debug build on a statement type that neither function knows. Where Qt asserts are
    // compiled out, the "Unknown" object below keeps the position and the walk goes on.
    Q_ASSERT_X(false, "statementToJson", "statement type without a JSON form");
    return positioned("Unknown", statement.line, statement.column);
}

} // namespace

QJsonArray tokensToJson(const QVector<Token> &tokens)
{
    QJsonArray array;
    for (const Token &token : tokens) {
        QJsonObject object;
        // The kind goes out as its number, not a name: KwIf appears as 7.
        object.insert(QStringLiteral("kind"), token.kind);
        object.insert(QStringLiteral("text"), token.text.toString());
        object.insert(QStringLiteral("line"), token.line);
        object.insert(QStringLiteral("column"), token.column);
        array.append(object);
    }
    return array;
}

QJsonObject programToJson(const Program &program)
{
    // Functions and other statements stay in separate arrays as the program holds them; their
    // order relative to each other can be read only from the positions.
    QJsonArray functions;
    for (const auto &function : program.functions)
        functions.append(statementToJson(function.get()));
    QJsonObject object;
    object.insert(QStringLiteral("functions"), functions);
    object.insert(QStringLiteral("statements"), statementsToJson(program.statements));
    return object;
}

// The null test must come first, since both helpers take a reference. For a while loop the first
// helper leaves handled false, and the second writes the "While" object and descends into its
// body.
QJsonValue statementToJson(const Stmt *statement)
{
    if (!statement)
        return QJsonValue::Null;
    bool handled = false;
    const QJsonObject simple = simpleStatementToJson(*statement, &handled);
    return handled ? simple : controlFlowToJson(*statement);
}

QJsonValue blockToJson(const Block *block)
{
    if (!block)
        return QJsonValue::Null;
    QJsonObject object;
    object.insert(QStringLiteral("line"), block->line);
    object.insert(QStringLiteral("column"), block->column);
    object.insert(QStringLiteral("statements"), statementsToJson(block->statements));
    return object;
}

// Gives an object even for an empty expression; only its "root" is then null. The line and column
// here are places in the script, while those of the nodes below count from the start of the
// expression's own text.
QJsonObject expressionToJson(const Expression &expression)
{
    QJsonObject object;
    object.insert(QStringLiteral("text"), expression.text.toString());
    object.insert(QStringLiteral("line"), expression.line);
    object.insert(QStringLiteral("column"), expression.column);
    object.insert(QStringLiteral("root"), exprNodeToJson(expression.root.get()));
    return object;
}

QJsonValue exprNodeToJson(const ExprNode *node)
{
    if (!node)
        return QJsonValue::Null;
    QJsonObject object;
    const int kind = node->kind;
    // A number outside the table is named "Raw", and the switch below sends it to its default
    // branch, so name and fields agree.
    object.insert(QStringLiteral("kind"), (kind >= 0 && kind <= 8) ? QLatin1String(kExprKindNames[kind])
                                                                    : QLatin1String("Raw"));
    object.insert(QStringLiteral("line"), node->line);
    object.insert(QStringLiteral("column"), node->column);
    // The fields must be chosen by kind: operand, left, base, target and the text pointer share
    // one union, and reading the wrong one would take characters for a node.
    switch (ExprKind(kind)) {
    case ExprKind::Literal:
        // The value is a JSON string even for a number, so isString is what separates the two
        // kinds of literal.
        object.insert(QStringLiteral("value"), node->value().toString());
        object.insert(QStringLiteral("isString"), node->isString);
        break;
    case ExprKind::Identifier:
        object.insert(QStringLiteral("name"), node->name().toString());
        break;
    case ExprKind::Unary:
        object.insert(QStringLiteral("op"), node->op.toString());
        object.insert(QStringLiteral("operand"), exprNodeToJson(node->operand.get()));
        break;
    case ExprKind::Infix:
        object.insert(QStringLiteral("op"), node->op.toString());
        object.insert(QStringLiteral("left"), exprNodeToJson(node->left.get()));
        // The second child lies in the larger record of Infix and Index nodes, so it is reached
        // through an accessor that checks the kind first.
        object.insert(QStringLiteral("right"), exprNodeToJson(node->right().get()));
        break;
    case ExprKind::Call: {
        object.insert(QStringLiteral("callee"), node->callee().toString());
        QJsonArray args;
        for (const auto &arg : node->args())
            args.append(exprNodeToJson(arg.get()));
        object.insert(QStringLiteral("args"), args);
        break;
    }
    case ExprKind::Index:
        object.insert(QStringLiteral("base"), exprNodeToJson(node->base.get()));
        object.insert(QStringLiteral("index"), exprNodeToJson(node->index().get()));
        break;
    case ExprKind::Member:
        object.insert(QStringLiteral("object"), node->object().toString());
        object.insert(QStringLiteral("member"), node->member().toString());
        break;
    case ExprKind::IncDec:
        object.insert(QStringLiteral("target"), exprNodeToJson(node->target.get()));
        object.insert(QStringLiteral("isIncrement"), node->isIncrement);
        object.insert(QStringLiteral("isPrefix"), node->isPrefix);
        break;
    // Raw nodes are leaves here: their text is written and nothing below them is visited.
    default:
        object.insert(QStringLiteral("text"), node->text().toString());
        break;
    }
    return object;
}

QJsonObject diagnosticToJson(const Diagnostic &diagnostic)
{
    QJsonObject object;
    object.insert(QStringLiteral("line"), diagnostic.line);
    object.insert(QStringLiteral("column"), diagnostic.column);
    object.insert(QStringLiteral("endColumn"), diagnostic.endColumn);
    object.insert(QStringLiteral("severity"), diagnostic.severity);
    object.insert(QStringLiteral("code"), diagnostic.code);
    object.insert(QStringLiteral("message"), diagnostic.message);
    return object;
}

// The ok flag and the counts are copied as stored, not recomputed from the list, and the findings
// keep their order.
QJsonObject analysisResultToJson(const ScriptAnalysisResult &result)
{
    QJsonArray diagnostics;
    for (const Diagnostic &diagnostic : result.diagnostics)
        diagnostics.append(diagnosticToJson(diagnostic));
    QJsonObject object;
    object.insert(QStringLiteral("ok"), result.ok);
    object.insert(QStringLiteral("errorCount"), result.errorCount);
    object.insert(QStringLiteral("warningCount"), result.warningCount);
    object.insert(QStringLiteral("diagnostics"), diagnostics);
    return object;
}

} // namespace ast
