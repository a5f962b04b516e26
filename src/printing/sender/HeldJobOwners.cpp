#include "HeldJobOwners.h"

#include <algorithm>
#include <utility>
#include <vector>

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

// A time of the file, read as one: a member that is no time the program could have written by
// nowMs (missing, not an integer, before 1970, in the future) reads as nowMs.
qint64 storedTime(const Json::Value& entry, const char* member, qint64 nowMs)
{
    const qint64 at = JsonReader::Int64(entry, member, -1);
    return at >= 0 && at <= nowMs ? at : nowMs;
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
    const std::string key = jobKey.toStdString();
    if (!jobs.isMember(key) && jobs.size() >= Json::ArrayIndex(MAX_JOBS)) {
        // Room for this one: the oldest entries go, however many the file held.
        std::vector<std::pair<qint64, std::string>> byAge;
        for (const std::string& name : jobs.getMemberNames()) {
            byAge.emplace_back(storedTime(jobs[name], "at", nowMs), name);
        }
        std::sort(byAge.begin(), byAge.end());
        const size_t surplus = byAge.size() - size_t(MAX_JOBS) + 1;
        for (size_t i = 0; i < surplus; ++i) {
            jobs.removeMember(byAge[i].second);
        }
    }
    Json::Value entry(Json::objectValue);
    entry["account"] = account.toStdString();
    entry["at"] = Json::Int64(nowMs);
    jobs[key] = entry;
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
        Json::Value& entry = jobs[key];
        if (!JsonReader::IsObject(entry)) {
            jobs.removeMember(key);
            changed = true;
            continue;
        }
        if (stillHeld.contains(QString::fromStdString(key))) {
            // Held (again): its time away starts anew when it is next seen not held.
            if (entry.isMember("gone")) {
                entry.removeMember("gone");
                changed = true;
            }
            continue;
        }
        const qint64 gone = JsonReader::Int64(entry, "gone", -1);
        if (gone < 0 || gone > nowMs) {
            // First seen not held now, or a time that cannot be one (a clock set back, a file
            // written by hand): counted from now.
            entry["gone"] = Json::Int64(nowMs);
            changed = true;
        } else if (gone <= nowMs - FORGET_AFTER_MS) {
            jobs.removeMember(key);
            changed = true;
        }
    }
    if (changed) {
        Write(jobs);
    }
}
