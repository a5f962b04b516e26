#include "HeldJobOwners.h"

#include <limits>

#include <json/json.h>

#include "JournalFile.h"
#include "JsonReader.h"
#include "LogData.h"
#include "ProcessGlobals.h"

namespace {

const QString FILE_NAME = QStringLiteral("HeldPrintJobOwners.json");
// MAX_JOBS entries of a key, a login and a time fit well within it.
constexpr qint64 MAX_FILE_BYTES = 512 * 1024;
constexpr int MAX_KEY_LENGTH = 64;
constexpr int MAX_ACCOUNT_LENGTH = 320;

bool isUsableKey(const QString& key)
{
    return !key.isEmpty() && key.size() <= MAX_KEY_LENGTH;
}

} // namespace

HeldJobOwners::HeldJobOwners(const QString& folder)
    : m_folder(folder)
{
}

QString HeldJobOwners::Path() const
{
    const QString folder = m_folder.isEmpty() ? g_dataDir : m_folder;
    if (folder.isEmpty()) {
        return QString();
    }
    return folder.endsWith(QLatin1Char('/')) ? folder + FILE_NAME : folder + QLatin1Char('/') + FILE_NAME;
}

Json::Value HeldJobOwners::Read() const
{
    Json::Value object;
    const QString path = Path();
    if (path.isEmpty()) {
        return Json::Value(Json::objectValue);
    }
    const JournalFile::ReadState state = JournalFile::ReadObject(path, MAX_FILE_BYTES, &object);
    if (state == JournalFile::ReadState::Spoilt) {
        LogData::instance()->WriteLog(
            QStringLiteral("@HeldJobOwners::Read#unreadable %1: the owners of held jobs are unknown").arg(path), 2);
    }
    const Json::Value& jobs = JsonReader::Member(object, "jobs");
    return JsonReader::IsObject(jobs) ? jobs : Json::Value(Json::objectValue);
}

bool HeldJobOwners::Write(const Json::Value& jobs) const
{
    const QString path = Path();
    QString error = QStringLiteral("there is no data folder");
    Json::Value object(Json::objectValue);
    object["jobs"] = jobs;
    if (path.isEmpty() || !JournalFile::WriteObject(path, object, &error)) {
        LogData::instance()->WriteLog(
            QStringLiteral("@HeldJobOwners::Write#cannot keep the owners of held jobs in %1: %2").arg(path, error), 2);
        return false;
    }
    return true;
}

bool HeldJobOwners::Keep(const QString& jobKey, const QString& account, qint64 nowMs)
{
    if (!isUsableKey(jobKey) || account.isEmpty() || account.size() > MAX_ACCOUNT_LENGTH) {
        return false;
    }
    Json::Value jobs = Read();
    // Room for this one: the oldest entries go.
    while (jobs.size() >= Json::ArrayIndex(MAX_JOBS) && !jobs.isMember(jobKey.toStdString())) {
        std::string oldest;
        qint64 oldestAt = std::numeric_limits<qint64>::max();
        for (const std::string& key : jobs.getMemberNames()) {
            const qint64 at = JsonReader::Int64(jobs[key], "at");
            if (at < oldestAt) {
                oldest = key;
                oldestAt = at;
            }
        }
        jobs.removeMember(oldest);
    }
    Json::Value entry(Json::objectValue);
    entry["account"] = account.toStdString();
    entry["at"] = Json::Int64(nowMs);
    jobs[jobKey.toStdString()] = entry;
    return Write(jobs);
}

QString HeldJobOwners::OwnerOf(const QString& jobKey) const
{
    if (!isUsableKey(jobKey)) {
        return QString();
    }
    const QString account = JsonReader::Text(JsonReader::Member(Read(), jobKey.toStdString().c_str()), "account");
    return account.size() <= MAX_ACCOUNT_LENGTH ? account : QString();
}

bool HeldJobOwners::SameLogin(const QString& one, const QString& other)
{
    return one.trimmed().compare(other.trimmed(), Qt::CaseInsensitive) == 0;
}

void HeldJobOwners::ForgetEnded(const QSet<QString>& stillHeld, qint64 nowMs)
{
    Json::Value jobs = Read();
    bool changed = false;
    for (const std::string& key : jobs.getMemberNames()) {
        // Compared so that no time read from the file can overflow.
        const bool ended = !stillHeld.contains(QString::fromStdString(key))
            && JsonReader::Int64(jobs[key], "at") <= nowMs - FORGET_AFTER_MS;
        if (ended) {
            jobs.removeMember(key);
            changed = true;
        }
    }
    if (changed) {
        Write(jobs);
    }
}
