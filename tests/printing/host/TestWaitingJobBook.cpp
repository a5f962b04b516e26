#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <QString>

#include "WaitingJobBook.h"

namespace {

using Full = WaitingJobBook::Full;
using Match = WaitingJobBook::Match;
constexpr qint64 LIFETIME = WaitingJobBook::LIFETIME_MS;
constexpr int PER_SENDER = WaitingJobBook::MAX_ALLOWED_PER_SENDER;
constexpr int PER_LOGIN = WaitingJobBook::MAX_ALLOWED_PER_LOGIN;
constexpr int TAKEN_PER_SENDER = WaitingJobBook::MAX_TAKEN_PER_SENDER;
const QString BOB = QStringLiteral("bob@example.com");
const QString BOB_DESK = QStringLiteral("bob-desk");

WaitingJobBook::Job job(const QString& sender, const QString& uuid, qint64 at, const QString& login = BOB)
{
    WaitingJobBook::Job allowed;
    allowed.sender = sender;
    allowed.uuid = uuid;
    allowed.allowedAtMs = at;
    allowed.loginAccount = login;
    allowed.loginChatId = login == BOB ? BOB_DESK : login + QStringLiteral("-desk");
    return allowed;
}

// Remembers the job; its bound's answer.
Full remember(WaitingJobBook* book, const WaitingJobBook::Job& allowed)
{
    Full full = Full::No;
    book->Remember(allowed, &full);
    return full;
}

Match take(WaitingJobBook* book, const QString& sender, const QString& uuid, qint64 now)
{
    WaitingJobBook::Job taken;
    return book->Take(sender, &uuid, BOB, BOB_DESK, now, &taken);
}

} // namespace

// A sender has its share and a login its list; beyond either a job is refused, and none waiting
// is pushed out by another sender's or another login's.
TEST(WaitingJobBook, JobsAreBoundedPerSenderAndLoginAndNoneIsPushedOut)
{
    WaitingJobBook book;
    ASSERT_EQ(remember(&book, job(QStringLiteral("alice-desk"), QStringLiteral("honest"), 0)), Full::No);
    for (int i = 0; i < 3 * PER_SENDER; ++i) {
        const Full full = remember(&book, job(QStringLiteral("mallory-desk"), QStringLiteral("flood-%1").arg(i), i));
        EXPECT_EQ(full, i < PER_SENDER ? Full::No : Full::Sender) << i;
    }
    // Its request again takes no more room, and is asked of the share without a refusal.
    EXPECT_EQ(book.FullFor(job(QStringLiteral("mallory-desk"), QStringLiteral("flood-0"), 100), 100), Full::No);
    EXPECT_EQ(remember(&book, job(QStringLiteral("mallory-desk"), QStringLiteral("flood-0"), 100)), Full::No);
    EXPECT_EQ(book.AllowedCount(100), 1 + PER_SENDER);
    // The login's list fills from many senders; then any sender's new job is refused.
    int n = 0;
    while (book.AllowedCount(200) < PER_LOGIN) {
        ASSERT_EQ(remember(&book,
                      job(QStringLiteral("sender-%1").arg(n / PER_SENDER), QStringLiteral("busy-%1").arg(n), 200)),
            Full::No);
        ++n;
    }
    EXPECT_EQ(book.FullFor(job(QStringLiteral("new-desk"), QStringLiteral("late"), 200), 200), Full::Login);
    EXPECT_EQ(remember(&book, job(QStringLiteral("new-desk"), QStringLiteral("late"), 200)), Full::Login);
    // Another login's list is its own.
    EXPECT_EQ(remember(&book, job(QStringLiteral("new-desk"), QStringLiteral("carols"), 200, QStringLiteral("carol"))),
        Full::No);
    EXPECT_EQ(take(&book, QStringLiteral("alice-desk"), QStringLiteral("honest"), 300), Match::Taken);
    // Those past their time are forgotten at every look, without a 102.
    EXPECT_EQ(book.AllowedCount(300 + LIFETIME), 0);
    EXPECT_EQ(book.FullFor(job(QStringLiteral("new-desk"), QStringLiteral("fresh"), 300 + LIFETIME), 300 + LIFETIME),
        Full::No);
}

