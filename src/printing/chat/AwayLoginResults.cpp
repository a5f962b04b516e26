/*
 * Keeps texts owed to a login that is away in one list, oldest first, under one mutex: each public
 * call takes the lock and passes the work to a Locked helper. Keeping an item prunes expired
 * items, trims the item's own login and peer, then trims the whole store, and only then appends. A
 * per-key tally in m_counts and an index from count to keys in m_byCount let the whole-store trim
 * find the key that keeps the most without a scan. Every single-item removal goes through
 * DropLocked, which keeps the byte total and both indexes in step with the list.
 */
#include "AwayLoginResults.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <QHash>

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
    // QString holds UTF-16, two bytes per code unit, and kind and deadlineMs are not counted; e.g.
    // account "a", chatId "bc", an empty peer and text "hello" are 8 units, so 16 bytes.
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
    // An empty signedIn function counts as not signed in, so the item is kept.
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
    // Pruning first frees the room that expired items hold before the bounds are checked.
    PruneLocked(now);
    if (keepMs <= 0) {
        logDropped(QStringLiteral("@AwayLoginResults::Keep#a text for %1 of %2 had no time left, dropped")
                       .arg(item.peer, item.account));
        return;
    }
    // This is checked before any eviction, so no item of the peer is dropped for an item that is
    // too large.
    if (bytesOf(item) > MAX_BYTES_PER_PEER) {
        logDropped(QStringLiteral("@AwayLoginResults::Keep#a text of %1 bytes for %2 of %3 is too large to keep, "
                                  "dropped")
                       .arg(bytesOf(item))
                       .arg(item.peer.left(64), item.account.left(64)));
        return;
    }
    // Clamping to the lifetime keeps now + LIFETIME from overflowing; e.g. with lifetime 60000,
    // keepMs LIFETIME and now 1000, the deadline is 61000.
    item.deadlineMs = now + qMin(keepMs, m_lifetimeMs);
    // The per-peer trim runs first so the whole-store pass sees the peer's trimmed tally; both run
    // before the item is counted or appended, so neither can drop the new item itself.
    MakeRoomLocked(item);
    MakeTotalRoomLocked(item);
    m_bytes += bytesOf(item);
    m_earliestDeadlineMs = std::min(m_earliestDeadlineMs, item.deadlineMs);
    CountLocked(item, 1);
    m_items.append(std::move(item));
}

void AwayLoginResults::MakeRoomLocked(const Item& item)
{
    // Bounded per login and peer, in count and in bytes: the oldest of their own go.
    const auto own = [&item](const Item& kept) {
        return kept.account == item.account && kept.chatId == item.chatId && kept.peer == item.peer;
    };
    const auto tally = m_counts.constFind(KeyOf(item));
    // bytes already includes the new item, but count is only what is kept: with maxPerPeer 3 and 3
    // kept, the loop drops the oldest own item, leaving 2 before the append makes 3.
    int count = tally == m_counts.cend() ? 0 : tally->count;
    qint64 bytes = bytesOf(item) + (tally == m_counts.cend() ? 0 : tally->bytes);
    if (count < m_maxPerPeer && bytes <= MAX_BYTES_PER_PEER) {
        return;
    }
    // m_items is oldest first, so walking from the front drops the peer's oldest items first and
    // passes over those of other logins or peers.
    for (auto it = m_items.begin(); it != m_items.end() && (count >= m_maxPerPeer || bytes > MAX_BYTES_PER_PEER);) {
        if (!own(*it)) {
            ++it;
            continue;
        }
        logDropped(QStringLiteral("@AwayLoginResults::Keep#too many texts kept for %1 of %2, oldest dropped")
                       .arg(item.peer.left(64), item.account.left(64)));
        --count;
        bytes -= bytesOf(*it);
        it = DropLocked(it);
    }
}

QString AwayLoginResults::KeyOf(const Item& item)
{
    // Login and peer are joined by newlines; this one key indexes both m_counts and the buckets of
    // m_byCount.
    return item.account + QLatin1Char('\n') + item.chatId + QLatin1Char('\n') + item.peer;
}

void AwayLoginResults::CountLocked(const Item& item, int change)
{
    const QString key = KeyOf(item);
    Tally& tally = m_counts[key];
    // The key leaves the bucket of its old count, and an emptied bucket is erased, so
    // m_byCount.rbegin() holds the largest count; e.g. count 2 with change +1 moves the key from
    // bucket 2 to bucket 3.
    if (tally.count > 0) {
        const auto bucket = m_byCount.find(tally.count);
        bucket->second.remove(key);
        if (bucket->second.isEmpty()) {
            m_byCount.erase(bucket);
        }
    }
    tally.count += change;
    tally.bytes += change * bytesOf(item);
    if (tally.count > 0) {
        m_byCount[tally.count].insert(key);
    }
    // A key at zero leaves m_counts with no bucket, so it is never taken as one that keeps the
    // most.
    if (tally.count <= 0) {
        m_counts.remove(key);
    } else if (tally.sample == nullptr) {
        tally.sample = std::make_shared<Item>(item);
        tally.sample->text.clear();
    }
}

