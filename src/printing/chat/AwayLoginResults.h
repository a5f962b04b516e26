#pragma once

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QtGlobal>

// What a login is still to be told of its print jobs while it is away (another login, or none,
// is signed in), kept for its next sign-in: on the printer host the job results owed to their
// senders, on the sending side the notices for its user. Each is kept for its login (account and
// chat id) and the peer it concerns (the sender a host's result goes to), at most maxPerPeer of
// each login and peer and MAX_BYTES_PER_PEER of their texts together (the oldest of theirs goes
// first: another login's or peer's never push them out), at most MAX_ITEMS and MAX_BYTES in all,
// and for at most lifetimeMs of the store's clock. Whatever is past its time is
// dropped, with a log line, by every call that keeps, takes or counts. Any thread: one lock
// guards the list.
class AwayLoginResults
{
public:
    struct Item
    {
        QString account;
        QString chatId;
        QString peer; // the chat id the text goes to, or empty
        QString text;
        int kind = 0; // the caller's own distinction (a success, a failure, a wait...)
        qint64 deadlineMs = 0; // set by the store
    };

    // The keepMs of an item kept for the store's whole lifetime.
    static constexpr qint64 LIFETIME = std::numeric_limits<qint64>::max();
    // The bytes the items of one login and peer hold at most (their texts, peer and login): a
    // job's result or notice is a few hundred bytes, so a full count of them fits many times.
    // An item larger than that on its own is not kept.
    static constexpr qint64 MAX_BYTES_PER_PEER = 512 * 1024;
    // All items together, whatever their logins and peers: as many and as large as hundreds of
    // busy peers need. Beyond either bound the oldest item of the login and peer that keep the
    // most goes, so that a flood of peers pushes out their own before a quiet peer's one result.
    static constexpr int MAX_ITEMS = 4096;
    static constexpr qint64 MAX_BYTES = 4 * 1024 * 1024;

    AwayLoginResults(int maxPerPeer, qint64 lifetimeMs);
    AwayLoginResults(const AwayLoginResults&) = delete;
    AwayLoginResults& operator=(const AwayLoginResults&) = delete;

    // Keeps the item for keepMs (at most the lifetime) unless signedIn,
    // asked under the lock, says its login is signed in now; false then, and nothing is kept
    // (the caller tells it now). A sign-in that takes its login's items after its login is
    // signed in thus finds every item kept before, and none is kept after it to wait for a
    // sign-in that already happened. An item with no time left (keepMs 0 or less) is dropped.
    bool KeepUnless(Item item, const std::function<bool()>& signedIn, qint64 keepMs = LIFETIME);
    // Keeps the item (see KeepUnless).
    void Keep(Item item, qint64 keepMs = LIFETIME);
    // Takes out the items of that login that are within their time, oldest first.
    QList<Item> TakeFor(const QString& account, const QString& chatId);
    // The items within their time (those of account only, when one is named).
    int Count(const QString& account = QString());
    void Clear();

    // For tests: the clock, in ms (empty: monotonicMs), and the lifetime of later items.
    void SetClockForTests(std::function<qint64()> nowMs);
    void SetLifetimeForTests(qint64 lifetimeMs);

private:
    void PruneLocked(qint64 now);
    void KeepLocked(Item item, qint64 keepMs);
    // Drops the oldest items of item's login and peer until item fits beside the rest of theirs.
    void MakeRoomLocked(const Item& item);
    // Drops the oldest items of the logins and peers that keep the most until item fits within
    // MAX_ITEMS and MAX_BYTES.
    void MakeTotalRoomLocked(const Item& item);
    // An item's login and peer, as one key.
    static QString KeyOf(const Item& item);
    // Counts item's login and peer up or down by change.
    void CountLocked(const Item& item, int change);
    // Drops the item, with its bytes and its count; the item after it.
    QList<Item>::iterator DropLocked(QList<Item>::iterator it);

    const int m_maxPerPeer;
    std::mutex m_lock;
    qint64 m_lifetimeMs; // guarded by m_lock
    std::function<qint64()> m_clock; // guarded by m_lock
    QList<Item> m_items; // oldest first; guarded by m_lock
    qint64 m_bytes = 0; // what m_items hold; guarded by m_lock
    struct Tally
    {
        int count = 0;
        qint64 bytes = 0;
        std::shared_ptr<Item> sample; // its login and peer
    };
    QHash<QString, Tally> m_counts; // KeyOf -> what m_items has of it; guarded by m_lock
    std::map<int, QSet<QString>> m_byCount; // a count -> the KeyOf that have it; guarded by m_lock
    // No item is due before it (the largest qint64 when none is); guarded by m_lock.
    qint64 m_earliestDeadlineMs = std::numeric_limits<qint64>::max();
    bool m_fullLogged = false; // the store is full, and said so; guarded by m_lock
};
