/*
 * Keeps one JSON file per print job in a PrintSenderJobs folder under the data directory, named
 * after the job's uuid, holding the job's state and a copy mirrored in m_entries. Each Keep method
 * builds a fresh Entry and hands it to WriteLocked under m_lock, which writes the file and updates
 * the map only on success. Owe and Paid track an answer owed to the job's host, which survives
 * later Keep calls and, through Forget, the end of the job itself. EarlierRuns reads back files
 * left by other runs, deleting names that are not entries and marking unreadable ones spoilt.
 * Every file carries the run id so a run never reads back its own entries.
 */
#include "SenderJobJournal.h"

#include <json/json.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include "JournalFile.h"
#include "JsonReader.h"
#include "LogData.h"
#include "ProcessGlobals.h"

#include "PrintJobLimits.h"

namespace {

const QString FOLDER = QStringLiteral("PrintSenderJobs/");
const QString SUFFIX = QStringLiteral(".json");
// An entry is a few hundred bytes; anything far larger is not one of ours.
constexpr qint64 MAX_ENTRY_BYTES = 64 * 1024;

// Accepts only 1 to MAX_JOB_UUID_LENGTH ASCII letters, digits, '-' or '_', so no separator or dot
// can reach a path: "ab-1_C" passes, "../x" fails on '.'.
bool isPlainName(const QString& uuid)
{
    if (uuid.isEmpty() || uuid.size() > MAX_JOB_UUID_LENGTH) {
        return false;
    }
    for (const QChar c : uuid) {
        const ushort u = c.unicode();
        const bool plain
            = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '-' || u == '_';
        if (!plain) {
            return false;
        }
    }
    return true;
}

QString folder()
{
    // Empty when no data directory is set; every caller treats an empty folder as nothing to
    // write, read or remove.
    return g_dataDir.isEmpty() ? QString() : g_dataDir + FOLDER;
}

} // namespace

SenderJobJournal::SenderJobJournal(const QString& runId)
    : m_runId(runId)
{
}

QString SenderJobJournal::PathOf(const QString& uuid) const
{
    const QString root = folder();
    // For uuid "job7" this gives the folder plus "job7.json"; an empty result makes writes fail
    // and removals do nothing.
    return root.isEmpty() || !isPlainName(uuid) ? QString() : root + uuid + SUFFIX;
}

// With held, allowed and sent all false, WriteLocked writes "pending" when packed is true and
// "packing" when it is false.
bool SenderJobJournal::KeepPending(const QString& uuid,
    const QString& host,
    const QString& archive,
    bool packed,
    const QString& account,
    const QString& request,
    qint64 printedAtMs)
{
    Entry entry;
    entry.uuid = uuid;
    entry.host = host;
    entry.archive = archive;
    entry.packed = packed;
    entry.account = account;
    entry.request = request;
    entry.printedAtMs = printedAtMs;
    const std::lock_guard<std::mutex> locker(m_lock);
    return WriteLocked(entry);
}

// packed is forced false, so the state written is always "packing".
bool SenderJobJournal::KeepPacking(const QString& uuid,
    const QString& host,
    const QString& archive,
    const QString& account,
    const QString& packing,
    qint64 printedAtMs)
{
    Entry entry;
    entry.uuid = uuid;
    entry.host = host;
    entry.archive = archive;
    entry.packed = false;
    entry.account = account;
    entry.packing = packing;
    entry.printedAtMs = printedAtMs;
    const std::lock_guard<std::mutex> locker(m_lock);
    return WriteLocked(entry);
}

// No archive is set here, so the file's archive field is written as an empty string.
bool SenderJobJournal::KeepSent(const QString& uuid,
    const QString& host,
    qint64 sentAtMs,
    const QString& fileReady,
    qint64 waitingSinceMs,
    const QString& printer,
    const QString& account)
{
    Entry entry;
    entry.uuid = uuid;
    entry.host = host;
    entry.sent = true;
    entry.sentAtMs = sentAtMs;
    entry.fileReady = fileReady;
    entry.waitingSinceMs = waitingSinceMs;
    entry.printer = printer;
    entry.account = account;
    const std::lock_guard<std::mutex> locker(m_lock);
    return WriteLocked(entry);
}

