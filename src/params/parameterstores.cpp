/*
 * Holds the shared list of parameter stores and fills it at start-up.
 */
#include "params/parameterstores.h"

#include "params/sourceparameter.h"

QList<SourceParameter *> &parameterStores()
{
    static QList<SourceParameter *> stores;
    return stores;
}

void createStartupParameterStores()
{
    // A repeated call finds the list filled and adds nothing.
    QList<SourceParameter *> &stores = parameterStores();
    if (!stores.isEmpty())
        return;
    stores.append(new SourceParameter(true));
    stores.append(new SourceParameter(false));
}
