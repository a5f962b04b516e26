#include "KeychainCredentialStore.h"

#include <memory>

#include <qt5keychain/keychain.h>

#include <QEventLoop>
#include <QString>
#include <QTimer>

#include "Overridable.h"

namespace platform {

namespace {

    const QString SERVICE_NAME = QStringLiteral("Tavrin");

    struct JobOutcome
    {
        bool finished = false;
        QKeychain::Error error = QKeychain::NoError;
        QString errorText;
        QString data;
    };

    // Runs the job to its end (or the time-out) on a local event loop of this thread. The job
    // deletes itself when it finishes, also after a time-out.
    std::shared_ptr<JobOutcome> runJob(QKeychain::Job* job)
    {
        auto outcome = std::make_shared<JobOutcome>();
        QEventLoop loop;
        QObject::connect(job, &QKeychain::Job::finished, &loop, [outcome, &loop](QKeychain::Job* done) {
            outcome->finished = true;
            outcome->error = done->error();
            outcome->errorText = done->errorString();
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done)) {
                outcome->data = read->textData();
            }
            loop.quit();
        });
        QTimer::singleShot(KeychainCredentialStore::ANSWER_TIMEOUT_MS, &loop, &QEventLoop::quit);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->start();
        if (!outcome->finished) {
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        // The connection ends with the loop: a job that answers after the time-out writes
        // nothing, and it deletes itself then. The job is not touched here again, since it may
        // be gone already.
        return outcome;
    }

    bool succeeded(const JobOutcome& outcome, QString* error)
    {
        if (!outcome.finished) {
            if (error != nullptr) {
                *error = QStringLiteral("the credential store did not answer");
            }
            return false;
        }
        if (outcome.error != QKeychain::NoError) {
            if (error != nullptr) {
                *error = outcome.errorText;
            }
            return false;
        }
        return true;
    }

} // namespace

bool KeychainCredentialStore::readPassword(const QString& account, QString* password, QString* error)
{
    auto* job = new QKeychain::ReadPasswordJob(SERVICE_NAME);
    job->setKey(account);
    const auto outcome = runJob(job);
    // A missing entry is an answer: the account has no password stored.
    if (outcome->finished && outcome->error == QKeychain::EntryNotFound) {
        password->clear();
        return true;
    }
    if (!succeeded(*outcome, error)) {
        return false;
    }
    *password = outcome->data;
    return true;
}

bool KeychainCredentialStore::writePassword(const QString& account, const QString& password, QString* error)
{
    auto* job = new QKeychain::WritePasswordJob(SERVICE_NAME);
    job->setKey(account);
    job->setTextData(password);
    return succeeded(*runJob(job), error);
}

bool KeychainCredentialStore::removePassword(const QString& account, QString* error)
{
    auto* job = new QKeychain::DeletePasswordJob(SERVICE_NAME);
    job->setKey(account);
    const auto outcome = runJob(job);
    if (outcome->finished && outcome->error == QKeychain::EntryNotFound) {
        return true;
    }
    return succeeded(*outcome, error);
}

CredentialStore& credentialStore()
{
    return Overridable<CredentialStore, KeychainCredentialStore>::get();
}

void setCredentialStore(CredentialStore* store)
{
    Overridable<CredentialStore, KeychainCredentialStore>::set(store);
}

} // namespace platform
