#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <QString>

#include "JobRoomBook.h"

namespace {

constexpr qint64 MB = 1024 * 1024;
constexpr qint64 SPARE = JobRoomBook::SPARE_BYTES;
constexpr qint64 GRAIN = JobRoomBook::GRAIN_BYTES;

// How a peer's own jobs come to hold bytes on the host: each a reservation of its declared size,
// one shrunk to what its download brought, or two jobs sharing the bytes.
using MoveOwnReservations = std::function<bool(JobRoomBook* book, qint64 bytes, qint64 available)>;

// A peer that reads the host's free space by moving what its own jobs hold: for each size it
// asks whether a job of one grain still fits beside them, halving the sizes between an answer
// yes and an answer no. Returns the free space that the largest size answered yes tells.
qint64 probeFreeSpace(const MoveOwnReservations& hold, qint64 available, int* requests)
{
    qint64 yes = 0;
    qint64 no = qint64(1) << 40;
    *requests = 0;
    while (no - yes > 1) {
        const qint64 bytes = yes + (no - yes) / 2;
        JobRoomBook book;
        const bool fits = hold(&book, bytes, available) && book.Fits(GRAIN, available);
        ++*requests;
        (fits ? yes : no) = bytes;
    }
    return yes + GRAIN + SPARE;
}

} // namespace