// A refused job is written as "packed" and an allowed one as "allowed"; sentAtMs carries the
// held-since time, falling back to now when heldSinceMs is zero or negative.
bool SenderJobJournal::KeepHeld(const QString& uuid,
    const QString& host,
    const QString& archive,
    const QString& account,
    const QString& request,
    bool allowed,
    qint64 heldSinceMs,
    qint64 printedAtMs)
{
    Entry entry;
    entry.uuid = uuid;
    entry.host = host;
    entry.archive = archive;
    entry.account = account;
    entry.request = request;
    entry.held = !allowed;
    entry.allowed = allowed;
    entry.packed = allowed; // an allowed job's record was added
    entry.sentAtMs = heldSinceMs > 0 ? heldSinceMs : QDateTime::currentMSecsSinceEpoch();
    entry.printedAtMs = printedAtMs;
    const std::lock_guard<std::mutex> locker(m_lock);
    return WriteLocked(entry);
}

// Both sent and gaveUp are set, and "gave_up" comes first in WriteLocked's state order.
bool SenderJobJournal::KeepGaveUp(const QString& uuid,
    const QString& host,
    qint64 sentAtMs,
    const QString& printer,
    const QString& account)
{
    Entry entry;
    entry.uuid = uuid;
    entry.host = host;
    entry.sent = true;
    entry.gaveUp = true;
    entry.sentAtMs = sentAtMs;
    entry.printer = printer;
    entry.account = account;
    const std::lock_guard<std::mutex> locker(m_lock);
    return WriteLocked(entry);
}

// Writes an entry read by EarlierRuns again under this run's id; a spoilt entry carries only its
// uuid and is refused.
bool SenderJobJournal::Adopt(const Entry& entry)
{
    if (entry.spoilt) {
        return false;
    }
    const std::lock_guard<std::mutex> locker(m_lock);
    return WriteLocked(entry);
}

// Starts from the kept entry so the job's state is rewritten unchanged; an unknown uuid gets a
// bare "ended" entry. The write's result is ignored.
void SenderJobJournal::Owe(const QString& uuid, const QString& host, const QString& account, bool print)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    Entry entry;
    const auto it = m_entries.constFind(uuid);
    if (it != m_entries.constEnd()) {
        entry = it.value();
    } else {
        // The job ended here already: its entry is kept for the answer alone.
        entry.uuid = uuid;
        entry.host = host;
        entry.account = account;
        entry.ended = true;
    }
    // The time is taken only when nothing was owed yet: Owe(true) at 1000 then Owe(false) at 2000
    // leaves owed_answer 0 with owed_since 1000.
    if (entry.owedAnswer == NO_ANSWER) {
        entry.owedSinceMs = QDateTime::currentMSecsSinceEpoch();
    }
    entry.owedAnswer = print ? 1 : 0;
    WriteLocked(entry);
}

void SenderJobJournal::Paid(const QString& uuid)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    const auto it = m_entries.find(uuid);
    if (it == m_entries.end() || it->owedAnswer == NO_ANSWER) {
        return;
    }
    // An ended entry exists only for its answer, so once paid both the map entry and the file go.
    if (it->ended) {
        const QString path = PathOf(uuid);
        m_entries.erase(it);
        if (!path.isEmpty()) {
            QFile::remove(path);
        }
        return;
    }
    Entry entry = it.value();
    entry.owedAnswer = NO_ANSWER;
    entry.owedSinceMs = 0;
    // Must be erased first: WriteLocked copies a kept entry's owed answer into an entry with none,
    // which would restore the debt just cleared.
    m_entries.erase(it); // nothing owed to carry over
    WriteLocked(entry);
}

