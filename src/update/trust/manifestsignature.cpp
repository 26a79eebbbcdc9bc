#include "update/trust/manifestsignature.h"

#include "env/apppaths.h"
#include "fs/regularfile.h"
#include "fs/textfiles.h"
#include "update/trust/rsasha256.h"
#include "update/trust/trustedkeys.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace {

VerifyResult failure(const QString &message)
{
    return VerifyResult{false, message, QString(), QString()};
}

VerifyResult verifyWithKey(const QString &manifestText, const QString &signatureBase64, const QString &keyPath);

QJsonObject parseObject(const QString &text, bool *isObject)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    *isObject = parseError.error == QJsonParseError::NoError && document.isObject();
    return document.object();
}

// A string the way Qt's compact JSON writer puts it.
QString jsonString(const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            if (c.unicode() < 0x20) {
                out += QLatin1String("\\u00");
                out += QLatin1Char(hex[c.unicode() >> 4]);
                out += QLatin1Char(hex[c.unicode() & 0xF]);
            } else {
                out += c;
            }
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString scalarForm(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Double: {
        const double number = value.toDouble();
        const double truncated = std::trunc(number);
        if (std::fabs(number - truncated) < 1e-9) {
            if (std::fabs(truncated) < 9.2e18)
                return QString::number(static_cast<qint64>(truncated));
            return QString::number(truncated, 'f', 0);
        }
        return QString::number(number, 'g', 15);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::String:
        return jsonString(value.toString());
    default:
        return QStringLiteral("\"\"");
    }
}

QString recordForm(const QJsonValue &value, const QStringList &keys)
{
    const QJsonObject record = value.toObject();
    QStringList parts;
    for (const QString &key : keys) {
        if (!record.contains(key))
            continue;
        const QJsonValue member = record.value(key);
        parts << jsonString(key) + QLatin1Char(':') + jsonString(member.isString() ? member.toString() : QString());
    }
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

QString arrayForm(const QJsonValue &value, const QStringList &keys)
{
    QStringList parts;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &element : array)
        parts << recordForm(element, keys);
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

QString memberForm(const QString &name, const QJsonValue &value)
{
    static const QStringList componentKeys{QStringLiteral("minVersion"), QStringLiteral("setupUrl"),
                                           QStringLiteral("setupSha256")};
    static const QStringList pluginKeys{QStringLiteral("id"), QStringLiteral("minVersion"), QStringLiteral("path")};
    static const QStringList projectKeys{QStringLiteral("name"), QStringLiteral("version"), QStringLiteral("zipUrl"),
                                         QStringLiteral("zipSha256")};
    if (name == QLatin1String("schemaVersion"))
        return scalarForm(value);
    if (name == QLatin1String("publishedAt"))
        return jsonString(value.isString() ? value.toString() : QString());
    if (name == QLatin1String("plugins"))
        return arrayForm(value, pluginKeys);
    if (name == QLatin1String("projects"))
        return arrayForm(value, projectKeys);
    return recordForm(value, componentKeys);
}

// The first surrogate without its partner, or 0. UTF-8 has no form for one: the signed bytes would
// carry '?' in its place, so any lone surrogate would pass for the signed '?'.
ushort loneSurrogateIn(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return c.unicode();
    }
    return 0;
}

} // namespace

