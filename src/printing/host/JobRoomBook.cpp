/*
 * Keeps two maps under one mutex and answers from them whether a job may go: claims, which carry
 * an end time and lapse whenever a call passing nowMs prunes them, and reservations keyed by job
 * folder. HoldersLocked rounds each entry up to whole grains and sums them per owner.
 * OutsideLocked adds what reserved jobs have written back onto the disk's free bytes, and
 * CoarseRoom turns that into whole-grain room. Claim records a Go from AskLocked as a claim, which
 * Reserve takes over and turns into a reservation that lasts until Shrink or Release. BytesOnDisk
 * measures allocated blocks apart from the book.
 */
#include "JobRoomBook.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include <QDirIterator>
#include <QFile>

namespace {

// Rounds up to whole grains: 1 byte and 1048576 bytes are each 1 grain, 1048577 bytes are 2, and 0
// or a negative count is 0.
qint64 grainsUp(qint64 bytes)
{
    return bytes <= 0 ? 0 : (bytes - 1) / JobRoomBook::GRAIN_BYTES + 1;
}

// The blocks a file or folder itself was given, when it lies on the disk disk.
qint64 blockBytes(const QString& path, dev_t disk)
{
    // lstat counts a link's own blocks, not its target's; a failed call or another device counts
    // 0, and st_blocks is in 512-byte units.
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || info.st_dev != disk) {
        return 0;
    }
    return qint64(info.st_blocks) * 512;
}

} // namespace

qint64 JobRoomBook::CoarseRoom(qint64 outside, qint64 heldGrains)
{
    // For example, outside = 200 MiB + 300 bytes leaves 136 MiB + 300 free, which is 136 grains;
    // holding 10 leaves 126 MiB. A non-positive free is returned as it is, and the result goes
    // negative when holdings exceed the free grains.
    const qint64 free = outside - SPARE_BYTES;
    if (free <= 0) {
        return free;
    }
    return (free / GRAIN_BYTES - heldGrains) * GRAIN_BYTES;
}

qint64 JobRoomBook::OutsideLocked(qint64 available, const Written& written) const
{
    // What the jobs have written is theirs, within what they hold: counted back as free, it is
    // counted once, in their reservations.
    qint64 outside = available;
    if (written) {
        for (const auto& reservation : m_reserved) {
            outside += std::max<qint64>(written(reservation.first), 0);
        }
    }
    return outside;
}

JobRoomBook::Holders JobRoomBook::HoldersLocked() const
{
    Holders holders;
    // Binding the mutable claims map through a const reference gives both pointers the same type,
    // so the initializer list can deduce one element type.
    const std::map<QString, Reservation>& claims = m_claims;
    for (const std::map<QString, Reservation>* book : { &m_reserved, &claims }) {
        for (const auto& held : *book) {
            const qint64 grains = grainsUp(held.second.bytes);
            holders.grains[held.second.owner] += grains;
            ++holders.jobs[held.second.owner];
            holders.total += grains;
        }
    }
    return holders;
}

void JobRoomBook::PruneLocked(qint64 nowMs) const
{
    // With -1 nothing lapses; a claim whose untilMs is negative never lapses.
    if (nowMs < 0) {
        return;
    }
    for (auto it = m_claims.begin(); it != m_claims.end();) {
        it = it->second.untilMs >= 0 && nowMs >= it->second.untilMs ? m_claims.erase(it) : std::next(it);
    }
}

qint64 JobRoomBook::RoomLocked(qint64 available, const Written& written) const
{
    return CoarseRoom(OutsideLocked(available, written), HoldersLocked().total);
}

