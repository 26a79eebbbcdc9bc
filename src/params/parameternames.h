#pragma once

#include <QString>

// A parameter name is an ASCII identifier that is not a reserved word of C++.
bool isValidParameterName(const QString &name);
