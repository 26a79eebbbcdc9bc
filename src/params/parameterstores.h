#pragma once

#include <QList>

class SourceParameter;

// The process-wide list of parameter stores; touched from the GUI thread only.
QList<SourceParameter *> &parameterStores();

// Start-up: when the list is empty, adds a store with a thread of its own, then one that lives in
// the calling thread. The stores live until the process ends.
void createStartupParameterStores();
