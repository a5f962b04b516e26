#include "AwayLoginResults.h"

#include <algorithm>
#include <utility>

#include "LogData.h"
#include "MonotonicClock.h"

namespace {

void logDropped(const QString& text)
{
    LogData::instance()->WriteLog(text, 2);
}

} // namespace

AwayLoginResults::AwayLoginResults(int maxPerPeer, qint64 lifetimeMs)
    : m_maxPerPeer(maxPerPeer)
    , m_lifetimeMs(lifetimeMs)
    , m_clock(monotonicMs)
{
}

bool AwayLoginResults::KeepUnless(Item item, const std::function<bool()>& signedIn, qint64 keepMs)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    if (signedIn && signedIn()) {
        return false;
    }
    KeepLocked(std::move(item), keepMs);
    return true;
}

void AwayLoginResults::Keep(Item item, qint64 keepMs)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    KeepLocked(std::move(item), keepMs);
}

void AwayLoginResults::KeepLocked(Item item, qint64 keepMs)
{
    const qint64 now = m_clock();
    PruneLocked(now);
    if (keepMs <= 0) {
        logDropped(QStringLiteral("@AwayLoginResults::Keep#a text for %1 of %2 had no time left, dropped")
                       .arg(item.peer, item.account));
        return;
    }
    item.deadlineMs = now + qMin(keepMs, m_lifetimeMs);
    // Bounded per login and peer: the oldest of their own goes.
    int own = 0;
    int oldest = -1;
    for (int i = 0; i < m_items.size(); ++i) {
        const Item& kept = m_items.at(i);
        if (kept.account == item.account && kept.chatId == item.chatId && kept.peer == item.peer && own++ == 0) {
            oldest = i;
        }
    }
    if (own >= m_maxPerPeer && oldest >= 0) {
        logDropped(QStringLiteral("@AwayLoginResults::Keep#too many texts kept for %1 of %2, oldest dropped")
                       .arg(item.peer, item.account));
        m_items.removeAt(oldest);
    }
    m_items.append(std::move(item));
}

QList<AwayLoginResults::Item> AwayLoginResults::TakeFor(const QString& account, const QString& chatId)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    PruneLocked(m_clock());
    QList<Item> taken;
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (it->account == account && it->chatId == chatId) {
            taken.append(std::move(*it));
            it = m_items.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

int AwayLoginResults::Count(const QString& account)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    PruneLocked(m_clock());
    if (account.isEmpty()) {
        return m_items.size();
    }
    return static_cast<int>(std::count_if(m_items.cbegin(), m_items.cend(), [&account](const Item& item) {
        return item.account == account;
    }));
}

void AwayLoginResults::Clear()
{
    const std::lock_guard<std::mutex> locker(m_lock);
    m_items.clear();
}

void AwayLoginResults::SetClockForTests(std::function<qint64()> nowMs)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    m_clock = nowMs ? std::move(nowMs) : std::function<qint64()>(monotonicMs);
}

void AwayLoginResults::SetLifetimeForTests(qint64 lifetimeMs)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    m_lifetimeMs = lifetimeMs;
}

void AwayLoginResults::PruneLocked(qint64 now)
{
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (now >= it->deadlineMs) {
            logDropped(QStringLiteral("@AwayLoginResults::Prune#a text for %1 waited its time for the sign-in of %2, "
                                      "dropped")
                           .arg(it->peer, it->account));
            it = m_items.erase(it);
        } else {
            ++it;
        }
    }
}
