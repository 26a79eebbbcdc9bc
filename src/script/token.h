#pragma once

#include "script/tokentext.h"

#include <QtGlobal>

namespace ast {

// Token kinds; the numbers are shared with the keyword catalog and fixed.
enum TokenKind {
    End = 0,
    Newline = 1,
    Identifier = 2,
    IntLiteral = 3,
    FloatLiteral = 4,
    StringLiteral = 5,
    CharLiteral = 6,
    KwIf = 7,
    KwElse = 8,
    KwFor = 9,
    KwWhile = 10,
    KwSwitch = 11,
    KwCase = 12,
    KwDefault = 13,
    KwBreak = 14,
    KwContinue = 15,
    KwInt = 16,
    KwBool = 17,
    KwFloat = 18,
    KwString = 19,
    KwChar = 20,
    KwStatic = 21,
    KwGlobal = 22,
    KwInclude = 23,
    KwImport = 24,
    KwFunction = 25,
    KwReturn = 26,
    LParen = 27,
    RParen = 28,
    LBrace = 29,
    RBrace = 30,
    LBracket = 31,
    RBracket = 32,
    Semicolon = 33,
    Comma = 34,
    Colon = 35,
    Dot = 36,
    Plus = 37,
    Minus = 38,
    Star = 39,
    Slash = 40,
    Percent = 41,
    Assign = 42,
    Equal = 43,
    NotEqual = 44,
    Less = 45,
    Greater = 46,
    LessEqual = 47,
    GreaterEqual = 48,
    AndAnd = 49,
    OrOr = 50,
    Not = 51,
    PlusPlus = 52,
    MinusMinus = 53,
    Hash = 54
};

// One token with the 1-based line and column (UTF-16 code units) of its first character.
struct Token
{
    int kind = End;
    TokenText text;
    int line = 1;
    int column = 1;
};

} // namespace ast

// A token holds only values and a view, so lists may move it by copying its bytes.
Q_DECLARE_TYPEINFO(ast::TokenText, Q_MOVABLE_TYPE);
Q_DECLARE_TYPEINFO(ast::Token, Q_MOVABLE_TYPE);
