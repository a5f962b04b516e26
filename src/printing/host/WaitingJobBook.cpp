#include "WaitingJobBook.h"

#include <algorithm>
#include <utility>

namespace {

using Job = WaitingJobBook::Job;

// Whether two jobs were allowed under the same login, and whether from the same sender too.
bool sameLogin(const Job& a, const Job& b)
{
    return a.loginAccount == b.loginAccount && a.loginChatId == b.loginChatId;
}

bool sameLoginAndSender(const Job& a, const Job& b)
{
    return sameLogin(a, b) && a.sender == b.sender;
}

// Whether two requests are of one job: the same sender's, under the same uuid. Requests without
// a uuid (older senders) are never known for the same job: each is a job of its own.
bool sameJob(const Job& a, const Job& b)
{
    return a.sender == b.sender && !a.uuid.isEmpty() && a.uuid == b.uuid;
}

// Whether the job is the one a 102 of that sender names (any of the sender's without a uuid).
bool named(const Job& job, const QString& sender, const QString* uuid)
{
    return job.sender == sender && (uuid == nullptr || job.uuid == *uuid);
}

} // namespace

template <typename Keep>
void WaitingJobBook::EraseUnless(Jobs* list, Keep keep)
{
    for (auto it = list->begin(); it != list->end();) {
        if (keep(*it)) {
            ++it;
            continue;
        }
        if (!it->entry.isEmpty()) {
            m_gone << it->entry;
        }
        it = list->erase(it);
    }
}

WaitingJobBook::Full WaitingJobBook::FullFor(const Job& job, qint64 now)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    PruneLocked(now);
    return FullForLocked(job);
}

WaitingJobBook::Full WaitingJobBook::FullForLocked(const Job& job) const
{
    int ofLogin = 0;
    int ofSender = 0;
    for (const Job& known : m_allowed) {
        if (sameLogin(known, job)) {
            ++ofLogin;
            if (known.sender == job.sender) {
                // A request that came twice takes no more room.
                if (sameJob(known, job)) {
                    return Full::No;
                }
                ++ofSender;
            }
        }
    }
    if (ofSender >= MAX_ALLOWED_PER_SENDER) {
        return Full::Sender;
    }
    return ofLogin >= MAX_ALLOWED_PER_LOGIN ? Full::Login : Full::No;
}

bool WaitingJobBook::Remember(const Job& job, Full* full, QString* entry)
{
    *full = Full::No;
    if (entry != nullptr) {
        entry->clear();
    }
    // Without a sender no 102 could ever be matched to the job.
    if (job.sender.isEmpty()) {
        return true;
    }
    const std::lock_guard<std::mutex> locker(m_lock);
    PruneLocked(job.allowedAtMs);
    // One that came again after its job was taken (its send was answered too late and went
    // again) allows nothing: a 102 sent again meanwhile would download it a second time.
    for (const Job& taken : m_taken) {
        if (sameJob(taken, job) && job.allowedAtMs - taken.allowedAtMs < LIFETIME_MS) {
            return true;
        }
    }
    // A request that came twice (sent again while this host was away, or by a sender back after
    // the job's time) allows its job once, from now, under the entry it has: a second 102 cannot
    // print it again.
    for (Job& known : m_allowed) {
        if (sameJob(known, job)) {
            const QString kept = known.entry;
            known = job;
            known.entry = kept;
            if (entry != nullptr) {
                *entry = kept;
            }
            return true;
        }
    }
    // Nobody's job makes room for another's: beyond its bounds the new one is refused.
    *full = FullForLocked(job);
    if (*full != Full::No) {
        return false;
    }
    Job allowed = job;
    for (Jobs* list : { &m_lapsed, &m_signedOut }) {
        const auto it = std::find_if(list->begin(), list->end(), [&](const Job& j) { return sameJob(j, job); });
        if (it != list->end()) {
            allowed.entry = it->entry;
            list->erase(it);
        }
    }
    m_allowed.push_back(allowed);
    if (entry != nullptr) {
        *entry = allowed.entry;
    }
    return true;
}

WaitingJobBook::Known WaitingJobBook::Find(const QString& sender, const QString& uuid, qint64 now, Job* job)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    PruneLocked(now);
    if (sender.isEmpty() || uuid.isEmpty()) {
        return Known::No;
    }
    const std::pair<const Jobs*, Known> lists[]
        = { { &m_allowed, Known::Allowed }, { &m_lapsed, Known::Lapsed }, { &m_signedOut, Known::SignedOut } };
    for (const auto& list : lists) {
        for (const Job& known : *list.first) {
            if (named(known, sender, &uuid)) {
                if (job != nullptr) {
                    *job = known;
                }
                return list.second;
            }
        }
    }
    return Known::No;
}

void WaitingJobBook::Forget(const QString& sender, const QString& uuid)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    const auto same = [&](const Job& job) { return named(job, sender, &uuid); };
    for (Jobs* list : { &m_allowed, &m_lapsed, &m_signedOut }) {
        list->erase(std::remove_if(list->begin(), list->end(), same), list->end());
    }
}

