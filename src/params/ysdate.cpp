/*
 * Registers YsDate with Qt's meta-type system.
 */
#include "params/ysdate.h"

int YsDate::registerMetaType()
{
    // Static, so later calls reuse the first id.
    static const int id = qRegisterMetaType<YsDate>("YsDate");
    return id;
}
