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

// What an item holds in memory: its texts.
qint64 bytesOf(const AwayLoginResults::Item& item)
{
    return 2 * qint64(item.account.size() + item.chatId.size() + item.peer.size() + item.text.size());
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
    if (bytesOf(item) > MAX_BYTES_PER_PEER) {
        logDropped(QStringLiteral("@AwayLoginResults::Keep#a text of %1 bytes for %2 of %3 is too large to keep, "
                                  "dropped")
                       .arg(bytesOf(item))
                       .arg(item.peer.left(64), item.account.left(64)));
        return;
    }
    item.deadlineMs = now + qMin(keepMs, m_lifetimeMs);
    MakeRoomLocked(item);
    m_items.append(std::move(item));
}

void AwayLoginResults::MakeRoomLocked(const Item& item)
{
    // Bounded per login and peer, in count and in bytes: the oldest of their own go.
    const auto own = [&item](const Item& kept) {
        return kept.account == item.account && kept.chatId == item.chatId && kept.peer == item.peer;
    };
    int count = 0;
    qint64 bytes = bytesOf(item);
    for (const Item& kept : qAsConst(m_items)) {
        if (own(kept)) {
            ++count;
            bytes += bytesOf(kept);
        }
    }
    for (auto it = m_items.begin(); it != m_items.end() && (count >= m_maxPerPeer || bytes > MAX_BYTES_PER_PEER);) {
        if (!own(*it)) {
            ++it;
            continue;
        }
        logDropped(QStringLiteral("@AwayLoginResults::Keep#too many texts kept for %1 of %2, oldest dropped")
                       .arg(item.peer.left(64), item.account.left(64)));
        --count;
        bytes -= bytesOf(*it);
        it = m_items.erase(it);
    }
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
    return static_cast<int>(std::count_if(
        m_items.cbegin(), m_items.cend(), [&account](const Item& item) { return item.account == account; }));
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
