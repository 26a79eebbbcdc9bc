#pragma once

#include "base/result.h"

#include <QSslConfiguration>

// The TLS settings of every update request: the system's certificate authorities, and on top of
// them the PEM file named by VANTREL_UPDATE_CA, for sites that run their own CA. Without the
// variable that is Qt's default configuration. A failure, with an English error, when the variable
// names a file without a usable certificate.
Result<QSslConfiguration> updateSslConfiguration();
