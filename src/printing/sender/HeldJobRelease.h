#pragma once

#include <functional>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVector>

#include "HeldJobOwners.h"

namespace platform {
class HeldPrintJobs;
struct HeldPrintJob;
} // namespace platform

// The jobs the virtual printer's backend left held in the print scheduler because the program
// did not take them (it was not running, nobody was signed in, no answer came): once the user
// is signed in, it releases them, so they print without a command typed; while nobody is
// signed in, it tells the user that jobs wait for the sign-in. Only the user's own held jobs
// on the virtual printer's queues whose state message is the backend's are touched: a job the
// user held on purpose, also one released before and held again before it printed, stays
// held. A job held for want of a printer belongs to the login it was printed under
// (HeldJobOwners): it goes only under that login; under another it stays held, and that login
// is told for whom it waits. A login whose own such jobs wait for its default printer is told
// so at its sign-in. Lives on the GUI thread.
class HeldJobRelease final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HeldJobRelease)

public:
    // How often it looks while the program runs.
    static constexpr int CHECK_INTERVAL_MS = 30000;
    // How often one job is released during one sign-in: a job that comes back held (its
    // datagram lost in a flood of another user's, say) is released again at the next looks, up
    // to this many times; then it stays held with the backend's reason until the next sign-in.
    static constexpr int MAX_RELEASES_PER_SIGN_IN = 10;
    // What a signed-out user is told; %1 is the number of jobs that go at the sign-in.
    static const QString WAITING_TEXT;
    // What another login is told; %1 is the number of jobs, %2 the login they wait for.
    static const QString WAITING_FOR_LOGIN_TEXT;

    using SignedIn = std::function<bool()>;
    // Whether the signed-in user has a default printer now.
    using HasDefaultPrinter = std::function<bool()>;
    // The login signed in now.
    using Account = std::function<QString()>;

    // Asks the process's HeldPrintJobs (platform::heldPrintJobs(), at each look).
    explicit HeldJobRelease(SignedIn signedIn, QObject* parent = nullptr);
    // Asks jobs, which is not owned and outlives this object.
    HeldJobRelease(platform::HeldPrintJobs& jobs, SignedIn signedIn, QObject* parent = nullptr);
    ~HeldJobRelease() override;

    // Looks once now (once the event loop runs) and then every CHECK_INTERVAL_MS.
    void Start();
    // The time between two looks (CHECK_INTERVAL_MS unless a test sets another).
    void SetCheckInterval(int milliseconds);
    // A job the program held because its user had no default printer
    // (virtualprinter::HELD_FOR_PRINTER_START) is released only once hasDefault says there is
    // one; without it such a job stays held.
    void SetDefaultPrinterCheck(HasDefaultPrinter hasDefault);
    // Whose jobs held for want of a printer are: without it, such a job goes under any login.
    void SetAccountCheck(Account account);
    // Where the logins of such jobs are kept (the data folder's unless set).
    void SetOwners(const HeldJobOwners& owners);

    // The user has just signed in: every job held for the program is released again, also one
    // released during an earlier sign-in; when jobs of the login wait for its default printer,
    // the login is told so (once, at this look or the first that lists the jobs). Returns how
    // many were released.
    int ReleaseAfterSignIn();
    // The program has just bound an intake port another program held: the jobs held meanwhile
    // are released again in the same way (signed out, they are only told of).
    int ReleaseAfterIntakeBound();

    // One look. Signed in: releases the held jobs, each at most MAX_RELEASES_PER_SIGN_IN times
    // per sign-in, so a job the program cannot take does not go round and round. Signed out:
    // tells the user when jobs that go at the sign-in wait that the user was not told of yet.
    // Returns how many were released.
    int Check();

signals:
    // Jobs wait for the sign-in; text says how many.
    void signal_jobs_wait_for_sign_in(QString text);
    // Jobs held for want of a printer wait for another login than the one signed in; text
    // says how many and for whom.
    void signal_jobs_wait_for_login(QString text);
    // Jobs held for want of a printer wait for the default printer of the login that has just
    // signed in: count of them.
    void signal_jobs_wait_for_default_printer(int count);

private:
    // The held jobs whose state message is the backend's; false when they could not be listed.
    bool ListWaiting(QVector<platform::HeldPrintJob>* waiting);
    void TellSignedOut(const QVector<platform::HeldPrintJob>& waiting);
    int ReleaseWaiting(const QVector<platform::HeldPrintJob>& waiting);
    void TellWaitingForOthers(const QHash<QString, QVector<int>>& byOwner);
    bool Release(const platform::HeldPrintJob& job);
    bool DefaultPrinterNow(int* known) const;

    platform::HeldPrintJobs* m_jobs = nullptr; // null: the process's
    platform::HeldPrintJobs& jobs() const;
    SignedIn m_signedIn;
    HasDefaultPrinter m_hasDefaultPrinter;
    Account m_account;
    HeldJobOwners m_owners;
    QTimer m_timer;
    // How often each job was released during the current sign-in (bounded in the jobs counted).
    QHash<int, int> m_released;
    // Jobs the signed-out user was told of.
    QSet<int> m_told;
    // Jobs of other logins the signed-in one was told of.
    QSet<int> m_toldForOthers;
    // The login has just signed in and is not told yet whether its jobs wait for its default
    // printer.
    bool m_tellOwnWaits = false;
    // The last look could not list the jobs (logged once).
    bool m_listFailing = false;
};
