#pragma once

#include <QByteArray>
#include <QString>

// Verifies a detached signature over a whole file with a public key: Ed25519 (the signature
// over the bytes themselves) or an RSA or EC key (the signature over their SHA-256 digest).
// The key is the DER form of a SubjectPublicKeyInfo, as "openssl pkey -pubout -outform DER"
// writes it. Files larger than MAX_SIGNED_FILE_SIZE are refused.
namespace UpdatePackageSignature {

constexpr qint64 MAX_SIGNED_FILE_SIZE = 512LL * 1024 * 1024;

// True only when the key loads, the file is read whole and the signature verifies; otherwise
// false with the reason in *error (may be null).
bool VerifyFile(const QString& path, const QByteArray& publicKeyDer, const QByteArray& signature, QString* error);

} // namespace UpdatePackageSignature
