#pragma once

#include <functional>
#include <map>
#include <mutex>

#include <QString>
#include <QtGlobal>

// The printer host's book of room on the disk of its job folders: what each job in progress
// holds there (from the start of its download until its folder goes), and whether a job fits
// beside them. Each job holds the bytes it reserved, in whole GRAIN_BYTES (rounded up). The room
// is judged from the disk's space outside the jobs in progress: its free bytes with what those
// jobs have written so far (as Written tells, key by key) counted back, less SPARE_BYTES, in whole
// grains (rounded down), less what the jobs hold. What a peer's own jobs write (a parked archive,
// block by block) thus moves no answer, and the sizes they reserve, shrink to or release move
// one only by whole grains: the answers to a peer's requests tell the free space no finer than a
// grain. Each reservation is a sender's: a sender's jobs in progress are bounded in number and,
// beside the first, to a share of the room (ShareFor), so that no sender, silent or not, holds
// what the others need. Any thread: one lock guards the reservations, and the bytes written are
// asked under it.
class JobRoomBook
{
public:
    // Free space a job leaves on the host's disk at least.
    static constexpr qint64 SPARE_BYTES = 64LL * 1024 * 1024;
    // The unit the room is counted in: a megabyte.
    static constexpr qint64 GRAIN_BYTES = 1024LL * 1024;
    // The bytes a job in progress (its key, a job folder) has written on the disk so far.
    using Written = std::function<qint64(const QString& key)>;

    // The room for jobs where the disk has outside bytes free beside the jobs in progress and
    // those hold heldGrains grains, in whole grains (not above 0 when there is none).
    static qint64 CoarseRoom(qint64 outside, qint64 heldGrains);
    // The jobs in progress one sender may have, and its share of the room.
    static constexpr int MAX_JOBS_PER_OWNER = 16;
    static constexpr int SHARE_DIVISOR = 2;
    // Whether a job of owner's that needs that many bytes is within owner's share.
    enum class Share { Within, TooManyJobs, TooMuchRoom };

    // Whether a job that needs that many bytes fits beside the reservations where the disk has
    // available bytes free (-1: not known, and then it fits).
    bool Fits(qint64 needed, qint64 available, const Written& written = Written()) const;
    // Whether owner may have one more job in progress, of that many bytes: fewer than
    // MAX_JOBS_PER_OWNER of its own, and with those it holds, unless it holds none, within a
    // SHARE_DIVISOR-th of the room outside the jobs (free space unknown: any size). Its jobs beyond
    // wait their turn: they go as its earlier ones end, so a job that fits is never refused.
    Share ShareFor(const QString& owner, qint64 needed, qint64 available, const Written& written = Written()) const;
    // Reserves bytes for key (a job of owner's) when they fit, or as much of the room as there is
    // when that is at least atLeast (and more than nothing); *reserved the bytes held. False when
    // not even that fits: nothing is reserved.
    bool Reserve(const QString& key,
        qint64 bytes,
        qint64 atLeast,
        qint64 available,
        qint64* reserved,
        const Written& written = Written(),
        const QString& owner = QString());
    // Key holds that many bytes from now on, when that is less than it held.
    void Shrink(const QString& key, qint64 bytes);
    // Key's reservation goes (nothing when it has none).
    void Release(const QString& key);
    // The bytes all reservations hold.
    qint64 Held() const;
    // The bytes that path (a file, or a folder with all below it) takes up on the disk of
    // diskFolder, in the blocks it was given; what lies on another disk counts nothing.
    static qint64 BytesOnDisk(const QString& path, const QString& diskFolder);

private:
    struct Reservation
    {
        QString owner;
        qint64 bytes = 0;
    };
    // The disk's free bytes with what the jobs wrote counted back. m_lock held.
    qint64 OutsideLocked(qint64 available, const Written& written) const;
    // The room beside the reservations, in whole grains. m_lock held.
    qint64 RoomLocked(qint64 available, const Written& written) const;

    mutable std::mutex m_lock;
    std::map<QString, Reservation> m_reserved; // key (a job folder) -> its sender, the bytes it holds
};
