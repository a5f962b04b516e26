/*
 * Tests RepeatedLogLines, a per-kind limiter for log lines built with an interval in milliseconds
 * and a clock function. Admit returns the line to log or empty text: the first line of a kind in
 * an interval passes and the rest are counted. A count is appended to the next line that passes,
 * or returned by Flush once its interval has ended. Injecting the clock lets the test set time by
 * hand, and the second test shows Admit deciding and counting correctly across threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "RepeatedLogLines.h"

TEST(RepeatedLogLines, WritesTheFirstLineOfAnIntervalAndCountsTheRest)
{
    qint64 now = 5000;
    // The lambda reads now by reference, so each assignment below moves the limiter's clock.
    RepeatedLogLines lines(1000, [&now] { return now; });
    // The interval opens at 5000 and runs to 6000: the lines at 5001 and 5999 are counted, 2, and
    // reported on the line at 6000; the line at 5500 has another kind and passes.
    const struct
    {
        qint64 at;
        const char* kind;
        QString logged;
    } steps[] = {
        { 5000, "dropped", QStringLiteral("a") },
        { 5001, "dropped", QString() },
        { 5500, "other", QStringLiteral("a") }, // kinds are counted apart
        { 5999, "dropped", QString() },
        // The next interval's first line carries the count of the one before.
        { 6000, "dropped", QStringLiteral("a (2 more \"dropped\" lines in the last 1 s were not logged)") },
        { 9000, "dropped", QStringLiteral("a") }, // nothing left out: no count
    };
    for (const auto& step : steps) {
        now = step.at;
        EXPECT_EQ(lines.Admit(QString::fromLatin1(step.kind), QStringLiteral("a")), step.logged) << step.at;
    }

    // A flood that stops is still counted once its interval is over.
    now = 10000;
    lines.Admit(QStringLiteral("flood"), QStringLiteral("x"));
    for (int i = 0; i < 5; ++i) {
        lines.Admit(QStringLiteral("flood"), QStringLiteral("x"));
    }
    // The interval opened at 10000 is not over, so there is nothing to report yet.
    EXPECT_TRUE(lines.Flush().isEmpty());
    now = 11000;
    EXPECT_EQ(lines.Flush(), QStringList { QStringLiteral("5 more \"flood\" lines in the last 1 s were not logged") });
    // The count was handed out by the previous Flush, so a second Flush has nothing, and the next
    // line passes bare.
    EXPECT_TRUE(lines.Flush().isEmpty());
    EXPECT_EQ(lines.Admit(QStringLiteral("flood"), QStringLiteral("x")), QStringLiteral("x"));
}

TEST(RepeatedLogLines, ManyThreadsLogOneLineAndCountEveryOther)
{
    std::atomic<qint64> now { 0 };
    RepeatedLogLines lines(1000, [&now] { return now.load(); });
    constexpr int THREADS = 4;
    constexpr int LINES = 2000;
    std::atomic<int> logged { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < LINES; ++i) {
                if (!lines.Admit(QStringLiteral("k"), QStringLiteral("line")).isEmpty()) {
                    ++logged;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // All 8000 calls fall in the one interval at time 0, so exactly one passes and 7999 are
    // counted with none lost between threads.
    EXPECT_EQ(logged.load(), 1);
    now = 1000;
    EXPECT_EQ(lines.Flush(),
        QStringList { QStringLiteral("%1 more \"k\" lines in the last 1 s were not logged").arg(THREADS * LINES - 1) });
}