// Caller must hold m_lock. The entry is taken by value because the carried-over answer and the
// spoilt flag are set on it.
bool SenderJobJournal::WriteLocked(Entry entry)
{
    const QString path = PathOf(entry.uuid);
    if (path.isEmpty()) {
        return false;
    }
    const auto kept = m_entries.constFind(entry.uuid);
    // Keep calls build entries with no owed answer, so this carries a pending answer over to every
    // rewrite of the job.
    if (entry.owedAnswer == NO_ANSWER && kept != m_entries.constEnd() && kept->owedAnswer != NO_ANSWER) {
        entry.owedAnswer = kept->owedAnswer;
        entry.owedSinceMs = kept->owedSinceMs;
    }
    Json::Value value(Json::objectValue);
    value["uuid"] = entry.uuid.toStdString();
    value["host"] = entry.host.toStdString();
    // The first true flag wins: sent with gaveUp writes "gave_up", held alone writes "packed",
    // packed alone writes "pending", none writes "packing".
    value["state"] = entry.ended ? "ended"
        : entry.gaveUp           ? "gave_up"
        : entry.sent             ? "sent"
        : entry.allowed          ? "allowed"
        : entry.held             ? "packed"
        : entry.packed           ? "pending"
                                 : "packing";
    if (!entry.printer.isEmpty()) {
        value["printer"] = entry.printer.toStdString();
    }
    value["archive"] = entry.archive.toStdString();
    // Always written, as 0 when unset; for held entries it is the held-since time.
    value["sent_at"] = static_cast<Json::Int64>(entry.sentAtMs);
    if (!entry.fileReady.isEmpty()) {
        value["file_ready"] = entry.fileReady.toStdString();
    }
    if (entry.waitingSinceMs != 0) {
        value["waiting_since"] = static_cast<Json::Int64>(entry.waitingSinceMs);
    }
    if (!entry.account.isEmpty()) {
        value["account"] = entry.account.toStdString();
    }
    if (!entry.request.isEmpty()) {
        value["request"] = entry.request.toStdString();
    }
    if (!entry.packing.isEmpty()) {
        value["packing"] = entry.packing.toStdString();
    }
    if (entry.printedAtMs != 0) {
        value["printed_at"] = static_cast<Json::Int64>(entry.printedAtMs);
    }
    if (entry.owedAnswer != NO_ANSWER) {
        value["owed_answer"] = entry.owedAnswer;
        value["owed_since"] = static_cast<Json::Int64>(entry.owedSinceMs);
    }
    value["run"] = m_runId.toStdString();
    // Reported only when mkpath fails, since WriteObject is then never called and cannot replace
    // it.
    QString error = QStringLiteral("cannot make the folder");
    const bool written = QDir().mkpath(folder()) && JournalFile::WriteObject(path, value, &error);
    // On failure m_entries keeps the previous version, so memory still matches whatever the file
    // held before.
    if (!written) {
        LogData::instance()->WriteLog(
            QStringLiteral("@SenderJobJournal::Write#cannot keep job %1 in %2: %3").arg(entry.uuid, path, error), 2);
        return false;
    }
    // A written entry has full content, so a spoilt flag from an adopted entry must not stay.
    entry.spoilt = false;
    m_entries.insert(entry.uuid, entry);
    return true;
}

// When an answer is owed, the job's data is replaced by a minimal ended entry keeping host,
// account and the answer; Paid later removes it.
void SenderJobJournal::Forget(const QString& uuid)
{
    const QString path = PathOf(uuid);
    if (path.isEmpty()) {
        return;
    }
    const std::lock_guard<std::mutex> locker(m_lock);
    const auto it = m_entries.constFind(uuid);
    if (it != m_entries.constEnd() && it->owedAnswer != NO_ANSWER) {
        // Its host still awaits this side's word: the entry stays for it.
        Entry ended;
        ended.uuid = uuid;
        ended.host = it->host;
        ended.account = it->account;
        ended.ended = true;
        ended.owedAnswer = it->owedAnswer;
        ended.owedSinceMs = it->owedSinceMs;
        WriteLocked(ended);
        return;
    }
    m_entries.remove(uuid);
    QFile::remove(path);
}

// Unlike Forget, removes the entry and file even while an answer is owed.
void SenderJobJournal::Drop(const QString& uuid)
{
    const QString path = PathOf(uuid);
    if (!path.isEmpty()) {
        const std::lock_guard<std::mutex> locker(m_lock);
        m_entries.remove(uuid);
        QFile::remove(path);
    }
}

