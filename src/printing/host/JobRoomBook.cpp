#include "JobRoomBook.h"

#include <sys/stat.h>

#include <algorithm>

#include <QDirIterator>
#include <QFile>

namespace {

qint64 grainsUp(qint64 bytes)
{
    return bytes <= 0 ? 0 : (bytes - 1) / JobRoomBook::GRAIN_BYTES + 1;
}

// The blocks a file or folder itself was given, when it lies on the disk disk.
qint64 blockBytes(const QString& path, dev_t disk)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || info.st_dev != disk) {
        return 0;
    }
    return qint64(info.st_blocks) * 512;
}

} // namespace

qint64 JobRoomBook::CoarseRoom(qint64 outside, qint64 heldGrains)
{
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

qint64 JobRoomBook::RoomLocked(qint64 available, const Written& written) const
{
    qint64 grains = 0;
    for (const auto& reservation : m_reserved) {
        grains += grainsUp(reservation.second.bytes);
    }
    return CoarseRoom(OutsideLocked(available, written), grains);
}

JobRoomBook::Share
JobRoomBook::ShareFor(const QString& owner, qint64 needed, qint64 available, const Written& written) const
{
    const std::lock_guard<std::mutex> locker(m_lock);
    int jobs = 0;
    qint64 grains = 0;
    for (const auto& reservation : m_reserved) {
        if (reservation.second.owner == owner) {
            ++jobs;
            grains += grainsUp(reservation.second.bytes);
        }
    }
    if (jobs >= MAX_JOBS_PER_OWNER) {
        return Share::TooManyJobs;
    }
    if (jobs == 0 || available < 0) {
        return Share::Within;
    }
    const qint64 share = CoarseRoom(OutsideLocked(available, written), 0) / SHARE_DIVISOR;
    return grains * GRAIN_BYTES + needed <= share ? Share::Within : Share::TooMuchRoom;
}

bool JobRoomBook::Fits(qint64 needed, qint64 available, const Written& written) const
{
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
    const QString& owner)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    const qint64 room = available >= 0 ? RoomLocked(available, written) : 0;
    qint64 taken = bytes;
    if (available >= 0 && room < bytes) {
        if (room < atLeast || room <= 0) {
            return false;
        }
        taken = room;
    }
    m_reserved[key] = { owner, taken };
    *reserved = taken;
    return true;
}

void JobRoomBook::Shrink(const QString& key, qint64 bytes)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    const auto it = m_reserved.find(key);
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
    for (const auto& reservation : m_reserved) {
        held += reservation.second.bytes;
    }
    return held;
}

qint64 JobRoomBook::BytesOnDisk(const QString& path, const QString& diskFolder)
{
    struct stat disk = {};
    if (::stat(QFile::encodeName(diskFolder).constData(), &disk) != 0) {
        return 0;
    }
    qint64 bytes = blockBytes(path, disk.st_dev);
    QDirIterator below(
        path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (below.hasNext()) {
        bytes += blockBytes(below.next(), disk.st_dev);
    }
    return bytes;
}
