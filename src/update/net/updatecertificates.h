#pragma once

#include <QString>

class QNetworkRequest;

// Certificate authorities trusted for update downloads on top of the system's, for sites that run
// their own CA: the PEM file of updateCaFile(). Without one nothing changes. False, with an English
// error, when the file has no usable certificate.
bool applyUpdateCertificates(QNetworkRequest *request, QString *error);