// What a 102 finds, from the job's allowance until long after its time.
TEST(WaitingJobBook, AFileReadyTakesAnAllowedJobOnceAndIsToldWhyOtherwise)
{
    const QString alice = QStringLiteral("alice-desk");
    const QString uuid = QStringLiteral("job-1");
    WaitingJobBook book;
    remember(&book, job(alice, uuid, 0));
    EXPECT_EQ(take(&book, QStringLiteral("mallory-desk"), uuid, 10), Match::None) << "another sender's";
    EXPECT_EQ(take(&book, alice, QStringLiteral("job-2"), 10), Match::None) << "another uuid";
    WaitingJobBook::Job taken;
    ASSERT_EQ(book.Take(alice, &uuid, BOB, BOB_DESK, 10, &taken), Match::Taken);
    EXPECT_EQ(taken.uuid, uuid);
    EXPECT_EQ(take(&book, alice, uuid, 20), Match::Repeated);
    // Its request again allows nothing more within its time, and a new one after it.
    EXPECT_EQ(remember(&book, job(alice, uuid, 30)), Full::No);
    EXPECT_EQ(book.AllowedCount(30), 0);
    EXPECT_EQ(take(&book, alice, uuid, 10 + LIFETIME), Match::None);

    // A 102 without a uuid takes the sender's oldest.
    remember(&book, job(alice, QStringLiteral("older"), 1000));
    remember(&book, job(alice, QStringLiteral("newer"), 1001));
    ASSERT_EQ(book.Take(alice, nullptr, BOB, BOB_DESK, 1002, &taken), Match::Taken);
    EXPECT_EQ(taken.uuid, QStringLiteral("older"));

    // Under another login signed in now, or after its login signed out: refused, then repeated.
    remember(&book, job(alice, QStringLiteral("bobs"), 2000));
    EXPECT_EQ(book.Take(alice, &taken.uuid, BOB, BOB_DESK, 2000, &taken), Match::Repeated);
    const QString bobs = QStringLiteral("bobs");
    EXPECT_EQ(
        book.Take(alice, &bobs, QStringLiteral("carol"), QStringLiteral("carol-desk"), 2001, &taken), Match::SignedOut);
    EXPECT_EQ(take(&book, alice, bobs, 2002), Match::Repeated);
    remember(&book, job(alice, QStringLiteral("signed-out"), 3000));
    book.ForgetLogin(BOB, BOB_DESK, 3001);
    EXPECT_EQ(book.AllowedCount(3001), 0);
    EXPECT_EQ(take(&book, alice, QStringLiteral("signed-out"), 3002), Match::SignedOut);

    // One whose time lapsed is told so for its day; then it matches nothing.
    remember(&book, job(alice, QStringLiteral("late"), 4000));
    remember(&book, job(alice, QStringLiteral("forgotten"), 4000));
    EXPECT_EQ(take(&book, alice, QStringLiteral("late"), 4000 + LIFETIME), Match::Lapsed);
    EXPECT_EQ(take(&book, alice, QStringLiteral("late"), 4001 + LIFETIME), Match::Repeated);
    EXPECT_EQ(take(&book, alice, QStringLiteral("forgotten"), 4000 + WaitingJobBook::DAY_MS), Match::None);
}

// An allowed job's entry follows it: kept as it is allowed anew (its request again, also after its
// time or its login's sign-out), known again as it stood when an earlier run kept it, and given
// back for removal once the job is forgotten past its day.
TEST(WaitingJobBook, AnAllowedJobKeepsItsEntryFromItsAllowanceToTheEndOfItsDay)
{
    const QString alice = QStringLiteral("alice-desk");
    const qint64 DAY = WaitingJobBook::DAY_MS;
    const auto withEntry = [&](const QString& uuid, qint64 at) {
        WaitingJobBook::Job allowed = job(alice, uuid, at);
        allowed.entry = QStringLiteral("entry-") + uuid;
        return allowed;
    };
    WaitingJobBook book;
    Full full = Full::No;
    QString entry;
    ASSERT_TRUE(book.Remember(withEntry(QStringLiteral("back"), 0), &full, &entry));
    EXPECT_EQ(entry, QStringLiteral("entry-back"));
    EXPECT_EQ(book.Find(alice, QStringLiteral("back"), LIFETIME), WaitingJobBook::Known::Lapsed);
    // Its sender back after its time: allowed anew under the entry it has, not a new one.
    WaitingJobBook::Job again = job(alice, QStringLiteral("back"), LIFETIME + 1);
    again.entry = QStringLiteral("entry-new");
    ASSERT_TRUE(book.Remember(again, &full, &entry));
    EXPECT_EQ(entry, QStringLiteral("entry-back"));
    EXPECT_EQ(book.Find(alice, QStringLiteral("back"), LIFETIME + 2), WaitingJobBook::Known::Allowed);
    EXPECT_EQ(book.AllowedCount(LIFETIME + 2), 1);

    // Known again as an earlier run left it, by its age and its login's sign-out.
    const struct
    {
        const char* uuid;
        qint64 age;
        bool signedOut;
        WaitingJobBook::Known known;
    } restored[] = {
        { "waiting", 1000, false, WaitingJobBook::Known::Allowed },
        { "lapsed", LIFETIME, false, WaitingJobBook::Known::Lapsed },
        { "signed-out", 1000, true, WaitingJobBook::Known::SignedOut },
        { "past-its-day", DAY, false, WaitingJobBook::Known::No },
    };
    const qint64 now = 2 * LIFETIME;
    for (const auto& r : restored) {
        SCOPED_TRACE(r.uuid);
        book.Restore(withEntry(QLatin1String(r.uuid), now - r.age), r.signedOut, now);
        EXPECT_EQ(book.Find(alice, QLatin1String(r.uuid), now), r.known);
    }
    EXPECT_EQ(book.TakeGoneEntries(), QStringList { QStringLiteral("entry-past-its-day") });
    EXPECT_EQ(take(&book, alice, QStringLiteral("lapsed"), now), Match::Lapsed);
    // A 102 took it: its entry is the caller's now, never given back for removal.
    WaitingJobBook::Job taken;
    const QString waiting = QStringLiteral("waiting");
    ASSERT_EQ(book.Take(alice, &waiting, BOB, BOB_DESK, now, &taken), Match::Taken);
    EXPECT_EQ(taken.entry, QStringLiteral("entry-waiting"));

    // Past their day the others are forgotten, their entries given back once.
    book.Prune(now + DAY);
    QStringList gone = book.TakeGoneEntries();
    gone.sort();
    EXPECT_EQ(gone, QStringList({ QStringLiteral("entry-back"), QStringLiteral("entry-signed-out") }));
    EXPECT_TRUE(book.TakeGoneEntries().isEmpty());
}