// Clears memory only; files stay on disk and, carrying this run's id, are still skipped by
// EarlierRuns.
void SenderJobJournal::ForgetRunForTests()
{
    const std::lock_guard<std::mutex> locker(m_lock);
    m_entries.clear();
}

// Returned entries are not put in m_entries; each becomes this run's only through Adopt. The lock
// is held for the whole scan.
QList<SenderJobJournal::Entry> SenderJobJournal::EarlierRuns()
{
    QList<Entry> entries;
    const QString root = folder();
    if (root.isEmpty()) {
        return entries;
    }
    const std::lock_guard<std::mutex> locker(m_lock);
    JournalFile::RemoveLeftovers(root);
    // Listed in name order, files only.
    const QStringList names = QDir(root).entryList({ QStringLiteral("*") + SUFFIX }, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        Entry entry;
        // Chopped before the suffix check; a name such as "A.JSON" matches the listing but fails
        // endsWith below and is removed.
        entry.uuid = name.chopped(SUFFIX.size());
        // Only plain uuids with our suffix, as written, name entries of ours (the listing
        // ignores case); anything else could never be forgotten.
        if (!name.endsWith(SUFFIX) || !isPlainName(entry.uuid)) {
            LogData::instance()->WriteLog(
                QStringLiteral("@SenderJobJournal::EarlierRuns#not an entry %1").arg(root + name), 2);
            QFile::remove(root + name);
            continue;
        }
        Json::Value value;
        // The file's name is the uuid; content that does not match it is spoilt too.
        if (JournalFile::ReadObject(root + name, MAX_ENTRY_BYTES, &value) != JournalFile::ReadState::Read
            || JsonReader::Text(value, "uuid") != entry.uuid) {
            LogData::instance()->WriteLog(
                QStringLiteral("@SenderJobJournal::EarlierRuns#unreadable %1, only its job is known").arg(root + name),
                2);
            // A spoilt entry knows only its uuid, enough for the caller to Forget or Drop it;
            // Adopt refuses it.
            entry.spoilt = true;
            entries.append(entry);
            continue;
        }
        // Written by this run, so m_entries already holds it.
        if (JsonReader::Text(value, "run") == m_runId) {
            continue;
        }
        entry.host = JsonReader::Text(value, "host");
        entry.archive = JsonReader::Text(value, "archive");
        entry.sent = JsonReader::Text(value, "state") == QLatin1String("sent");
        entry.sentAtMs = JsonReader::Int64(value, "sent_at");
        entry.fileReady = JsonReader::Text(value, "file_ready");
        entry.waitingSinceMs = JsonReader::Int64(value, "waiting_since");
        entry.printer = JsonReader::Text(value, "printer");
        entry.account = JsonReader::Text(value, "account");
        const QString state = JsonReader::Text(value, "state");
        // The "packed" state is the held one, mirroring WriteLocked's order.
        entry.held = state == QLatin1String("packed");
        entry.allowed = state == QLatin1String("allowed");
        // Only a job past its 100 has its record added.
        entry.packed = state != QLatin1String("packing") && !entry.held;
        entry.request = JsonReader::Text(value, "request");
        entry.packing = JsonReader::Text(value, "packing");
        entry.printedAtMs = JsonReader::Int64(value, "printed_at");
        entry.gaveUp = state == QLatin1String("gave_up");
        entry.ended = state == QLatin1String("ended");
        // A job that gave up had been sent, so "gave_up" reads back with sent true as KeepGaveUp
        // wrote it.
        entry.sent = entry.sent || entry.gaveUp;
        const int owed = JsonReader::Int(value, "owed_answer", NO_ANSWER);
        // An absent owed_answer defaults to NO_ANSWER, and any value other than 0 or 1 is treated
        // the same way.
        entry.owedAnswer = owed == 0 || owed == 1 ? owed : NO_ANSWER;
        entry.owedSinceMs = JsonReader::Int64(value, "owed_since");
        entries.append(entry);
    }
    return entries;
}
