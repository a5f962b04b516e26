/*
 * An in-memory credential store that registers itself as the process-wide store from construction
 * to destruction. Every password call takes the mutex, then goes through answer, which logs the
 * call before checking availability, so calls() also lists refused calls. While unavailable, a
 * call returns false, sets the error when one is given and leaves the entries unchanged.
 */
#include "FakeCredentialStore.h"

#include <mutex>

FakeCredentialStore::FakeCredentialStore()
{
    platform::setCredentialStore(this);
}

FakeCredentialStore::~FakeCredentialStore()
{
    platform::setCredentialStore(nullptr);
}

// The caller must already hold m_mutex; error may be null, in which case only the result reports
// the failure.
bool FakeCredentialStore::answer(const QString& call, QString* error)
{
    m_calls << call;
    if (!m_available && error != nullptr) {
        *error = QStringLiteral("no credential store (fake)");
    }
    return m_available;
}

bool FakeCredentialStore::readPassword(const QString& account, QString* password, QString* error)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (!answer(QStringLiteral("read:") + account, error)) {
        return false;
    }
    *password = m_entries.value(account);
    return true;
}

bool FakeCredentialStore::writePassword(const QString& account, const QString& password, QString* error)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (!answer(QStringLiteral("write:") + account, error)) {
        return false;
    }
    m_entries.insert(account, password);
    return true;
}

bool FakeCredentialStore::removePassword(const QString& account, QString* error)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (!answer(QStringLiteral("remove:") + account, error)) {
        return false;
    }
    // Removing an account that has no entry still succeeds.
    m_entries.remove(account);
    return true;
}

void FakeCredentialStore::setAvailable(bool available)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_available = available;
}

QMap<QString, QString> FakeCredentialStore::entries() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_entries;
}

void FakeCredentialStore::setEntries(const QMap<QString, QString>& entries)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_entries = entries;
}

QStringList FakeCredentialStore::calls() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_calls;
}
