#include "JobRoomBook.h"

#include <algorithm>

qint64 JobRoomBook::CoarseRoom(qint64 available, qint64 held)
{
    const qint64 room = available - held - SPARE_BYTES;
    return room <= 0 ? room : room / GRAIN_BYTES * GRAIN_BYTES;
}

bool JobRoomBook::Fits(qint64 needed, qint64 available) const
{
    return available < 0 || needed <= CoarseRoom(available, Held());
}

bool JobRoomBook::Reserve(const QString& key, qint64 bytes, qint64 atLeast, qint64 available, qint64* reserved)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    const qint64 room = CoarseRoom(available, HeldLocked());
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
    return HeldLocked();
}

qint64 JobRoomBook::HeldLocked() const
{
    qint64 held = 0;
    for (const auto& reservation : m_reserved) {
        held += reservation.second;
    }
    return held;
}