// The jobs a 102 took are bounded per login and sender: another sender's taking more than the
// bound pushes none of them out, so a 102 sent again for a job that prints is still ignored.
TEST(WaitingJobBook, TakenJobsAreBoundedPerSenderSoAnothersNeverPushThemOut)
{
    WaitingJobBook book;
    const QString alice = QStringLiteral("alice-desk");
    const QString mallory = QStringLiteral("mallory-desk");
    remember(&book, job(alice, QStringLiteral("honest"), 0));
    ASSERT_EQ(take(&book, alice, QStringLiteral("honest"), 1), Match::Taken);
    for (int i = 0; i < 2 * TAKEN_PER_SENDER; ++i) {
        const QString uuid = QStringLiteral("taken-%1").arg(i);
        ASSERT_EQ(remember(&book, job(mallory, uuid, 2)), Full::No);
        ASSERT_EQ(take(&book, mallory, uuid, 2), Match::Taken);
    }
    EXPECT_EQ(take(&book, alice, QStringLiteral("honest"), 3), Match::Repeated);
    // The flooding sender's own oldest went: bounded, not kept for good.
    EXPECT_EQ(take(&book, mallory, QStringLiteral("taken-0"), 3), Match::None);
    EXPECT_EQ(take(&book, mallory, QStringLiteral("taken-%1").arg(2 * TAKEN_PER_SENDER - 1), 3), Match::Repeated);
}

// A sender of before the job uuids names none: each of its requests is a job of its own, and each
// 102 takes the oldest, also after one of its jobs was taken.
TEST(WaitingJobBook, RequestsWithoutAUuidAreEachAJobOfTheirOwn)
{
    WaitingJobBook book;
    const QString older = QStringLiteral("older-desk");
    WaitingJobBook::Job taken;
    remember(&book, job(older, QString(), 0));
    remember(&book, job(older, QString(), 1));
    EXPECT_EQ(book.AllowedCount(1), 2);
    EXPECT_EQ(book.Take(older, nullptr, BOB, BOB_DESK, 2, &taken), Match::Taken);
    EXPECT_EQ(book.Take(older, nullptr, BOB, BOB_DESK, 2, &taken), Match::Taken);
    remember(&book, job(older, QString(), 3));
    EXPECT_EQ(book.AllowedCount(3), 1) << "a job taken before is not this one";
    EXPECT_EQ(book.Take(older, nullptr, BOB, BOB_DESK, 4, &taken), Match::Taken);
    EXPECT_EQ(book.Take(older, nullptr, BOB, BOB_DESK, 5, &taken), Match::Repeated);
}

// Requests checked, 102s taken and sign-outs on several threads at once: each job is taken at
// most once, and the share and the list hold.
TEST(WaitingJobBook, JobsAllowedTakenAndForgottenOnSeveralThreadsKeepTheirBounds)
{
    WaitingJobBook book;
    constexpr int THREADS = 4;
    constexpr int JOBS = 200;
    std::atomic<int> taken { 0 };
    std::atomic<int> overShare { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            const QString sender = QStringLiteral("desk-%1").arg(t % 2);
            for (int i = 0; i < JOBS; ++i) {
                const QString uuid = QStringLiteral("job-%1-%2").arg(t).arg(i);
                WaitingJobBook::Job allowed = job(sender, uuid, i);
                allowed.entry = uuid;
                if (book.FullFor(allowed, i) == Full::No) {
                    remember(&book, allowed);
                }
                if (book.AllowedCount(i) > PER_LOGIN) {
                    ++overShare;
                }
                WaitingJobBook::Job found;
                if (book.Take(sender, &uuid, BOB, BOB_DESK, i, &found) == Match::Taken) {
                    ++taken;
                    EXPECT_EQ(found.uuid, uuid);
                }
                EXPECT_NE(take(&book, sender, uuid, i), Match::Taken) << "taken twice";
                EXPECT_EQ(book.Find(sender, uuid, i), WaitingJobBook::Known::No) << "known after its 102";
                book.TakeGoneEntries();
                if (t == 0 && i % 20 == 0) {
                    book.ForgetLogin(BOB, BOB_DESK, i);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(overShare, 0);
    EXPECT_GT(taken, 0);
    EXPECT_LE(taken, THREADS * JOBS);
    EXPECT_EQ(book.AllowedCount(JOBS), 0);
}
