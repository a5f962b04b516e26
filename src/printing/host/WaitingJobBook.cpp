#include "WaitingJobBook.h"

#include <algorithm>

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

template <typename Keep>
void eraseUnless(std::vector<Job>* jobs, Keep keep)
{
    jobs->erase(std::remove_if(jobs->begin(), jobs->end(), [&](const Job& job) { return !keep(job); }), jobs->end());
}

} // namespace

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

bool WaitingJobBook::Remember(const Job& job, Full* full)
{
    *full = Full::No;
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
    // A request that came twice (sent again while this host was away) allows its job once, so
    // that a second 102 cannot print it again.
    for (Job& known : m_allowed) {
        if (sameJob(known, job)) {
            known = job;
            return true;
        }
    }
    // Nobody's job makes room for another's: beyond its bounds the new one is refused.
    *full = FullForLocked(job);
    if (*full != Full::No) {
        return false;
    }
    m_allowed.push_back(job);
    return true;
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
    const auto answered = [&](const Job& found) {
        Job kept = found;
        kept.allowedAtMs = now;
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

void WaitingJobBook::ForgetLogin(const QString& account, const QString& chatId, qint64 now)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    PruneLocked(now);
    const auto ofLogin = [&](const Job& job) { return job.loginAccount == account && job.loginChatId == chatId; };
    // Kept for what is left of their time: a 102 for one of them is told that its login
    // signed out.
    for (const Job& job : m_allowed) {
        if (ofLogin(job)) {
            AppendBounded(&m_signedOut, job, MAX_UNTAKEN_PER_SENDER);
        }
    }
    eraseUnless(&m_allowed, [&](const Job& job) { return !ofLogin(job); });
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
            it = list->erase(it);
        }
    }
}

void WaitingJobBook::PruneLocked(qint64 now)
{
    // Jobs whose 102 never came lapse: one that comes yet is told so for as long again. Taken
    // ones are forgotten once a request again can no longer matter.
    const auto fresh = [now](const Job& job) { return now - job.allowedAtMs < LIFETIME_MS; };
    const auto toldLapsed = [now](const Job& job) { return now - job.allowedAtMs < LAPSED_FORGOTTEN_MS; };
    eraseUnless(&m_lapsed, toldLapsed);
    for (const Job& job : m_allowed) {
        if (!fresh(job) && toldLapsed(job)) {
            AppendBounded(&m_lapsed, job, MAX_UNTAKEN_PER_SENDER);
        }
    }
    eraseUnless(&m_allowed, fresh);
    eraseUnless(&m_taken, fresh);
    eraseUnless(&m_signedOut, fresh);
}
