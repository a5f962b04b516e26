/*
 * Keeps each sender-side job as its own small JSON file named by its uuid; each KeepPending or
 * KeepSent replaces that file whole through QSaveFile. Every entry records m_runId. EarlierRuns
 * lists the entries whose run differs, and removes files it cannot parse or whose uuid does not
 * match the file name. One mutex serialises this object's writes, removals and folder scans. Paths
 * are built from g_dataDir; while it is empty, nothing is written, removed or listed.
 */
#include "SenderJobJournal.h"

#include <json/json.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "JsonReader.h"
#include "LogData.h"
#include "ProcessGlobals.h"

namespace {

const QString FOLDER = QStringLiteral("PrintSenderJobs/");
const QString SUFFIX = QStringLiteral(".json");
// An entry is a few hundred bytes; anything far larger is not one of ours.
constexpr qint64 MAX_ENTRY_BYTES = 64 * 1024;
// Longer uuids are refused, which keeps the file name bounded.
constexpr int MAX_UUID_LENGTH = 64;

bool isPlainName(const QString& uuid)
{
    // Only ASCII letters, digits, "-" and "_" pass, so a name cannot hold "/" or "." and stays one
    // file inside the folder. Example: "a1-b2" passes and "../x" fails.
    if (uuid.isEmpty() || uuid.size() > MAX_UUID_LENGTH) {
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
    return root.isEmpty() || !isPlainName(uuid) ? QString() : root + uuid + SUFFIX;
}

void SenderJobJournal::KeepPending(const QString& uuid, const QString& host, const QString& archive)
{
    Write(Entry { uuid, host, archive, false, 0 });
}

void SenderJobJournal::KeepSent(const QString& uuid, const QString& host, qint64 sentAtMs)
{
    Write(Entry { uuid, host, QString(), true, sentAtMs });
}

bool SenderJobJournal::Write(const Entry& entry)
{
    const QString path = PathOf(entry.uuid);
    if (path.isEmpty()) {
        return false;
    }
    Json::Value value(Json::objectValue);
    value["uuid"] = entry.uuid.toStdString();
    value["host"] = entry.host.toStdString();
    value["state"] = entry.sent ? "sent" : "pending";
    value["archive"] = entry.archive.toStdString();
    value["sent_at"] = static_cast<Json::Int64>(entry.sentAtMs);
    value["run"] = m_runId.toStdString();
    // The JSON is built before the lock, so the lock covers only the file work.
    const std::lock_guard<std::mutex> locker(m_lock);
    QSaveFile file(path);
    // mkpath recreates a removed folder on every write. commit replaces the old entry only once
    // the new text is fully written, so a failed write leaves the previous entry in place.
    const bool written = QDir().mkpath(folder()) && file.open(QIODevice::WriteOnly)
        && file.write(QByteArray::fromStdString(Json::FastWriter().write(value))) >= 0 && file.commit();
    if (!written) {
        LogData::instance()->WriteLog(
            QStringLiteral("@SenderJobJournal::Write#cannot keep job %1 in %2").arg(entry.uuid, path), 2);
    }
    return written;
}

void SenderJobJournal::Forget(const QString& uuid)
{
    const QString path = PathOf(uuid);
    if (!path.isEmpty()) {
        const std::lock_guard<std::mutex> locker(m_lock);
        QFile::remove(path);
    }
}

QList<SenderJobJournal::Entry> SenderJobJournal::EarlierRuns()
{
    QList<Entry> entries;
    const QString root = folder();
    if (root.isEmpty()) {
        return entries;
    }
    const std::lock_guard<std::mutex> locker(m_lock);
    // Names come in sorted order, so the result is ordered by uuid.
    const QStringList names = QDir(root).entryList({ QStringLiteral("*") + SUFFIX }, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        QFile file(root + name);
        Json::Value value;
        // The size is checked before opening, so an oversized file is never loaded; it then counts
        // as unreadable and is removed.
        const bool read = file.size() <= MAX_ENTRY_BYTES && file.open(QIODevice::ReadOnly)
            && JsonReader::ParseObject(file.readAll().toStdString(), &value);
        file.close();
        Entry entry;
        entry.uuid = JsonReader::Text(value, "uuid");
        // The file's name is the uuid; one that does not match is not an entry of ours.
        if (!read || entry.uuid + SUFFIX != name) {
            LogData::instance()->WriteLog(
                QStringLiteral("@SenderJobJournal::EarlierRuns#unreadable %1").arg(root + name), 2);
            QFile::remove(root + name);
            continue;
        }
        // Entries of the current run are left on disk and not listed.
        if (JsonReader::Text(value, "run") == m_runId) {
            continue;
        }
        entry.host = JsonReader::Text(value, "host");
        entry.archive = JsonReader::Text(value, "archive");
        entry.sent = JsonReader::Text(value, "state") == QLatin1String("sent");
        entry.sentAtMs = JsonReader::Int64(value, "sent_at");
        entries.append(entry);
    }
    return entries;
}
