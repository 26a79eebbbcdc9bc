#include "update/net/updatecertificates.h"

#include "fs/textfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QSslCertificate>
#include <QSslConfiguration>

Result<QSslConfiguration> updateSslConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QString path = qEnvironmentVariable("VANTREL_UPDATE_CA").trimmed();
    if (path.isEmpty())
        return configuration;

    // A pipe there would block every request.
    QFile file;
    QString why;
    const RegularOpen opened = openRegularFile(file, path, QIODevice::ReadOnly, &why);
    if (opened == RegularOpen::NotRegular)
        why = QFileInfo(path).isDir() ? folderOpenError() : QStringLiteral("not a regular file");
    if (opened != RegularOpen::Ok)
        return Failure{QStringLiteral("VANTREL_UPDATE_CA: unable to read %1: %2").arg(path, why)};
    const QByteArray pem = file.readAll();

    // Decoding certificates is slow with OpenSSL 3 (the system store alone takes about 0.1 s), so
    // the trust list is made once per process and made again only when the file's bytes change.
    static QMutex mutex;
    static QByteArray cachedPem;
    static QList<QSslCertificate> cachedTrust;
    QList<QSslCertificate> trust;
    {
        const QMutexLocker lock(&mutex);
        if (cachedPem.isNull() || cachedPem != pem) {
            const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem, QSsl::Pem);
            if (certificates.isEmpty())
                return Failure{QStringLiteral("VANTREL_UPDATE_CA: no PEM certificate in %1").arg(path)};
            // Naming CAs switches off Qt's on-demand loading of the system store, so it is named as well.
            cachedTrust = QSslConfiguration::systemCaCertificates() + certificates;
            cachedPem = pem;
        }
        trust = cachedTrust;
    }

    configuration.setCaCertificates(configuration.caCertificates() + trust);
    return configuration;
}
