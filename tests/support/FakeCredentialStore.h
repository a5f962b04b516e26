#pragma once

#include <mutex>

#include <QMap>
#include <QString>
#include <QStringList>

#include "CredentialStore.h"

// A credential store in memory. It installs itself as the process-wide store for its lifetime.
// While unavailable every call fails with an error, as when no Secret Service answers.
class FakeCredentialStore final : public platform::CredentialStore
{
public:
    FakeCredentialStore();
    ~FakeCredentialStore() override;
    Q_DISABLE_COPY_MOVE(FakeCredentialStore)

    bool readPassword(const QString& account, QString* password, QString* error) override;
    bool writePassword(const QString& account, const QString& password, QString* error) override;
    bool removePassword(const QString& account, QString* error) override;

    void setAvailable(bool available);
    QMap<QString, QString> entries() const;
    void setEntries(const QMap<QString, QString>& entries);
    // "read:<account>", "write:<account>", "remove:<account>" per call, answered or not.
    QStringList calls() const;

private:
    bool answer(const QString& call, QString* error);

    mutable std::mutex m_mutex;
    bool m_available = true;
    QMap<QString, QString> m_entries;
    QStringList m_calls;
};