JobRoomBook::Room JobRoomBook::AskLocked(const QString& owner,
    qint64 needed,
    qint64 available,
    const Written& written,
    qint64* headroom) const
{
    const Holders holders = HoldersLocked();
    const auto ownGrains = holders.grains.find(owner);
    const qint64 own = ownGrains == holders.grains.end() ? 0 : ownGrains->second * GRAIN_BYTES;
    const auto ownJobs = holders.jobs.find(owner);
    // The job count is checked first, so it holds even when the free space is unknown.
    if (ownJobs != holders.jobs.end() && ownJobs->second >= MAX_JOBS_PER_OWNER) {
        return Room::WaitTooManyJobs;
    }
    // With unknown free space the job goes and its headroom is unbounded.
    if (available < 0) {
        if (headroom != nullptr) {
            *headroom = std::numeric_limits<qint64>::max();
        }
        return Room::Go;
    }
    const qint64 outside = OutsideLocked(available, written);
    // The room with no job in progress: a job larger never fits, however long it waits.
    const qint64 whole = CoarseRoom(outside, 0);
    if (needed > whole) {
        return Room::NoRoom;
    }
    const qint64 free = CoarseRoom(outside, holders.total);
    // The owners that hold room, this one counted, and one more yet to come.
    const qint64 owners = qint64(holders.grains.size()) + (ownGrains == holders.grains.end() ? 1 : 0);
    // For example, with whole = 100 grains and two other owners holding room while the asker holds
    // none, owners is 3 and the divisor 4, so the share is 25 grains.
    const qint64 share = whole / GRAIN_BYTES / (owners + 1) * GRAIN_BYTES;
    // Nobody else has a job here, and this owner holds nothing yet.
    const bool alone = own == 0
        && std::all_of(holders.jobs.cbegin(), holders.jobs.cend(), [&owner](const std::pair<const QString, int>& jobs) {
               return jobs.first == owner;
           });
    // A lone owner may take the whole room; anyone else takes its share less what it holds, never
    // below 0.
    const qint64 mayTake = alone ? whole : std::max<qint64>(share - own, 0);
    if (headroom != nullptr) {
        *headroom = std::min(mayTake, free);
    }
    if (needed > mayTake) {
        // One that holds nothing yet waits for the others: its share grows as their jobs end.
        return own == 0 ? Room::WaitOthers : Room::WaitShare;
    }
    // A job within its share that still exceeds what the others leave free waits for them.
    return needed <= free ? Room::Go : Room::WaitOthers;
}

JobRoomBook::Room JobRoomBook::Ask(const QString& owner,
    qint64 needed,
    qint64 available,
    const Written& written,
    qint64 nowMs) const
{
    const std::lock_guard<std::mutex> locker(m_lock);
    // Lapsed claims are pruned before asking, so they hold no room.
    PruneLocked(nowMs);
    return AskLocked(owner, needed, available, written);
}

JobRoomBook::Room JobRoomBook::Claim(const QString& owner,
    const QString& claimKey,
    qint64 needed,
    qint64 available,
    const Written& written,
    qint64 nowMs,
    qint64 untilMs)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    PruneLocked(nowMs);
    // A request that came again asks for the one job it is, not beside itself.
    const auto again = m_claims.find(claimKey);
    Reservation earlier;
    const bool repeated = again != m_claims.end();
    if (repeated) {
        earlier = again->second;
        m_claims.erase(again);
    }
    // The earlier claim is already out of the book, so it does not compete with its own renewal.
    const Room room = AskLocked(owner, needed, available, written);
    if (room == Room::Go) {
        // Only a Go records a claim; a negative need is clamped to 0.
        m_claims[claimKey] = { owner, std::max<qint64>(needed, 0), untilMs };
    } else if (repeated) {
        // On refusal the earlier claim comes back unchanged.
        m_claims[claimKey] = earlier;
    }
    return room;
}

void JobRoomBook::Unclaim(const QString& claimKey)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    m_claims.erase(claimKey);
}

QStringList JobRoomBook::ClaimingOwners(const QString& except, qint64 nowMs) const
{
    const std::lock_guard<std::mutex> locker(m_lock);
    PruneLocked(nowMs);
    QStringList owners;
    for (const auto& claim : m_claims) {
        // Each owner appears once, in the order of the claim keys.
        if (claim.second.owner != except && !owners.contains(claim.second.owner)) {
            owners.append(claim.second.owner);
        }
    }
    return owners;
}

int JobRoomBook::UnclaimOwner(const QString& owner)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    int gone = 0;
    for (auto it = m_claims.begin(); it != m_claims.end();) {
        if (it->second.owner == owner) {
            it = m_claims.erase(it);
            ++gone;
        } else {
            ++it;
        }
    }
    return gone;
}

