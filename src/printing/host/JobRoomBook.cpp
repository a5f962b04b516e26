#include "JobRoomBook.h"

#include <algorithm>

namespace {

qint64 grainsUp(qint64 bytes)
{
    return bytes <= 0 ? 0 : (bytes - 1) / JobRoomBook::GRAIN_BYTES + 1;
}

} // namespace

qint64 JobRoomBook::CoarseRoom(qint64 available, qint64 heldGrains)
{
    const qint64 free = available - SPARE_BYTES;
    if (free <= 0) {
        return free;
    }
    return (free / GRAIN_BYTES - heldGrains) * GRAIN_BYTES;
}

bool JobRoomBook::Fits(qint64 needed, qint64 available) const
{
    if (available < 0) {
        return true;
    }
    const std::lock_guard<std::mutex> locker(m_lock);
    return needed <= CoarseRoom(available, HeldGrainsLocked());
}

bool JobRoomBook::Reserve(const QString& key, qint64 bytes, qint64 atLeast, qint64 available, qint64* reserved)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    const qint64 room = CoarseRoom(available, HeldGrainsLocked());
    qint64 taken = bytes;
    if (available >= 0 && room < bytes) {
        if (room < atLeast || room <= 0) {
            return false;
        }
        taken = room;
    }
    m_reserved[key] = taken;
    *reserved = taken;
    return true;
}

void JobRoomBook::Shrink(const QString& key, qint64 bytes)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    const auto it = m_reserved.find(key);
    if (it != m_reserved.end() && bytes < it->second) {
        it->second = std::max<qint64>(bytes, 0);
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
        held += reservation.second;
    }
    return held;
}

qint64 JobRoomBook::HeldGrainsLocked() const
{
    qint64 grains = 0;
    for (const auto& reservation : m_reserved) {
        grains += grainsUp(reservation.second);
    }
    return grains;
}
