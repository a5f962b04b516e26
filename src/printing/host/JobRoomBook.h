#pragma once

#include <map>
#include <mutex>

#include <QString>
#include <QtGlobal>

// The printer host's book of room on the disk of its job folders: what each job in progress
// holds there (from the start of its download until its folder goes), and whether a job fits
// beside them. A job fits when what it needs is within the room: the disk's free bytes less
// SPARE_BYTES in whole GRAIN_BYTES (rounded down), less what the others hold, each reservation
// in whole grains (rounded up). So the answers to a peer's requests tell the free space no finer
// than a grain, whatever sizes the peer's own jobs reserve, shrink to or release. Any thread: one
// lock guards the reservations.
class JobRoomBook
{
public:
    // Free space a job leaves on the host's disk at least.
    static constexpr qint64 SPARE_BYTES = 64LL * 1024 * 1024;
    // The unit the room is counted in.
    static constexpr qint64 GRAIN_BYTES = 64LL * 1024 * 1024;

    // The room for jobs where the disk has available bytes free and the jobs hold heldGrains
    // grains, in whole grains (not above 0 when there is none).
    static qint64 CoarseRoom(qint64 available, qint64 heldGrains);
    // Whether a job that needs that many bytes fits beside the reservations where the disk has
    // available bytes free (-1: not known, and then it fits).
    bool Fits(qint64 needed, qint64 available) const;
    // Reserves bytes for key when they fit, or as much of the room as there is when that is at
    // least atLeast (and more than nothing); *reserved the bytes held. False when not even that
    // fits: nothing is reserved.
    bool Reserve(const QString& key, qint64 bytes, qint64 atLeast, qint64 available, qint64* reserved);
    // Key holds that many bytes from now on, when that is less than it held.
    void Shrink(const QString& key, qint64 bytes);
    // Key's reservation goes (nothing when it has none).
    void Release(const QString& key);
    // The bytes all reservations hold.
    qint64 Held() const;

private:
    // The whole grains the reservations hold, each rounded up.
    qint64 HeldGrainsLocked() const;

    mutable std::mutex m_lock;
    std::map<QString, qint64> m_reserved; // key (a job folder) -> the bytes it holds
};
