#include "SenderJobJournal.h"

#include <json/json.h>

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

bool SenderJobJournal::KeepPending(const QString& uuid,
    const QString& host,
    const QString& archive,
    bool packed,
    const QString& account)
{
    return Write(Entry { uuid, host, archive, false, 0, QString(), 0, false, QString(), packed, account });
}

bool SenderJobJournal::KeepSent(const QString& uuid,
    const QString& host,
    qint64 sentAtMs,
    const QString& fileReady,
    qint64 waitingSinceMs,
    const QString& printer,
    const QString& account)
{
    return Write(
        Entry { uuid, host, QString(), true, sentAtMs, fileReady, waitingSinceMs, false, printer, true, account });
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
    value["state"] = entry.sent ? "sent" : entry.packed ? "pending" : "packing";
    if (!entry.printer.isEmpty()) {
        value["printer"] = entry.printer.toStdString();
    }
    value["archive"] = entry.archive.toStdString();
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
    value["run"] = m_runId.toStdString();
    const std::lock_guard<std::mutex> locker(m_lock);
    QString error = QStringLiteral("cannot make the folder");
    const bool written = QDir().mkpath(folder()) && JournalFile::WriteObject(path, value, &error);
    if (!written) {
        LogData::instance()->WriteLog(
            QStringLiteral("@SenderJobJournal::Write#cannot keep job %1 in %2: %3").arg(entry.uuid, path, error), 2);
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
    JournalFile::RemoveLeftovers(root);
    const QStringList names = QDir(root).entryList({ QStringLiteral("*") + SUFFIX }, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        Entry entry;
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
            entry.spoilt = true;
            entries.append(entry);
            continue;
        }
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
        entry.packed = JsonReader::Text(value, "state") != QLatin1String("packing");
        entries.append(entry);
    }
    return entries;
}
