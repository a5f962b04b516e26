#pragma once

#include <functional>
#include <map>
#include <mutex>

#include <QString>
#include <QStringList>
#include <QtGlobal>

// The printer host's book of room on the disk of its job folders: what each job in progress
// holds there, and whether a job fits beside them. A job holds room from the moment it is allowed
// (a claim, from its request until its download starts or its allowance lapses) until its folder
// goes (a reservation, from its download's start), in whole GRAIN_BYTES (rounded up), so that a
// sender's requests sent before their files count as much as its downloads. The room is judged
// from the disk's space outside the jobs in progress: its free bytes with what those jobs have
// written so far (as Written tells, key by key) counted back, less SPARE_BYTES, in whole grains
// (rounded down), less what the jobs hold. What a peer's own jobs write (a parked archive, block
// by block) thus moves no answer, and the sizes they reserve, shrink to or release move one only
// by whole grains: the answers to a peer's requests tell the free space no finer than a grain.
//
// Each job is an owner's (a sender's login on its desktop). An owner's jobs in progress are
// bounded in number, and the room they hold to a fair share: the room divided among the owners
// that hold room, the asking one counted, and one more (room kept for a sender yet to come), so
// that no owner, nor a party behind several, holds what the others need. A lone owner on an idle
// host takes any one job that fits. A job that fits the whole room but not beside what the others
// hold, or not within its owner's share now, waits its turn (Room::Wait...): it goes as the jobs
// in progress end. Any thread: one lock guards the claims and reservations, and the bytes written
// are asked under it.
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
    // The jobs in progress (claimed or reserved) one owner may have: twice as many as it may have
    // allowed and waiting for their files (WaitingJobBook::MAX_ALLOWED_PER_SENDER), so that over a
    // slow link a sender's next jobs are allowed, and upload, while its first ones download.
    static constexpr int MAX_JOBS_PER_OWNER = 32;
    // What a job may do: go now; wait its turn, as its owner has MAX_JOBS_PER_OWNER jobs in
    // progress, or as it is beyond its owner's share or beside what the others hold; or never
    // fit, as it needs more than the whole room.
    enum class Room { Go, WaitTooManyJobs, WaitShare, WaitOthers, NoRoom };
    static bool Waits(Room room) { return room != Room::Go && room != Room::NoRoom; }

    // Whether a job that needs that many bytes fits beside the claims and reservations where the
    // disk has available bytes free (-1: not known, and then it fits).
    bool Fits(qint64 needed, qint64 available, const Written& written = Written()) const;
    // What owner's job of that many bytes may do now (free space unknown: it goes unless its owner
    // has too many jobs). nowMs: the claims of an earlier time lapse first (-1: none lapse).
    Room Ask(const QString& owner,
        qint64 needed,
        qint64 available,
        const Written& written = Written(),
        qint64 nowMs = -1) const;
    // Ask, and when the job goes, claims its bytes for it under claimKey (a sender's job) until
    // untilMs, or until Reserve takes the claim or Unclaim drops it. A claim under the same key
    // again replaces the first.
    Room Claim(const QString& owner,
        const QString& claimKey,
        qint64 needed,
        qint64 available,
        const Written& written,
        qint64 nowMs,
        qint64 untilMs);
    // The claim goes (nothing when there is none).
    void Unclaim(const QString& claimKey);
    // The owners other than except whose claims hold room now (the claims of an earlier time than
    // nowMs lapse first; -1: none lapse).
    QStringList ClaimingOwners(const QString& except, qint64 nowMs = -1) const;
    // All of owner's claims go (its jobs stay allowed: their downloads take room as a job
    // without a claim does); how many went.
    int UnclaimOwner(const QString& owner);
    // Reserves bytes for key (a job of owner's) when they fit, or as much of the room as there is
    // when that is at least atLeast (and more than nothing); *reserved the bytes held. A job that
    // claimed its bytes takes the claim over (the owner is the claim's): within what it claimed it
    // is not asked its share again. One that claimed none, or less, is held to what its owner's
    // share leaves. False when not even atLeast fits: nothing is reserved, and the claim is gone.
    bool Reserve(const QString& key,
        qint64 bytes,
        qint64 atLeast,
        qint64 available,
        qint64* reserved,
        const Written& written = Written(),
        const QString& owner = QString(),
        const QString& claimKey = QString(),
        qint64 nowMs = -1);
    // Key holds that many bytes from now on, when that is less than it held.
    void Shrink(const QString& key, qint64 bytes);
    // Key's reservation goes (nothing when it has none).
    void Release(const QString& key);
    // The bytes all reservations hold (claims not counted).
    qint64 Held() const;
    // The bytes all claims hold.
    qint64 Claimed() const;
    // What one owner's jobs in progress hold now, claimed and reserved, each counted in whole
    // grains as the share counts them.
    struct Holding
    {
        int jobs = 0;
        qint64 bytes = 0;
    };
    Holding HeldBy(const QString& owner) const;
    // The bytes that path (a file, or a folder with all below it) takes up on the disk of
    // diskFolder, in the blocks it was given; what lies on another disk counts nothing.
    static qint64 BytesOnDisk(const QString& path, const QString& diskFolder);

private:
    struct Reservation
    {
        QString owner;
        qint64 bytes = 0;
        qint64 untilMs = -1; // a claim's end
    };
    // What the owners hold, claims and reservations together. m_lock held.
    struct Holders
    {
        std::map<QString, qint64> grains; // owner -> grains held
        std::map<QString, int> jobs; // owner -> jobs in progress
        qint64 total = 0; // grains held by all
    };
    Holders HoldersLocked() const;
    // The claims past nowMs go. m_lock held.
    void PruneLocked(qint64 nowMs) const;
    // Ask under the lock; *headroom (when given) the bytes owner may still take within its share.
    Room AskLocked(const QString& owner,
        qint64 needed,
        qint64 available,
        const Written& written,
        qint64* headroom = nullptr) const;
    // The disk's free bytes with what the jobs wrote counted back. m_lock held.
    qint64 OutsideLocked(qint64 available, const Written& written) const;
    // The room beside the reservations, in whole grains. m_lock held.
    qint64 RoomLocked(qint64 available, const Written& written) const;

    mutable std::mutex m_lock;
    std::map<QString, Reservation> m_reserved; // key (a job folder) -> its owner, the bytes it holds
    mutable std::map<QString, Reservation> m_claims; // claim key -> its owner, the bytes, its end
};
