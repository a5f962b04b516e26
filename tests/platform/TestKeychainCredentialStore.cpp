// The credential store on QtKeychain against a Secret Service of the test's own
// (PrivateKeyring): what is written is read back, a second write replaces the first, and an
// account without an entry reads as empty.
#include <gtest/gtest.h>

#include <QString>

#include "FreshProcess.h"
#include "KeychainCredentialStore.h"
#include "PrivateKeyring.h"

namespace {

struct Outcome
{
    bool ok = false;
    QString password;
    QString error;
};

Outcome readBack(platform::CredentialStore& store, const QString& account)
{
    Outcome outcome;
    outcome.ok = store.readPassword(account, &outcome.password, &outcome.error);
    return outcome;
}

} // namespace

TEST(KeychainCredentialStore, FailsWithAReasonWhileNoStoreAnswersThenKeepsEntriesOfThePrivateKeyring)
{
    // Once the private keyring has started, the process keeps its bus: a process of its own
    // has had none yet.
    if (!InFreshProcess()) {
        return;
    }
    platform::KeychainCredentialStore store;
    // The test main points the session bus at a socket that does not exist.
    const Outcome unanswered = readBack(store, QStringLiteral("nobody@example.com"));
    EXPECT_FALSE(unanswered.ok);
    EXPECT_FALSE(unanswered.error.isEmpty());

    QString error;
    if (PrivateKeyring::shared(&error) == nullptr) {
        if (PrivateKeyring::toolsMissing()) {
            GTEST_SKIP() << error.toStdString();
        }
        FAIL() << error.toStdString();
    }

    const QString account = QStringLiteral("alice@example.com");
    ASSERT_TRUE(store.writePassword(account, QStringLiteral("first pass"), &error)) << error.toStdString();
    ASSERT_TRUE(store.writePassword(account, QStringLiteral("pässwörd 2"), &error)) << error.toStdString();
    EXPECT_EQ(readBack(store, account).password, QStringLiteral("pässwörd 2"));
    EXPECT_EQ(readBack(store, QStringLiteral("bob@example.com")).ok, true);
    EXPECT_TRUE(readBack(store, QStringLiteral("bob@example.com")).password.isEmpty());

    EXPECT_TRUE(store.removePassword(account, &error)) << error.toStdString();
    EXPECT_TRUE(store.removePassword(account, &error)) << error.toStdString(); // no entry left
    const Outcome removed = readBack(store, account);
    EXPECT_TRUE(removed.ok);
    EXPECT_TRUE(removed.password.isEmpty());
}
