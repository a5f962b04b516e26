#pragma once

// The request handler's own names, shared by the files of PrintServerSideRequestHandler.

#include <mutex>

#include <QString>
#include <QtGlobal>

namespace hostrequests {

// An entry file is a few hundred bytes; anything far larger is not one of ours.
constexpr qint64 MAX_ENTRY_BYTES = 64 * 1024;

// Below the data folder: the job folders, and the entries that keep the jobs in progress.
extern const QString JOBS_FOLDER;
extern const QString ENTRIES_FOLDER;
extern const QString ENTRY_SUFFIX;
// The names of the entries of allowed jobs, before their download names their folder.
extern const QString ALLOWED_ENTRY_PREFIX;

void warn(const QString& text);
// A normal event: the running log only, never the console.
void note(const QString& text);
// Taken by every write and removal of an entry file, and by the removal of the temporaries
// that cut-off writes left: a write's temporary is never taken for a leftover.
std::mutex& entryLock();
// The folder (and the missing ones above it), for this user only: another user's print job is
// a private document. An existing folder is made private too.
bool makePrivateFolder(const QString& folder);
// A folder below root that did not exist before: the time stamp, then the time stamp with
// "_2", "_3", ... when jobs arrive within the same second. Its name is the job's entry's, so a
// name whose entry is still there (a job whose queue job is watched, its folder gone) is not
// taken either. Empty when none could be made.
QString newJobFolder(const QString& root, const QString& stamp);
// A name of one file or folder: not empty, not "." or "..", no separator or control character.
bool isPlainFileName(const QString& name);
// Whether a command's job uuid is within MAX_JOB_UUID_LENGTH bytes (UTF-8); a longer one is logged (by its
// length) as a command of that number from sender that is not taken.
bool uuidWithinBound(const QString& uuid, const QString& sender, int command);
// A sender's job among the parked ones: uuids are the senders' own.
QString parkedKey(const QString& sender, const QString& uuid);
// A job's entry file for its job folder (the folder's own name, which the host chose).
QString entryPathFor(const QString& folder);
// The sender's command 1 with the job's end; hostWritesRecord names who closes its record
// ("record_by": "host" or "sender").
QString resultMessage(const QString& uuid, bool printed, const QString& reason, bool hostWritesRecord = true);

} // namespace hostrequests