void AwayLoginResults::MakeTotalRoomLocked(const Item& item)
{
    const qint64 needed = bytesOf(item);
    // Resetting m_fullLogged here lets the next time the store fills be logged again.
    if (m_items.size() < MAX_ITEMS && m_bytes + needed <= MAX_BYTES) {
        m_fullLogged = false;
        return;
    }
    const QString own = KeyOf(item);
    while (!m_items.isEmpty() && (m_items.size() >= MAX_ITEMS || m_bytes + needed > MAX_BYTES)) {
        // The login and peer that keep the most, the new item counted with its own: the oldest
        // of all when it is one of them, else the oldest of one of them.
        const auto ownTally = m_counts.constFind(own);
        // The new item is counted with its own key, so a login and peer that reach the most by
        // adding it are trimmed themselves.
        const int ownCount = ownTally == m_counts.cend() ? 1 : ownTally->count + 1;
        const int most = std::max(m_byCount.empty() ? 0 : m_byCount.rbegin()->first, ownCount);
        auto oldest = m_items.begin();
        // If the front item's key (plus the new item, if it is its own) is at the most, the front
        // item goes; otherwise the oldest item of a key at the most goes, with the new item's key
        // preferred on a tie. E.g. A keeps 10 and B's single item is at the front when B's second
        // arrives: B counts 2 and the most is 10, so A's oldest goes.
        if (m_counts.value(KeyOf(*oldest)).count + (KeyOf(*oldest) == own ? 1 : 0) < most) {
            const QString heaviest = ownCount == most ? own : *m_byCount.rbegin()->second.cbegin();
            const Item* sample = m_counts.value(heaviest).sample.get();
            oldest = std::find_if(m_items.begin(), m_items.end(), [sample](const Item& kept) {
                return sample != nullptr && kept.account == sample->account && kept.chatId == sample->chatId
                    && kept.peer == sample->peer;
            });
            // If no item matches the sample, the front item is used instead, so each pass still
            // drops one item and the loop ends.
            if (oldest == m_items.end()) {
                oldest = m_items.begin();
            }
        }
        // Once while the store stays full, not for every text a flood brings.
        if (!m_fullLogged) {
            m_fullLogged = true;
            logDropped(QStringLiteral("@AwayLoginResults::Keep#too many texts kept in all, the oldest of those "
                                      "that keep the most dropped (first: for %1 of %2)")
                           .arg(oldest->peer.left(64), oldest->account.left(64)));
        }
        DropLocked(oldest);
    }
}

QList<AwayLoginResults::Item>::iterator AwayLoginResults::DropLocked(QList<Item>::iterator it)
{
    // Bytes and tally are adjusted before the erase, while *it is still valid; the returned
    // iterator lets callers keep walking the list.
    m_bytes -= bytesOf(*it);
    CountLocked(*it, -1);
    return m_items.erase(it);
}

QList<AwayLoginResults::Item> AwayLoginResults::TakeFor(const QString& account, const QString& chatId)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    // Pruning first means expired items are never handed out.
    PruneLocked(m_clock());
    QList<Item> taken;
    for (auto it = m_items.begin(); it != m_items.end();) {
        // Every peer of the login matches; the walk goes in list order, so items come back oldest
        // first, each with the deadline set when it was kept.
        if (it->account == account && it->chatId == chatId) {
            taken.append(*it);
            it = DropLocked(it);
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
    // An empty account counts every item.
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
    m_counts.clear();
    m_byCount.clear();
    m_bytes = 0;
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
    // Nothing is due before the earliest deadline: no look at every item.
    if (now < m_earliestDeadlineMs) {
        return;
    }
    // The earliest deadline is reset and rebuilt from the items that survive, and with none left
    // it stays at the maximum. E.g. with deadlines 500 and 900 at now 600, the first item is
    // dropped and the earliest becomes 900.
    m_earliestDeadlineMs = std::numeric_limits<qint64>::max();
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (now >= it->deadlineMs) {
            logDropped(QStringLiteral("@AwayLoginResults::Prune#a text for %1 waited its time for the sign-in of %2, "
                                      "dropped")
                           .arg(it->peer, it->account));
            it = DropLocked(it);
        } else {
            m_earliestDeadlineMs = std::min(m_earliestDeadlineMs, it->deadlineMs);
            ++it;
        }
    }
}
