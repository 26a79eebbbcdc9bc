#pragma once

#include <QString>

// The PEM file of certificate authorities that update downloads trust besides the system's: the
// installation's VANTREL_UPDATE_CA, set once on the GUI thread at start-up (or the tool's --ca) and
// read by every download. Empty, the default, adds none. Kept apart from the certificate code so
// that the launcher can set it without linking the network library.
void setUpdateCaFile(const QString &path);
QString updateCaFile();