void WaitingJobBook::Restore(const Job& job, bool signedOut, qint64 now)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    PruneLocked(now);
    if (now - job.allowedAtMs >= DAY_MS || job.sender.isEmpty()) {
        if (!job.entry.isEmpty()) {
            m_gone << job.entry;
        }
        return;
    }
    const auto same = [&](const Job& known) { return sameJob(known, job); };
    for (const Jobs* list : { &m_allowed, &m_lapsed, &m_signedOut, &m_taken }) {
        if (std::any_of(list->cbegin(), list->cend(), same)) {
            return; // known here already: this run keeps it
        }
    }
    if (signedOut) {
        AppendBounded(&m_signedOut, job, MAX_UNTAKEN_PER_SENDER);
    } else if (now - job.allowedAtMs >= LIFETIME_MS) {
        AppendBounded(&m_lapsed, job, MAX_UNTAKEN_PER_SENDER);
    } else {
        m_allowed.push_back(job);
    }
}

void WaitingJobBook::Prune(qint64 now)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    PruneLocked(now);
}

QStringList WaitingJobBook::TakeGoneEntries()
{
    const std::lock_guard<std::mutex> locker(m_lock);
    return std::exchange(m_gone, QStringList());
}

WaitingJobBook::Match WaitingJobBook::Take(const QString& sender,
    const QString* uuid,
    const QString& account,
    const QString& chatId,
    qint64 now,
    Job* job)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    PruneLocked(now);
    if (sender.isEmpty()) {
        return Match::None;
    }
    // Kept as answered: the same 102 sent again is ignored, and its request again allows nothing.
    // Its entry is the caller's now (the download's, or closed with the job's end).
    const auto answered = [&](const Job& found) {
        Job kept = found;
        kept.allowedAtMs = now;
        kept.entry.clear();
        AppendBounded(&m_taken, kept, MAX_TAKEN_PER_SENDER);
    };
    const auto take = [&](Jobs* list) {
        const auto it = std::find_if(list->begin(), list->end(), [&](const Job& j) { return named(j, sender, uuid); });
        if (it == list->end()) {
            return false;
        }
        *job = *it;
        list->erase(it);
        answered(*job);
        return true;
    };
    if (take(&m_allowed)) {
        // Allowed under a login that has signed out since: never printed under another.
        if (account.isEmpty() || account != job->loginAccount || chatId != job->loginChatId) {
            return Match::SignedOut;
        }
        return Match::Taken;
    }
    if (take(&m_signedOut)) {
        return Match::SignedOut;
    }
    if (take(&m_lapsed)) {
        return Match::Lapsed;
    }
    const bool repeated
        = std::any_of(m_taken.cbegin(), m_taken.cend(), [&](const Job& j) { return named(j, sender, uuid); });
    return repeated ? Match::Repeated : Match::None;
}

std::vector<WaitingJobBook::Job> WaitingJobBook::ForgetLogin(const QString& account, const QString& chatId, qint64 now)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    PruneLocked(now);
    const auto ofLogin = [&](const Job& job) { return job.loginAccount == account && job.loginChatId == chatId; };
    // Kept for their day: a 102 for one of them is told that its login signed out.
    Jobs forgotten;
    for (auto it = m_allowed.begin(); it != m_allowed.end();) {
        if (ofLogin(*it)) {
            forgotten.push_back(*it);
            AppendBounded(&m_signedOut, *it, MAX_UNTAKEN_PER_SENDER);
            it = m_allowed.erase(it);
        } else {
            ++it;
        }
    }
    return forgotten;
}

int WaitingJobBook::AllowedCount(qint64 now) const
{
    const std::lock_guard<std::mutex> locker(m_lock);
    return static_cast<int>(std::count_if(
        m_allowed.cbegin(), m_allowed.cend(), [now](const Job& job) { return now - job.allowedAtMs < LIFETIME_MS; }));
}

void WaitingJobBook::AppendBounded(Jobs* list, const Job& job, int perSender)
{
    list->push_back(job);
    // From the newest back: the oldest beyond the bound go, and only the login's and sender's own.
    int kept = 0;
    for (auto it = list->end(); it != list->begin();) {
        --it;
        if (sameLoginAndSender(*it, job) && ++kept > perSender) {
            if (!it->entry.isEmpty()) {
                m_gone << it->entry;
            }
            it = list->erase(it);
        }
    }
}

void WaitingJobBook::PruneLocked(qint64 now)
{
    // Jobs whose 102 never came lapse: one that comes yet is told so for the job's day, as is one
    // whose login signed out. Taken ones are forgotten once a request again can no longer matter.
    const auto fresh = [now](const Job& job) { return now - job.allowedAtMs < LIFETIME_MS; };
    const auto ofItsDay = [now](const Job& job) { return now - job.allowedAtMs < DAY_MS; };
    EraseUnless(&m_lapsed, ofItsDay);
    EraseUnless(&m_signedOut, ofItsDay);
    for (auto it = m_allowed.begin(); it != m_allowed.end();) {
        if (fresh(*it)) {
            ++it;
            continue;
        }
        const Job lapsed = *it;
        it = m_allowed.erase(it);
        if (ofItsDay(lapsed)) {
            AppendBounded(&m_lapsed, lapsed, MAX_UNTAKEN_PER_SENDER);
        } else if (!lapsed.entry.isEmpty()) {
            m_gone << lapsed.entry;
        }
    }
    EraseUnless(&m_taken, fresh);
}
