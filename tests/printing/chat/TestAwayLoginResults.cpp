#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <QSet>
#include <QStringList>

#include "AwayLoginResults.h"

namespace {

constexpr qint64 DAY_MS = 24LL * 60 * 60 * 1000;

AwayLoginResults::Item item(const QString& account, const QString& chatId, const QString& peer, const QString& text)
{
    AwayLoginResults::Item kept;
    kept.account = account;
    kept.chatId = chatId;
    kept.peer = peer;
    kept.text = text;
    return kept;
}

QStringList texts(const QList<AwayLoginResults::Item>& items)
{
    QStringList found;
    for (const AwayLoginResults::Item& kept : items) {
        found << kept.text;
    }
    return found;
}

// A login and peer beyond the bound lose their own oldest, never another's; each login takes
// only its own (account and chat id both), oldest first, once.
TEST(AwayLoginResults, EachLoginAndPeerIsBoundedOnItsOwnAndTakenOnlyByItsLogin)
{
    AwayLoginResults store(3, DAY_MS);
    qint64 now = 1000;
    store.SetClockForTests([&now] { return now; });
    store.Keep(item("bob", "bob-desk", "carol-desk", "carol's"));
    store.Keep(item("bob", "other-desk", "alice-desk", "bob elsewhere"));
    for (int i = 0; i < 5; ++i) {
        store.Keep(item("bob", "bob-desk", "alice-desk", QStringLiteral("alice-%1").arg(i)));
    }
    store.Keep(item("dave", "bob-desk", "alice-desk", "dave's"));
    EXPECT_EQ(store.Count(), 6);

    EXPECT_EQ(texts(store.TakeFor("bob", "bob-desk")), QStringList({ "carol's", "alice-2", "alice-3", "alice-4" }));
    EXPECT_TRUE(store.TakeFor("bob", "bob-desk").isEmpty()) << "taken once";
    EXPECT_EQ(texts(store.TakeFor("bob", "other-desk")), QStringList { "bob elsewhere" });
    EXPECT_EQ(texts(store.TakeFor("dave", "bob-desk")), QStringList { "dave's" });
    EXPECT_EQ(store.Count(), 0);
}

// What waited its time is dropped by whichever look comes first, a sign-in's or a count; an
// item is kept no longer than the lifetime, and one with no time left not at all.
TEST(AwayLoginResults, AnItemPastItsTimeIsDroppedWhereverTheStoreIsLookedAt)
{
    const struct
    {
        const char* what;
        qint64 keepMs;
        qint64 laterMs;
        bool kept;
    } cases[] = {
        { "within the day", AwayLoginResults::LIFETIME, DAY_MS - 1, true },
        { "a day later", AwayLoginResults::LIFETIME, DAY_MS, false },
        { "its own shorter time over", 5000, 5000, false },
        { "a longer time than the day is the day", 2 * DAY_MS, DAY_MS, false },
        { "no time left", 0, 0, false },
        { "past its time already", -1, 0, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool taking : { true, false }) {
            AwayLoginResults store(10, DAY_MS);
            qint64 now = 1000;
            store.SetClockForTests([&now] { return now; });
            store.Keep(item("bob", "bob-desk", "alice-desk", "result"), c.keepMs);
            now += c.laterMs;
            if (taking) {
                EXPECT_EQ(store.TakeFor("bob", "bob-desk").size(), c.kept ? 1 : 0);
            } else {
                EXPECT_EQ(store.Count(), c.kept ? 1 : 0);
            }
        }
    }
}

TEST(AwayLoginResults, NothingIsKeptForALoginThatIsSignedInWhenAsked)
{
    AwayLoginResults store(10, DAY_MS);
    EXPECT_FALSE(store.KeepUnless(item("bob", "bob-desk", "alice-desk", "now"), [] { return true; }));
    EXPECT_TRUE(store.KeepUnless(item("bob", "bob-desk", "alice-desk", "later"), [] { return false; }));
    EXPECT_EQ(texts(store.TakeFor("bob", "bob-desk")), QStringList { "later" });
}

// A sign-in that comes while a result is being kept, just after the store asked whether its login
// is signed in, takes it: the question and the keeping are one step under the store's lock, so
// the sign-in's TakeFor comes after the keeping, never between the two.
TEST(AwayLoginResults, ASignInWhileAResultIsKeptTakesIt)
{
    AwayLoginResults store(10, DAY_MS);
    std::thread signIn;
    std::promise<QList<AwayLoginResults::Item>> takenBySignIn;
    std::future<QList<AwayLoginResults::Item>> taken = takenBySignIn.get_future();
    const bool kept = store.KeepUnless(item("bob", "bob-desk", "alice-desk", "result"), [&] {
        // Bob signs in now, on another thread, and takes what waits for him.
        signIn = std::thread([&] { takenBySignIn.set_value(store.TakeFor("bob", "bob-desk")); });
        // Had the store asked outside its lock, the sign-in would be done before the keeping;
        // under it, the sign-in waits for the keeping, and this wait ends unanswered.
        taken.wait_for(std::chrono::milliseconds(300));
        return false;
    });
    signIn.join();
    EXPECT_TRUE(kept);
    EXPECT_EQ(texts(taken.get()), QStringList { "result" });
    EXPECT_EQ(store.Count(), 0) << "left to wait for a sign-in that has come";
}

// Each login and peer holds a bounded number of bytes: large texts push out their own oldest,
// never another peer's, and a text larger than the bound on its own is not kept.
TEST(AwayLoginResults, EachLoginAndPeerIsBoundedInBytes)
{
    AwayLoginResults store(300, DAY_MS);
    // A quarter of the bound each (the texts are two bytes a character).
    const QString large(int(AwayLoginResults::MAX_BYTES_PER_PEER / 8), QLatin1Char('u'));
    store.Keep(item("bob", "bob-desk", "carol-desk", "carol's"));
    for (int i = 0; i < 8; ++i) {
        store.Keep(item("bob", "bob-desk", "mallory-desk", large + QString::number(i)));
    }
    store.Keep(item("bob", "bob-desk", "mallory-desk", QString(int(AwayLoginResults::MAX_BYTES_PER_PEER), 'x')));
    const QList<AwayLoginResults::Item> taken = store.TakeFor("bob", "bob-desk");
    QStringList ends;
    for (const AwayLoginResults::Item& kept : taken) {
        ends << kept.text.right(1);
    }
    // Three of mallory's fit beside the bytes of their login and peer: the newest three.
    EXPECT_EQ(ends, QStringList({ "s", "5", "6", "7" }));
}

// Job ends kept on several threads while their login signs in and out and takes what waited:
// each is either told at once or taken once by a sign-in, none lost or told twice, and another
// login's never reach it.
TEST(AwayLoginResults, ItemsKeptAndTakenOnSeveralThreadsEachGoOnceToTheirLogin)
{
    AwayLoginResults store(100000, DAY_MS);
    std::atomic<bool> bobSignedIn { false };
    std::atomic<bool> done { false };
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 500;
    std::vector<QStringList> toldAtOnce(THREADS);
    std::vector<std::thread> enders;
    for (int t = 0; t < THREADS; ++t) {
        enders.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                const QString text = QStringLiteral("%1-%2").arg(t).arg(i);
                const bool ofBob = i % 3 != 0;
                const AwayLoginResults::Item kept
                    = item(ofBob ? "bob" : "eve", "desk", QStringLiteral("sender-%1").arg(i % 7), text);
                if (!store.KeepUnless(kept, [&] { return ofBob && bobSignedIn.load(); })) {
                    toldAtOnce[t] << text;
                }
            }
        });
    }
    QStringList taken;
    std::thread signIns([&] {
        while (!done) {
            bobSignedIn = true;
            for (const AwayLoginResults::Item& kept : store.TakeFor("bob", "desk")) {
                EXPECT_EQ(kept.account, QStringLiteral("bob"));
                taken << kept.text;
            }
            bobSignedIn = false;
        }
    });
    for (std::thread& ender : enders) {
        ender.join();
    }
    done = true;
    signIns.join();
    for (const AwayLoginResults::Item& kept : store.TakeFor("bob", "desk")) {
        taken << kept.text;
    }

    QStringList bobs = taken;
    for (const QStringList& told : toldAtOnce) {
        bobs << told;
    }
    EXPECT_EQ(QSet<QString>(bobs.begin(), bobs.end()).size(), bobs.size()) << "one told twice";
    EXPECT_EQ(bobs.size(), THREADS * (PER_THREAD - (PER_THREAD + 2) / 3));
    EXPECT_EQ(store.TakeFor("eve", "desk").size(), THREADS * ((PER_THREAD + 2) / 3));
}