// The room is the free space less the spare and what the jobs hold, in whole grains: a job fits
// when it needs no more, and two free spaces within one grain answer every size alike.
TEST(JobRoomBook, AJobFitsWithinTheWholeGrainsOfTheRoomLeft)
{
    JobRoomBook book;
    const struct
    {
        const char* what;
        qint64 available;
        qint64 needed;
        bool fits;
    } cases[] = {
        { "free space not known", -1, 1LL << 50, true },
        { "nothing beside the spare", SPARE, 1, false },
        { "less than a grain beside the spare", SPARE + GRAIN - 1, 1, false },
        { "a grain beside the spare", SPARE + GRAIN, GRAIN, true },
        { "a byte more than the grains", SPARE + 3 * GRAIN - 1, 2 * GRAIN + 1, false },
        { "as much as the grains", SPARE + 3 * GRAIN - 1, 2 * GRAIN, true },
        { "no room at all", 0, 0, false },
        { "less than the spare", SPARE / 2, 1, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(book.Fits(c.needed, c.available), c.fits);
    }
    for (qint64 needed = GRAIN; needed < 5 * GRAIN; needed += GRAIN / 4 + 1) {
        SCOPED_TRACE(needed);
        EXPECT_EQ(book.Fits(needed, SPARE + 3 * GRAIN), book.Fits(needed, SPARE + 4 * GRAIN - 1));
    }
}

// A job holds its room from its reservation until it is released: what the others hold is not
// given twice, an undeclared download takes what is left when that is less than its bound, and a
// download that brought less shrinks its reservation to what it brought.
TEST(JobRoomBook, ReservationsHoldTheirRoomUntilShrunkOrReleased)
{
    JobRoomBook book;
    const qint64 disk = SPARE + 10 * GRAIN;
    qint64 reserved = 0;
    ASSERT_TRUE(book.Reserve(QStringLiteral("a"), 6 * GRAIN, 6 * GRAIN, disk, &reserved));
    EXPECT_EQ(reserved, 6 * GRAIN);
    EXPECT_FALSE(book.Fits(4 * GRAIN + 1, disk));
    EXPECT_TRUE(book.Fits(4 * GRAIN, disk));
    // Declared and beyond the room: refused, nothing held.
    EXPECT_FALSE(book.Reserve(QStringLiteral("b"), 5 * GRAIN, 5 * GRAIN, disk, &reserved));
    EXPECT_EQ(book.Held(), 6 * GRAIN);
    // Undeclared: the room left, in whole grains, when that is at least what it needs.
    ASSERT_TRUE(book.Reserve(QStringLiteral("c"), 100 * GRAIN, 1, disk + GRAIN / 2, &reserved));
    EXPECT_EQ(reserved, 4 * GRAIN);
    EXPECT_FALSE(book.Reserve(QStringLiteral("d"), 100 * GRAIN, 1, disk, &reserved)) << "no room left";
    // Once downloaded it holds what it brought; a larger size never grows it.
    book.Shrink(QStringLiteral("c"), 3 * MB);
    book.Shrink(QStringLiteral("c"), 5 * GRAIN);
    EXPECT_EQ(book.Held(), 6 * GRAIN + 3 * MB);
    EXPECT_TRUE(book.Fits(3 * GRAIN, disk));
    book.Release(QStringLiteral("a"));
    book.Release(QStringLiteral("unknown"));
    EXPECT_EQ(book.Held(), 3 * MB);
    book.Release(QStringLiteral("c"));
    EXPECT_EQ(book.Held(), 0);
    // Unknown free space: the bytes asked are held.
    ASSERT_TRUE(book.Reserve(QStringLiteral("e"), 7 * MB, 7 * MB, -1, &reserved));
    EXPECT_EQ(reserved, 7 * MB);
}

// Downloads reserving and releasing on several threads never hold together more than the room.
TEST(JobRoomBook, ReservationsOnSeveralThreadsNeverHoldMoreThanTheRoom)
{
    JobRoomBook book;
    constexpr qint64 DISK = SPARE + 8 * GRAIN;
    std::atomic<int> over { 0 };
    std::atomic<int> granted { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const QString key = QStringLiteral("%1-%2").arg(t).arg(i);
                qint64 reserved = 0;
                if (book.Reserve(key, 3 * GRAIN, 3 * GRAIN, DISK, &reserved)) {
                    ++granted;
                    if (book.Held() > DISK - SPARE) {
                        ++over;
                    }
                    book.Shrink(key, GRAIN);
                    book.Release(key);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(over, 0);
    EXPECT_GT(granted, 0);
    EXPECT_EQ(book.Held(), 0);
}

// A peer that moves the sizes its own jobs reserve, shrink to or release learns in which grain
// the host's free space lies, never where in it: every free space of one grain reads alike.
TEST(JobRoomBook, APeerMovingItsOwnReservationsReadsTheFreeSpaceNoFinerThanAGrain)
{
    const qint64 own = 1234567891;
    const qint64 grainStart = SPARE + (own - SPARE) / GRAIN * GRAIN;
    const struct
    {
        const char* what;
        MoveOwnReservations hold;
    } ways[] = {
        { "one job reserves the size",
            [](JobRoomBook* book, qint64 bytes, qint64 available) {
                qint64 reserved = 0;
                return book->Reserve(QStringLiteral("own"), bytes, bytes, available, &reserved);
            } },
        { "one job shrinks to the size",
            [](JobRoomBook* book, qint64 bytes, qint64 available) {
                qint64 reserved = 0;
                const qint64 bound = (bytes / GRAIN + 1) * GRAIN;
                const bool taken = book->Reserve(QStringLiteral("own"), bound, bound, available, &reserved);
                book->Shrink(QStringLiteral("own"), bytes);
                return taken;
            } },
        { "two jobs share the size, a third comes and goes",
            [](JobRoomBook* book, qint64 bytes, qint64 available) {
                qint64 reserved = 0;
                const bool first = book->Reserve(QStringLiteral("a"), bytes / 2, bytes / 2, available, &reserved);
                const bool second
                    = book->Reserve(QStringLiteral("b"), bytes - bytes / 2, bytes - bytes / 2, available, &reserved);
                book->Reserve(QStringLiteral("c"), GRAIN / 3, GRAIN / 3, available, &reserved);
                book->Release(QStringLiteral("c"));
                return first && second;
            } },
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        int requests = 0;
        const qint64 read = probeFreeSpace(way.hold, own, &requests);
        EXPECT_LE(std::abs(read - own), GRAIN) << "read " << read << " in " << requests << " requests";
        for (const qint64 available : { grainStart, grainStart + 1, grainStart + GRAIN / 2, grainStart + GRAIN - 1 }) {
            SCOPED_TRACE(available);
            EXPECT_EQ(probeFreeSpace(way.hold, available, &requests), read);
        }
    }
}
