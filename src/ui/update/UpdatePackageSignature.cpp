/*
 * Checks a detached signature over a version line plus a file's bytes: the DER key is parsed, the
 * file is size-checked and read whole, and one EVP_DigestVerify call decides; each failure returns
 * false with a reason for the optional error text.
 */
#include "UpdatePackageSignature.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <QFile>

namespace {

// Lets callers pass a null error pointer when they only want the result.
void setError(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
}

// Deleters for std::unique_ptr, so the key and the context are freed on every early return.
struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

struct MdCtxFree
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

namespace UpdatePackageSignature {

QByteArray VersionLine(const QString& versionText)
{
    return QByteArrayLiteral("tavrin-update-package ") + versionText.toLatin1() + '\n';
}

bool VerifyFile(const QString& path,
    const QString& versionText,
    const QByteArray& publicKeyDer,
    const QByteArray& signature,
    QString* error)
{
    if (publicKeyDer.isEmpty() || signature.isEmpty()) {
        setError(error, QStringLiteral("no public key or no signature"));
        return false;
    }
    // d2i_PUBKEY moves the pointer it is given past the parsed bytes, so a local copy is passed
    // rather than the array's own data pointer.
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(publicKeyDer.constData());
    std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &keyBytes, publicKeyDer.size()));
    if (!key) {
        setError(error, QStringLiteral("the public key does not load"));
        return false;
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
        return false;
    }
    // The size is checked before reading, so an oversized file is never loaded into memory.
    if (file.size() > MAX_SIGNED_FILE_SIZE) {
        setError(error, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(MAX_SIGNED_FILE_SIZE));
        return false;
    }
    const QByteArray bytes = file.readAll();
    // A short read leaves fewer bytes than the file holds and is refused.
    if (bytes.size() != file.size()) {
        setError(error, QStringLiteral("cannot read %1 whole").arg(path));
        return false;
    }
    const QByteArray content = VersionLine(versionText) + bytes;

    // Ed25519 signs the message itself and takes no digest; the other key types sign SHA-256.
    const bool edwards = EVP_PKEY_base_id(key.get()) == EVP_PKEY_ED25519;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!context
        || EVP_DigestVerifyInit(context.get(), nullptr, edwards ? nullptr : EVP_sha256(), nullptr, key.get()) != 1) {
        setError(error, QStringLiteral("the public key cannot verify"));
        return false;
    }
    const int verified = EVP_DigestVerify(context.get(),
        reinterpret_cast<const unsigned char*>(signature.constData()),
        static_cast<size_t>(signature.size()),
        reinterpret_cast<const unsigned char*>(content.constData()),
        static_cast<size_t>(content.size()));
    // EVP_DigestVerify returns 1 only for a valid signature; 0 and negative error values both
    // count as failure.
    if (verified != 1) {
        setError(error, QStringLiteral("the signature of %1 does not verify").arg(path));
        return false;
    }
    return true;
}

} // namespace UpdatePackageSignature
