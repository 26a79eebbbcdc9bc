/*
 * Adds the PEM certificates from the file named by VANTREL_UPDATE_CA to the authorities that one
 * request accepts, and reports a text when that file cannot be used.
 */
#include "update/updatecertificates.h"

#include <QFile>
#include <QList>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

bool applyUpdateCertificates(QNetworkRequest *request, QString *error)
{
    const QString path = qEnvironmentVariable("VANTREL_UPDATE_CA").trimmed();
    // An unset or blank variable is success: the request keeps the configuration it came with.
    if (path.isEmpty())
        return true;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("VANTREL_UPDATE_CA: unable to read %1: %2").arg(path, file.errorString());
        return false;
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty()) {
        *error = QStringLiteral("VANTREL_UPDATE_CA: no PEM certificate in %1").arg(path);
        return false;
    }

    // Naming CAs switches off Qt's on-demand loading of the system store, so it is named as well.
    QSslConfiguration configuration = request->sslConfiguration();
    configuration.setCaCertificates(configuration.caCertificates() + QSslConfiguration::systemCaCertificates()
                                    + certificates);
    // sslConfiguration() returned a copy, so the request changes only here; each failure above
    // leaves it as it was.
    request->setSslConfiguration(configuration);
    return true;
}
