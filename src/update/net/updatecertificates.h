#pragma once

#include <QString>

class QNetworkRequest;

// Certificate authorities trusted for update downloads on top of the system's: the PEM file named
// by VANTREL_UPDATE_CA, for sites that run their own CA. Without the variable nothing changes.
// False, with an English error, when the variable names a file without a usable certificate.
bool applyUpdateCertificates(QNetworkRequest *request, QString *error);