// All logins and peers together are bounded too, in count and in bytes: a flood of peers beyond
// the bound loses the oldest of those that keep the most, so that a quiet peer's one result stays.
TEST(AwayLoginResults, AllLoginsAndPeersTogetherAreBounded)
{
    constexpr int MAX = AwayLoginResults::MAX_ITEMS;
    const struct
    {
        const char* what;
        int peers; // peers of the flood, each keeping...
        int perPeer; // ...this many items of...
        int textLength; // ...this many characters
    } cases[] = {
        { "many peers of one item each", 3 * MAX, 1, 100 },
        { "a few peers of many items each", 8, MAX, 100 },
        { "large texts", 2 * MAX, 1, 2000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AwayLoginResults store(100000, DAY_MS);
        store.Keep(item("bob", "desk", "quiet-peer", QStringLiteral("quiet")));
        const QString text(c.textLength, QLatin1Char('x'));
        int kept = 0;
        for (int round = 0; round < c.perPeer && kept < 3 * MAX; ++round) {
            for (int p = 0; p < c.peers && kept < 3 * MAX; ++p, ++kept) {
                store.Keep(item("bob", "desk", QStringLiteral("flood-%1").arg(p), text));
            }
        }
        const QList<AwayLoginResults::Item> all = store.TakeFor("bob", "desk");
        EXPECT_LE(all.size(), MAX);
        qint64 bytes = 0;
        for (const AwayLoginResults::Item& one : all) {
            bytes += 2 * (one.account.size() + one.chatId.size() + one.peer.size() + one.text.size());
        }
        EXPECT_LE(bytes, AwayLoginResults::MAX_BYTES);
        EXPECT_GT(all.size(), c.textLength > 1000 ? 1 : MAX / 2);
        if (c.perPeer > 1) {
            EXPECT_TRUE(texts(all).contains(QStringLiteral("quiet"))) << "a quiet peer's result pushed out";
        }
        EXPECT_EQ(store.Count(), 0);
    }
}

} // namespace
