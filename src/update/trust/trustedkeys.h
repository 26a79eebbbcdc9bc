#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The release keys a launcher trusts: the installed `update.pub` and, for key rotation, every
// `*.pub` in the `update.d` folder of the configuration, by name. A manifest signed
// with any of them is accepted, so a fleet can trust a new key before releases are signed with it.
// A configuration outside the installation's own folder lends its keys only when no other user can
// write them or the folders they sit in.
namespace TrustedKeys {

// The trusted keys of the installation AppPaths answers from (Installation::trustedKeyPaths).
QStringList installedKeyPaths();
// How a log names a key: the file name under the configuration folder ("update.d/2027.pub").
QString displayName(const QString &keyPath);
// Lower-case hexadecimal SHA-256 of the key's DER bytes.
QString derSha256(const QByteArray &der);

} // namespace TrustedKeys
