#pragma once

#include "CredentialStore.h"

namespace platform {

// The credential store on QtKeychain: entries of the service "Tavrin" in the Secret Service
// of the session bus. No plain-text fallback: without a store that answers, every call fails.
class KeychainCredentialStore final : public CredentialStore
{
public:
    // Longest wait for one answer of the store.
    static constexpr int ANSWER_TIMEOUT_MS = 15000;

    bool readPassword(const QString& account, QString* password, QString* error) override;
    bool writePassword(const QString& account, const QString& password, QString* error) override;
    bool removePassword(const QString& account, QString* error) override;
};

} // namespace platform
