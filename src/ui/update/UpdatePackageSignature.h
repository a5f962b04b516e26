#pragma once

#include <QByteArray>
#include <QString>

// Verifies a detached signature over a whole file with a public key: Ed25519 (the signature
// over the message itself) or an RSA or EC key (the signature over its SHA-256 digest). The
// signed message is the version line (VersionLine) followed by the file's bytes, so a
// signature holds only for the version the package is offered as: an older signed package
// cannot be replayed as a newer version.
// The key is the DER form of a SubjectPublicKeyInfo, as "openssl pkey -pubout -outform DER"
// writes it. Files larger than MAX_SIGNED_FILE_SIZE are refused.
namespace UpdatePackageSignature {

constexpr qint64 MAX_SIGNED_FILE_SIZE = 512LL * 1024 * 1024;

// "tavrin-update-package <version>\n" with the six-part version text ("1.3.0.0.0.0").
QByteArray VersionLine(const QString& versionText);

// True only when the key loads, the file is read whole and the signature over VersionLine
// (versionText) and the file's bytes verifies; otherwise false with the reason in *error
// (may be null).
bool VerifyFile(const QString& path,
    const QString& versionText,
    const QByteArray& publicKeyDer,
    const QByteArray& signature,
    QString* error);

} // namespace UpdatePackageSignature
