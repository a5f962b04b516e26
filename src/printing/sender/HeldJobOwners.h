#pragma once

#include <QSet>
#include <QString>
#include <QtGlobal>

namespace Json {
class Value;
}

// Which login a job held for want of a printer was printed under, by the job's key in the print
// scheduler (virtualprinter::schedulerJobKey): the job goes, and is told of, only under that
// login. Kept in one small file below the data folder, private to the user and written whole,
// so it outlives the program's restart as the held job does; read back as outside input. Each
// call reads the file afresh, so every instance sees what another wrote. GUI thread.
class HeldJobOwners
{
public:
    // At most this many jobs are kept; the oldest go first.
    static constexpr int MAX_JOBS = 512;
    // A job the scheduler no longer holds is forgotten this long after it was first seen not
    // held: released, it may be on its way to being held again (its backend still runs).
    static constexpr qint64 FORGET_AFTER_MS = 10 * 60 * 1000;

    // folder: where the file lives; empty for the data folder (nothing is kept without one).
    explicit HeldJobOwners(const QString& folder = QString());

    // The job, held now, was printed under account. False (logged) when it could not be kept.
    // Beyond MAX_JOBS the entries kept longest ago go (one whose time cannot be one counts as
    // kept at nowMs).
    bool Keep(const QString& jobKey, const QString& account, qint64 nowMs);
    // The login the job was printed under; empty when none is known.
    QString OwnerOf(const QString& jobKey) const;
    // Whether two texts name the same login (as the print service compares them: trimmed,
    // without regard to case).
    static bool SameLogin(const QString& one, const QString& other);
    // One look at the scheduler's held jobs (stillHeld, at nowMs): a job not among them is noted
    // as gone from nowMs on, unless it was before, and forgotten once it has been gone
    // FORGET_AFTER_MS or more; one held again is no longer gone. A stored time that cannot be
    // one (in the future, before 1970, not a number) counts as nowMs.
    void ForgetEnded(const QSet<QString>& stillHeld, qint64 nowMs);

private:
    QString Path() const;
    Json::Value Read() const;
    bool Write(const Json::Value& jobs) const;

    QString m_folder;
};
