#pragma once

#include "base/result.h"

#include <QSslConfiguration>

// The TLS settings of every update request: the system's certificate authorities, and on top of
// them the PEM file of updateCaFile() (the installation's CA), for sites that run their own CA.
// Without one that is Qt's default configuration. A failure, with an English error, when the file
// has no usable certificate.
Result<QSslConfiguration> updateSslConfiguration();