QString canonicalManifestText(const QString &manifestText)
{
    static const QStringList signedMembers{
        QStringLiteral("schemaVersion"), QStringLiteral("publishedAt"), QStringLiteral("runtime"),
        QStringLiteral("launcher"),      QStringLiteral("editor"),      QStringLiteral("pythonTools"),
        QStringLiteral("plugins"),       QStringLiteral("projects")};

    bool isObject = false;
    QJsonObject manifest = parseObject(manifestText, &isObject);
    if (!isObject)
        return QString();
    manifest.remove(QStringLiteral("signature"));

    QStringList parts;
    for (const QString &name : signedMembers) {
        if (manifest.contains(name))
            parts << jsonString(name) + QLatin1Char(':') + memberForm(name, manifest.value(name));
    }
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

namespace {

QString signatureMember(const QJsonObject &manifest)
{
    const QJsonValue signature = manifest.value(QStringLiteral("signature"));
    return signature.isString() ? signature.toString() : QString();
}

// Any of the keys will do; without one that verifies, the first key's finding is reported.
VerifyResult verifyWithAnyKey(const QString &manifestText, const QString &signatureBase64, const QStringList &keys)
{
    VerifyResult first;
    for (int index = 0; index < keys.size(); ++index) {
        const VerifyResult result = verifyWithKey(manifestText, signatureBase64, keys.at(index));
        if (result.ok)
            return result;
        if (index == 0)
            first = result;
    }
    if (keys.size() > 1)
        first.message += QStringLiteral("; %1 more trusted keys in update.d did not verify either").arg(keys.size() - 1);
    return first;
}

} // namespace

VerifyResult verifyManifest(const QString &manifestText, const QString &publicKeyPath)
{
    bool isObject = false;
    const QJsonObject manifest = parseObject(manifestText, &isObject);
    if (!isObject)
        return failure(QStringLiteral("manifest JSON is invalid"));
    return verifyManifestWithSignature(manifestText, signatureMember(manifest), publicKeyPath);
}

VerifyResult verifyManifest(const QString &manifestText, const QStringList &trustedKeyPaths)
{
    bool isObject = false;
    const QJsonObject manifest = parseObject(manifestText, &isObject);
    if (!isObject)
        return failure(QStringLiteral("manifest JSON is invalid"));
    const QString signatureBase64 = signatureMember(manifest);
    if (manifestText.trimmed().isEmpty())
        return failure(QStringLiteral("manifest JSON is empty"));
    if (signatureBase64.trimmed().isEmpty())
        return failure(QStringLiteral("signature is empty"));
    return verifyWithAnyKey(manifestText, signatureBase64, trustedKeyPaths);
}

VerifyResult verifyManifestWithSignature(const QString &manifestText, const QString &signatureBase64,
                                         const QString &publicKeyPath)
{
    if (manifestText.trimmed().isEmpty())
        return failure(QStringLiteral("manifest JSON is empty"));
    if (signatureBase64.trimmed().isEmpty())
        return failure(QStringLiteral("signature is empty"));
    if (!publicKeyPath.isEmpty())
        return verifyWithKey(manifestText, signatureBase64, publicKeyPath);
    return verifyWithAnyKey(manifestText, signatureBase64, TrustedKeys::installedKeyPaths());
}

namespace {

VerifyResult verifyWithKey(const QString &manifestText, const QString &signatureBase64, const QString &keyPath)
{
    if (!QFileInfo::exists(keyPath))
        return failure(QStringLiteral("update public key not found: %1").arg(keyPath));

    const QString signedText = canonicalManifestText(manifestText);
    if (signedText.isEmpty())
        return failure(QStringLiteral("manifest JSON is invalid"));
    // Raw in the text, or escaped in a signed member.
    ushort surrogate = loneSurrogateIn(manifestText);
    if (!surrogate)
        surrogate = loneSurrogateIn(signedText);
    if (surrogate)
        return failure(QStringLiteral("manifest holds a lone surrogate (U+%1)")
                           .arg(QString::number(surrogate, 16).toUpper()));

    // A pipe in the key's place would block the check for good.
    const Result<QString> pem = Fs::readRegularTextFile(keyPath);
    const QString pemText = pem.valueOr(QString());
    QString readError = pem.error();
    // Named only for the message: a folder has always been refused in QFile's words.
    if (pemText.isEmpty() && QFileInfo(keyPath).isDir())
        readError = Fs::folderOpenError();
    if (pemText.isEmpty())
        return failure(QStringLiteral("unable to read update public key: %1").arg(readError));

    const QByteArray derKey = readPemPublicKey(pemText);
    if (derKey.isEmpty())
        return failure(QStringLiteral("update public key PEM is invalid"));

    const QByteArray signature = QByteArray::fromBase64(signatureBase64.trimmed().toLatin1());
    if (signature.isEmpty())
        return failure(QStringLiteral("signature base64 is invalid"));

    const QByteArray signedBytes = signedText.toUtf8();
    bool mismatch = false;
    const Result<void> verified = verifyRsaSha256(derKey, signedBytes, signature, &mismatch);
    if (verified)
        return VerifyResult{true, QStringLiteral("signature verified"), TrustedKeys::displayName(keyPath),
                            TrustedKeys::derSha256(derKey)};

    const QString canonicalSha = QString::fromLatin1(
        QCryptographicHash::hash(signedBytes, QCryptographicHash::Sha256).toHex());
    const QString technical =
        QStringLiteral("RSA signature verification failed (%1), key=%2, canonical_sha256=%3, sig_bytes=%4")
            .arg(verified.error(), keyPath, canonicalSha, QString::number(signature.size()));
    // Said plainly first; the library's words stay behind it for support.
    if (mismatch)
        return failure(QStringLiteral("the signature does not match the manifest (key %1); %2")
                           .arg(TrustedKeys::displayName(keyPath), technical));
    return failure(technical);
}

} // namespace

QByteArray readPemPublicKey(const QString &pemText)
{
    static const QRegularExpression block(QStringLiteral(
        "-----BEGIN [^\\-\\r\\n]+-----\\s*([A-Za-z0-9+/=\\s]*?)\\s*-----END [^\\-\\r\\n]+-----"));
    const QRegularExpressionMatch match = block.match(pemText);
    if (!match.hasMatch())
        return QByteArray();
    QString body = match.captured(1);
    body.remove(QRegularExpression(QStringLiteral("\\s")));
    return QByteArray::fromBase64(body.toLatin1());
}

QString signingKeyKindProblem(const QByteArray &pem)
{
    if (pem.contains("-----BEGIN PUBLIC KEY-----") || pem.contains("-----BEGIN RSA PUBLIC KEY-----"))
        return QStringLiteral("this is a public key; signing needs the RSA private key (PEM) that keygen writes");
    if (pem.contains("-----BEGIN EC PRIVATE KEY-----"))
        return QStringLiteral("this is an EC key; release manifests are signed with an RSA private key (PEM), as "
                              "keygen makes one");
    return QString();
}
