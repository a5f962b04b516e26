#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include <QString>

#include "JobRoomBook.h"

namespace {

constexpr qint64 MB = 1024 * 1024;
constexpr qint64 SPARE = JobRoomBook::SPARE_BYTES;
constexpr qint64 GRAIN = JobRoomBook::GRAIN_BYTES;

// The host's disk as a peer's jobs leave it: its free bytes, and what each job has written there.
struct Disk
{
    qint64 free = 0;
    std::map<QString, qint64> written;
    JobRoomBook::Written writtenBy() const
    {
        return [this](const QString& key) {
            const auto it = written.find(key);
            return it == written.end() ? qint64(0) : it->second;
        };
    }
};

// How a peer's own jobs come to hold bytes on the host: each a reservation of its declared size,
// one shrunk to what its download brought, two jobs sharing the bytes, or a parked archive that
// lowers the disk's free space block by block.
using MoveOwnJobs = std::function<bool(JobRoomBook* book, qint64 bytes, Disk* disk)>;

// A peer that reads the host's free space by moving what its own jobs hold and write: for each
// size it asks whether a job of one grain still fits beside them, halving the sizes between an
// answer yes and an answer no. Returns the free space that the largest size answered yes tells.
qint64 probeFreeSpace(const MoveOwnJobs& hold, qint64 available, int* requests)
{
    qint64 yes = 0;
    qint64 no = qint64(1) << 40;
    *requests = 0;
    while (no - yes > 1) {
        const qint64 bytes = yes + (no - yes) / 2;
        JobRoomBook book;
        Disk disk;
        disk.free = available;
        const bool fits = hold(&book, bytes, &disk) && book.Fits(GRAIN, disk.free, disk.writtenBy());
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
    book.Shrink(QStringLiteral("c"), GRAIN / 2);
    book.Shrink(QStringLiteral("c"), 5 * GRAIN);
    EXPECT_EQ(book.Held(), 6 * GRAIN + GRAIN / 2);
    EXPECT_TRUE(book.Fits(3 * GRAIN, disk));
    EXPECT_FALSE(book.Fits(3 * GRAIN + 1, disk));
    book.Release(QStringLiteral("a"));
    book.Release(QStringLiteral("unknown"));
    EXPECT_EQ(book.Held(), GRAIN / 2);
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

// Each job holds the megabytes it reserved, not a coarser unit: where 704 MiB are free beside the
// spare, eleven jobs of one megabyte leave room for many more, and for a job of 600 MiB.
TEST(JobRoomBook, SmallJobsHoldTheirOwnMegabytesAndLeaveTheRestOfTheRoom)
{
    JobRoomBook book;
    const qint64 disk = SPARE + 704 * MB;
    qint64 reserved = 0;
    for (int i = 0; i < 11; ++i) {
        ASSERT_TRUE(book.Reserve(QStringLiteral("small-%1").arg(i), MB, MB, disk, &reserved)) << i;
    }
    EXPECT_TRUE(book.Fits(MB, disk)) << "a twelfth";
    EXPECT_TRUE(book.Fits(600 * MB, disk));
    EXPECT_TRUE(book.Fits(693 * MB, disk));
    EXPECT_FALSE(book.Fits(693 * MB + 1, disk));
    // A job of a few bytes holds a megabyte at most.
    ASSERT_TRUE(book.Reserve(QStringLiteral("tiny"), 1000, 1000, disk, &reserved));
    EXPECT_TRUE(book.Fits(692 * MB, disk));
    EXPECT_FALSE(book.Fits(692 * MB + 1, disk));
}

// What the jobs in progress have written is counted once, in their reservations: a download that
// brought part of its archive leaves the room as it was, whatever the disk's free space fell by.
TEST(JobRoomBook, WhatTheJobsWroteIsCountedInTheirReservationsOnly)
{
    JobRoomBook book;
    Disk disk;
    disk.free = SPARE + 100 * MB;
    qint64 reserved = 0;
    ASSERT_TRUE(book.Reserve(QStringLiteral("a"), 40 * MB, 40 * MB, disk.free, &reserved, disk.writtenBy()));
    ASSERT_TRUE(book.Fits(60 * MB, disk.free, disk.writtenBy()));
    for (const qint64 brought : { qint64(4096), 17 * MB + 4096, 40 * MB }) {
        SCOPED_TRACE(brought);
        disk.written["a"] = brought;
        Disk now = disk;
        now.free = disk.free - brought;
        EXPECT_TRUE(book.Fits(60 * MB, now.free, now.writtenBy()));
        EXPECT_FALSE(book.Fits(60 * MB + 1, now.free, now.writtenBy()));
    }
    // Another's file (not a job's) takes room: the jobs do not count it back.
    EXPECT_FALSE(book.Fits(60 * MB, disk.free - 4096, Disk().writtenBy()));
}

// A peer that moves the sizes its own jobs reserve, shrink to, release or write on the host's
// disk learns in which megabyte the host's free space lies, never where in it: every free space
// of one megabyte reads alike.
TEST(JobRoomBook, APeerMovingItsOwnJobsReadsTheFreeSpaceNoFinerThanAMegabyte)
{
    static_assert(GRAIN == MB, "the room is counted in megabytes");
    const qint64 own = 1234567891;
    const qint64 grainStart = SPARE + (own - SPARE) / GRAIN * GRAIN;
    const struct
    {
        const char* what;
        MoveOwnJobs hold;
    } ways[] = {
        { "one job reserves the size",
            [](JobRoomBook* book, qint64 bytes, Disk* disk) {
                qint64 reserved = 0;
                return book->Reserve(QStringLiteral("own"), bytes, bytes, disk->free, &reserved, disk->writtenBy());
            } },
        { "one job shrinks to the size",
            [](JobRoomBook* book, qint64 bytes, Disk* disk) {
                qint64 reserved = 0;
                const qint64 bound = (bytes / GRAIN + 1) * GRAIN;
                const bool taken
                    = book->Reserve(QStringLiteral("own"), bound, bound, disk->free, &reserved, disk->writtenBy());
                book->Shrink(QStringLiteral("own"), bytes);
                return taken;
            } },
        { "two jobs share the size, a third comes and goes",
            [](JobRoomBook* book, qint64 bytes, Disk* disk) {
                qint64 reserved = 0;
                const auto reserve = [&](const char* key, qint64 size) {
                    return book->Reserve(QLatin1String(key), size, size, disk->free, &reserved, disk->writtenBy());
                };
                const bool first = reserve("a", bytes / 2);
                const bool second = reserve("b", bytes - bytes / 2);
                reserve("c", GRAIN / 3);
                book->Release(QStringLiteral("c"));
                return first && second;
            } },
        { "its parked archive of the size lowers the free space block by block",
            [](JobRoomBook* book, qint64 bytes, Disk* disk) {
                qint64 reserved = 0;
                const bool taken
                    = book->Reserve(QStringLiteral("own"), bytes, bytes, disk->free, &reserved, disk->writtenBy());
                const qint64 blocks = (bytes + 4095) / 4096 * 4096;
                disk->written["own"] = blocks;
                disk->free -= blocks;
                return taken;
            } },
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        int requests = 0;
        const qint64 read = probeFreeSpace(way.hold, own, &requests);
        EXPECT_LE(std::abs(read - own), GRAIN) << "read " << read << " in " << requests << " requests";
        for (const qint64 available :
            { grainStart, grainStart + 1, grainStart + 4096, grainStart + GRAIN / 2, grainStart + GRAIN - 1 }) {
            SCOPED_TRACE(available);
            EXPECT_EQ(probeFreeSpace(way.hold, available, &requests), read);
        }
    }
}

// An owner's jobs in progress are bounded in number, and the room they hold to the room divided
// among the owners holding room, the asking one and one more; a lone owner on an idle host takes
// any job that fits. A job that fits the whole room but not now waits its turn; only one larger
// than the whole room is refused.
TEST(JobRoomBook, EachOwnersJobsInProgressStayWithinItsFairShare)
{
    const qint64 disk = SPARE + 240 * MB;
    using Room = JobRoomBook::Room;
    const struct
    {
        const char* what;
        std::vector<qint64> own; // the owner's jobs in progress
        std::vector<std::vector<qint64>> others; // other owners' jobs, an owner a row
        qint64 needed;
        Room room;
    } cases[] = {
        { "nothing in progress, a job of all the room", {}, {}, 240 * MB, Room::Go },
        { "nothing in progress, a job larger than the room", {}, {}, 240 * MB + 1, Room::NoRoom },
        { "its own and the new within half", { 60 * MB }, {}, 60 * MB, Room::Go },
        { "its own and the new beyond half", { 60 * MB }, {}, 60 * MB + 1, Room::WaitShare },
        { "a small job counts its megabyte", { 1000 }, {}, 119 * MB, Room::Go },
        { "nothing of its own, within a third beside another", {}, { { 150 * MB } }, 80 * MB, Room::Go },
        { "nothing of its own, beyond a third beside another", {}, { { 100 * MB } }, 80 * MB + 1, Room::WaitOthers },
        { "within its share, beside another beyond its own", {}, { { 200 * MB } }, 41 * MB, Room::WaitOthers },
        { "two owners beside it: a quarter each", { 10 * MB }, { { 60 * MB }, { 60 * MB } }, 50 * MB, Room::Go },
        { "two owners beside it: beyond a quarter",
            { 10 * MB },
            { { 60 * MB }, { 60 * MB } },
            50 * MB + 1,
            Room::WaitShare },
        { "beside others' whole room, a small job waits", {}, { { 120 * MB }, { 120 * MB } }, MB, Room::WaitOthers },
        { "as many jobs as its bound",
            std::vector<qint64>(JobRoomBook::MAX_JOBS_PER_OWNER, 1000),
            {},
            1000,
            Room::WaitTooManyJobs },
        { "one fewer", std::vector<qint64>(JobRoomBook::MAX_JOBS_PER_OWNER - 1, 1000), {}, 1000, Room::Go },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool claimed : { false, true }) {
            SCOPED_TRACE(claimed ? "claimed" : "reserved");
            JobRoomBook book;
            int n = 0;
            const auto hold = [&](const QString& owner, qint64 bytes) {
                const QString key = QString::number(n++);
                qint64 reserved = 0;
                if (claimed) {
                    return book.Claim(owner, key, bytes, -1, {}, 0, -1) == Room::Go;
                }
                return book.Reserve(key, bytes, bytes, -1, &reserved, {}, owner);
            };
            for (const qint64 bytes : c.own) {
                ASSERT_TRUE(hold(QStringLiteral("own"), bytes));
            }
            for (size_t o = 0; o < c.others.size(); ++o) {
                for (const qint64 bytes : c.others[o]) {
                    ASSERT_TRUE(hold(QStringLiteral("other-%1").arg(o), bytes));
                }
            }
            EXPECT_EQ(book.Ask(QStringLiteral("own"), c.needed, disk), c.room);
            EXPECT_EQ(JobRoomBook::Waits(c.room), c.room != Room::Go && c.room != Room::NoRoom);
        }
    }
}

// Jobs claim their room when allowed: an owner that asks for many before any starts gets its share
// and its bound, no more; a download takes its job's claim over (no second share asked of it), one
// that claimed nothing is held to its owner's share, and a claim not taken lapses or goes.
TEST(JobRoomBook, ClaimsHoldRoomFromTheRequestUntilTheDownloadTakesThem)
{
    using Room = JobRoomBook::Room;
    const qint64 disk = SPARE + 48 * MB;
    JobRoomBook book;
    const QString mallory = QStringLiteral("mallory");
    int allowed = 0;
    for (int i = 0; i < 20; ++i) {
        allowed += book.Claim(mallory, QStringLiteral("m%1").arg(i), 6 * MB, disk, {}, 0, 1000) == Room::Go;
    }
    EXPECT_EQ(allowed, 4) << "a lone owner's half of the room";
    EXPECT_EQ(book.Claimed(), 24 * MB);
    // Requests checked again take no more room.
    EXPECT_EQ(book.Claim(mallory, QStringLiteral("m0"), 6 * MB, disk, {}, 0, 1000), Room::Go);
    EXPECT_EQ(book.Claimed(), 24 * MB);
    // Another owner's job of 13 MB fits beside mallory held to its share.
    EXPECT_EQ(book.Claim(QStringLiteral("carol"), QStringLiteral("c0"), 13 * MB, disk, {}, 0, 1000), Room::Go);
    // The download takes its claim over, whatever the share has become.
    qint64 reserved = 0;
    ASSERT_TRUE(book.Reserve(QStringLiteral("folder-m0"), 6 * MB, 6 * MB, disk, &reserved, {}, QString(),
        QStringLiteral("m0"), 10));
    EXPECT_EQ(reserved, 6 * MB);
    EXPECT_EQ(book.Held(), 6 * MB);
    EXPECT_EQ(book.Claimed(), 31 * MB);
    // A download that claimed nothing is held to what its owner's share leaves: carol's share is
    // a third of 48 beside mallory, of which 13 are hers.
    ASSERT_TRUE(book.Reserve(QStringLiteral("folder-c1"), 40 * MB, 1, disk, &reserved, {},
        QStringLiteral("carol"), QStringLiteral("unclaimed"), 10));
    EXPECT_EQ(reserved, 3 * MB);
    book.Release(QStringLiteral("folder-c1"));
    // Unclaimed, or past its time, a claim holds nothing.
    book.Unclaim(QStringLiteral("c0"));
    EXPECT_EQ(book.Claimed(), 18 * MB);
    EXPECT_EQ(book.Ask(mallory, 0, disk, {}, 1000), Room::Go);
    EXPECT_EQ(book.Claimed(), 0);
    EXPECT_EQ(book.Held(), 6 * MB);
}

// Two silent owners that hold what their shares let them leave an honest owner's small job its
// room at once, however they mix their sizes. (Only a lone owner on an idle host takes a job
// beyond its share: one job, that the others wait for.)
TEST(JobRoomBook, TwoSilentOwnersLeaveAnHonestOwnersJobItsRoom)
{
    using Room = JobRoomBook::Room;
    const qint64 disk = SPARE + 64 * MB;
    for (const qint64 size : { MB, 4 * MB, 16 * MB, 31 * MB }) {
        SCOPED_TRACE(size);
        JobRoomBook book;
        int n = 0;
        for (int round = 0; round < 40; ++round) {
            for (const char* silent : { "silent-1", "silent-2" }) {
                book.Claim(QLatin1String(silent), QString::number(n++), size, disk, {}, 0, -1);
                book.Claim(QLatin1String(silent), QString::number(n++), MB, disk, {}, 0, -1);
            }
        }
        EXPECT_EQ(book.Ask(QStringLiteral("honest"), MB, disk), Room::Go) << book.Claimed() / MB << " MB claimed";
    }
}

// Owners claiming, reserving and releasing on several threads, while the claims of one that left
// are dropped on another, never hold more than the room, nor one more than its bound of jobs.
TEST(JobRoomBook, ClaimsOnSeveralThreadsNeverHoldMoreThanTheRoom)
{
    using Room = JobRoomBook::Room;
    JobRoomBook book;
    constexpr qint64 DISK = SPARE + 40 * GRAIN;
    std::atomic<int> over { 0 };
    std::atomic<int> granted { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const QString owner = QStringLiteral("owner-%1").arg(t % 2);
            for (int i = 0; i < 300; ++i) {
                const QString key = QStringLiteral("%1-%2").arg(t).arg(i);
                if (book.Claim(owner, key, 3 * GRAIN, DISK, {}, 0, -1) != Room::Go) {
                    continue;
                }
                ++granted;
                const JobRoomBook::Holding holding = book.HeldBy(owner);
                if (book.Held() + book.Claimed() > DISK - SPARE || holding.bytes > DISK - SPARE
                    || holding.jobs > JobRoomBook::MAX_JOBS_PER_OWNER) {
                    ++over;
                }
                qint64 reserved = 0;
                if (book.Reserve(key, 3 * GRAIN, 3 * GRAIN, DISK, &reserved, {}, owner, key)) {
                    book.Shrink(key, GRAIN);
                    book.Release(key);
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            for (const QString& owner : book.ClaimingOwners(QStringLiteral("owner-0"))) {
                EXPECT_EQ(owner, QStringLiteral("owner-1"));
                book.UnclaimOwner(owner);
            }
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(over, 0);
    EXPECT_GT(granted, 0);
    EXPECT_EQ(book.Held(), 0);
    EXPECT_EQ(book.Claimed(), 0);
    EXPECT_EQ(book.HeldBy(QStringLiteral("owner-1")).jobs, 0);
}
