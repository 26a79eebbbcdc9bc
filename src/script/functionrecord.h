#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// Kinds of a function parameter as the library file writes them after "#".
enum class ParameterKind { None = -1, C = 0, O = 1, S = 2, I = 3 };

struct FunctionParameter
{
    QString name;
    int kind = int(ParameterKind::None);
    QStringList options; // the choices of an S parameter
};

// One function line of the function library file.
struct FunctionRecord
{
    quint32 id = 0;
    QString name;
    quint32 paramCount = 0;
    QVector<FunctionParameter> params;
    QString description;
};
