#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <QString>

#include "HostJobBook.h"

namespace {

using State = HostJobBook::State;
constexpr qint64 DAY = HostJobBook::ENDED_KEPT_MS;

HostJobBook::Job job(const QString& sender, const QString& uuid, State state, qint64 endedAt = 0)
{
    HostJobBook::Job known;
    known.sender = sender;
    known.uuid = uuid;
    known.state = state;
    known.entry = sender + QLatin1Char('/') + uuid;
    known.endedAtEpochMs = endedAt;
    return known;
}

} // namespace

// A job is known by its sender and uuid together, in its latest state; one without either is
// never noted (nothing could name it).
TEST(HostJobBook, AJobIsKnownBySenderAndUuidInItsLatestState)
{
    HostJobBook book;
    book.Put(job(QStringLiteral("alice"), QStringLiteral("u1"), State::Downloading));
    book.Put(job(QStringLiteral("alice"), QStringLiteral("u1"), State::Parked));
    book.Put(job(QString(), QStringLiteral("u2"), State::Parked));
    book.Put(job(QStringLiteral("alice"), QString(), State::Parked));
    HostJobBook::Job found;
    ASSERT_TRUE(book.Find(QStringLiteral("alice"), QStringLiteral("u1"), &found));
    EXPECT_EQ(found.state, State::Parked);
    EXPECT_FALSE(book.Find(QStringLiteral("mallory"), QStringLiteral("u1"), &found));
    EXPECT_FALSE(book.Find(QStringLiteral("alice"), QStringLiteral("u2"), &found));
    EXPECT_EQ(book.Count(), 1);
}

// Ended and withdrawn jobs go a day after their end, and beyond MAX_ENDED the oldest ended go
// first; jobs not ended stay whatever their age.
TEST(HostJobBook, EndedJobsGoAfterTheirDayOrOldestFirstBeyondTheBound)
{
    HostJobBook book;
    const qint64 now = 10 * DAY;
    book.Put(job(QStringLiteral("alice"), QStringLiteral("parked"), State::Parked));
    book.Put(job(QStringLiteral("alice"), QStringLiteral("old"), State::Ended, now - DAY));
    book.Put(job(QStringLiteral("alice"), QStringLiteral("withdrawn"), State::Withdrawn, now - DAY));
    book.Put(job(QStringLiteral("alice"), QStringLiteral("fresh"), State::Ended, now - DAY + 1));
    QStringList gone = book.PruneEnded(now);
    gone.sort();
    EXPECT_EQ(gone, (QStringList { QStringLiteral("alice/old"), QStringLiteral("alice/withdrawn") }));
    HostJobBook::Job found;
    EXPECT_TRUE(book.Find(QStringLiteral("alice"), QStringLiteral("parked"), &found));
    EXPECT_TRUE(book.Find(QStringLiteral("alice"), QStringLiteral("fresh"), &found));

    for (int i = 0; i < HostJobBook::MAX_ENDED; ++i) {
        book.Put(job(QStringLiteral("bob"), QString::number(i), State::Ended, now + i));
    }
    // "fresh" ended first of them all: it is the one beyond the bound.
    EXPECT_EQ(book.PruneEnded(now), QStringList { QStringLiteral("alice/fresh") });
    EXPECT_EQ(book.Count(), HostJobBook::MAX_ENDED + 1);
    EXPECT_TRUE(book.Find(QStringLiteral("alice"), QStringLiteral("parked"), &found));
}

// Jobs noted, looked up and pruned on several threads at once (the handler's GUI thread, the
// executor's, the queue watch's, the request checks'): each thread finds its own jobs in their
// latest state.
TEST(HostJobBook, JobsNotedOnSeveralThreadsAreEachFoundInTheirLatestState)
{
    HostJobBook book;
    constexpr int THREADS = 6;
    constexpr int JOBS = 300;
    std::vector<std::thread> threads;
    std::vector<int> misses(THREADS, 0);
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&book, &misses, t] {
            const QString sender = QStringLiteral("sender-%1").arg(t);
            for (int i = 0; i < JOBS; ++i) {
                const QString uuid = QString::number(i);
                book.Put(job(sender, uuid, State::Printing));
                book.Put(job(sender, uuid, State::Ended, 1000 + i));
                HostJobBook::Job found;
                if (!book.Find(sender, uuid, &found) || found.state != State::Ended) {
                    ++misses[t];
                }
                book.PruneEnded(1000);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(misses, std::vector<int>(THREADS, 0));
    EXPECT_EQ(book.Count(), THREADS * JOBS);
}
