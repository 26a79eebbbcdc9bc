#include "update/net/updatecertificates.h"

#include "fs/regularfile.h"
#include "update/net/updatecafile.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QSslCertificate>
#include <QSslConfiguration>

Result<QSslConfiguration> updateSslConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QString path = updateCaFile();
    if (path.isEmpty())
        return configuration;

    // A pipe there would block every request.
    QFile file;
    const Result<void> opened = Fs::openRegularFile(file, path, QIODevice::ReadOnly);
    if (!opened) {
        // Named only for the message: a folder has always been refused in QFile's words.
        const bool isFolder = opened.error() == Fs::notRegularFileText() && QFileInfo(path).isDir();
        const QString why = isFolder ? Fs::folderOpenError() : opened.error();
        return Failure{QStringLiteral("VANTREL_UPDATE_CA: unable to read %1: %2").arg(path, why)};
    }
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
