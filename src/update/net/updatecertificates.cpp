#include "update/net/updatecertificates.h"

#include "fs/regularfile.h"
#include "update/net/updatecafile.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

bool applyUpdateCertificates(QNetworkRequest *request, QString *error)
{
    const QString path = updateCaFile();
    if (path.isEmpty())
        return true;

    // A pipe there would block every request.
    QFile file;
    const Result<void> opened = Fs::openRegularFile(file, path, QIODevice::ReadOnly);
    if (!opened) {
        // Named only for the message: a folder has always been refused in QFile's words.
        const bool isFolder = opened.error() == Fs::notRegularFileText() && QFileInfo(path).isDir();
        const QString why = isFolder ? Fs::folderOpenError() : opened.error();
        *error = QStringLiteral("VANTREL_UPDATE_CA: unable to read %1: %2").arg(path, why);
        return false;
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
            if (certificates.isEmpty()) {
                *error = QStringLiteral("VANTREL_UPDATE_CA: no PEM certificate in %1").arg(path);
                return false;
            }
            // Naming CAs switches off Qt's on-demand loading of the system store, so it is named as well.
            cachedTrust = QSslConfiguration::systemCaCertificates() + certificates;
            cachedPem = pem;
        }
        trust = cachedTrust;
    }

    QSslConfiguration configuration = request->sslConfiguration();
    configuration.setCaCertificates(configuration.caCertificates() + trust);
    request->setSslConfiguration(configuration);
    return true;
}
