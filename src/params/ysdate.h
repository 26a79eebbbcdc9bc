#pragma once

#include <QMetaType>
#include <QVariant>

// One value of the parameter store with the kind code its writer gave it. The store only
// compares kind codes for equality; what a code means is up to the scripts that write it.
struct YsDate
{
    YsDate() = default;
    YsDate(const QVariant &initialValue, int kind) : value(initialValue), type(kind) {}

    bool operator==(const YsDate &other) const { return type == other.type && value == other.value; }
    bool operator!=(const YsDate &other) const { return !(*this == other); }

    // Registers the type under the name "YsDate" so it can travel through queued connections.
    static int registerMetaType();

    QVariant value;
    int type = 5;
};

Q_DECLARE_METATYPE(YsDate)