bool JobRoomBook::Fits(qint64 needed, qint64 available, const Written& written) const
{
    // Answers true without taking the lock; only the whole room beside all holdings is checked,
    // not shares or job counts.
    if (available < 0) {
        return true;
    }
    const std::lock_guard<std::mutex> locker(m_lock);
    return needed <= RoomLocked(available, written);
}

bool JobRoomBook::Reserve(const QString& key,
    qint64 bytes,
    qint64 atLeast,
    qint64 available,
    qint64* reserved,
    const Written& written,
    const QString& owner,
    const QString& claimKey,
    qint64 nowMs)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    PruneLocked(nowMs);
    QString holder = owner;
    qint64 claimed = -1;
    const auto claim = claimKey.isEmpty() ? m_claims.end() : m_claims.find(claimKey);
    if (claim != m_claims.end()) {
        holder = claim->second.owner;
        claimed = claim->second.bytes;
        // The claim is erased before anything can fail, so a false return leaves it gone.
        m_claims.erase(claim);
    }
    qint64 room = available >= 0 ? RoomLocked(available, written) : 0;
    if (claimed < bytes && !holder.isEmpty()) {
        // Beyond its claim, a job takes no more than its owner's share leaves.
        qint64 headroom = 0;
        // A need of 0 asks only for the job count and the headroom, and the new reservation is not
        // yet counted.
        if (AskLocked(holder, 0, available, written, &headroom) == Room::WaitTooManyJobs) {
            return false;
        }
        if (available >= 0) {
            // Within its claim a job keeps its claimed bytes. For example, claiming 10 MiB and
            // asking 30 MiB with headroom 4 MiB allows at most 10 MiB.
            room = std::min(room, std::max(headroom, claimed));
        }
    }
    qint64 taken = bytes;
    if (available >= 0 && room < bytes) {
        // With bytes = 50 MiB, room = 20 MiB and atLeast = 8 MiB, 20 MiB are taken; with atLeast =
        // 25 MiB nothing is taken.
        if (room < atLeast || room <= 0) {
            return false;
        }
        taken = room;
    }
    // The same key again replaces its earlier reservation, which never lapses.
    m_reserved[key] = { holder, taken, -1 };
    *reserved = taken;
    return true;
}

void JobRoomBook::Shrink(const QString& key, qint64 bytes)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    const auto it = m_reserved.find(key);
    // Only a smaller size is taken, negatives become 0, and an unknown key is ignored.
    if (it != m_reserved.end() && bytes < it->second.bytes) {
        it->second.bytes = std::max<qint64>(bytes, 0);
    }
}

void JobRoomBook::Release(const QString& key)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    m_reserved.erase(key);
}

qint64 JobRoomBook::Held() const
{
    const std::lock_guard<std::mutex> locker(m_lock);
    qint64 held = 0;
    // Raw bytes, not grains as HeldBy counts them.
    for (const auto& reservation : m_reserved) {
        held += reservation.second.bytes;
    }
    return held;
}

qint64 JobRoomBook::Claimed() const
{
    const std::lock_guard<std::mutex> locker(m_lock);
    qint64 claimed = 0;
    for (const auto& claim : m_claims) {
        claimed += claim.second.bytes;
    }
    return claimed;
}

JobRoomBook::Holding JobRoomBook::HeldBy(const QString& owner) const
{
    const std::lock_guard<std::mutex> locker(m_lock);
    const Holders holders = HoldersLocked();
    Holding holding;
    const auto jobs = holders.jobs.find(owner);
    if (jobs != holders.jobs.end()) {
        holding.jobs = jobs->second;
        // at() cannot throw here: HoldersLocked fills jobs and grains for the same owners.
        holding.bytes = holders.grains.at(owner) * GRAIN_BYTES;
    }
    return holding;
}

qint64 JobRoomBook::BytesOnDisk(const QString& path, const QString& diskFolder)
{
    struct stat disk = {};
    // If diskFolder cannot be stat'ed, nothing is counted.
    if (::stat(QFile::encodeName(diskFolder).constData(), &disk) != 0) {
        return 0;
    }
    qint64 bytes = blockBytes(path, disk.st_dev);
    // Hidden and system entries are included and subfolders are walked; symbolic links are not
    // followed, since FollowSymlinks is not given.
    QDirIterator below(
        path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (below.hasNext()) {
        bytes += blockBytes(below.next(), disk.st_dev);
    }
    return bytes;
}
