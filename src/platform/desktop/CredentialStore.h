#pragma once

class QString;

// The desktop's credential store, where a password the user asked to remember is kept (on
// Linux the Secret Service of the session bus, through QtKeychain). Entries are keyed by the
// account; the program keeps at most one password per account.
//
// Every operation blocks the calling thread until the store answered or gave up (a local
// event loop runs meanwhile). GUI thread only: the Secret Service library delivers its answers
// through the main thread's event loop. A false result means the store did not answer or
// refused; *error (may be null) then says why. Passwords never reach a log line or the error
// text.
namespace platform {

class CredentialStore
{
public:
    virtual ~CredentialStore() = default;

    // True when the store answered; *password is the stored text, or empty when the account
    // has no entry.
    virtual bool readPassword(const QString& account, QString* password, QString* error) = 0;
    // Creates or replaces the account's entry.
    virtual bool writePassword(const QString& account, const QString& password, QString* error) = 0;
    // Removes the account's entry; true also when there was none.
    virtual bool removePassword(const QString& account, QString* error) = 0;
};

CredentialStore& credentialStore();
void setCredentialStore(CredentialStore* store); // not owned; nullptr restores the default

} // namespace platform
