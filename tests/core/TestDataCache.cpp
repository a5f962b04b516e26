/*
 * Tests for DataCache, which keeps text values and JSON values under a group and a key, in two
 * stores that do not see each other. The tests check that absent entries read as null or empty,
 * that writing one key leaves the other keys of its group alone, that group and JSON reads hand
 * back copies, and that eight threads writing and reading at once lose no entry. Each test builds
 * its own cache, so no state carries from one test to the next.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "DataCache.h"

namespace {

// Shared by the tests; the first test also looks them up in changed case to show that matching is
// exact.
const QString GROUP = QStringLiteral("Follow_DataDriver");
const QString KEY = QStringLiteral("LoadMyFollowPrinterList");

} // namespace

TEST(DataCache, AbsentTextsAreEmptyAndStoredOnesAreReplaced)
{
    DataCache cache;
    // A fresh cache gives a null QString, not just an empty one; the later absent-key checks use
    // isEmpty, which a null string also passes.
    EXPECT_TRUE(cache.GetCacheValue(GROUP, KEY).isNull());
    EXPECT_TRUE(cache.GetCacheGroup(GROUP).isEmpty());

    cache.SetCacheValue(GROUP, KEY, QStringLiteral("first"));
    cache.SetCacheValue(GROUP, QStringLiteral("other"), QStringLiteral("kept"));
    // KEY is written twice with "other" in between, so the checks below show that replacing one
    // key does not disturb its neighbour.
    cache.SetCacheValue(GROUP, KEY, QStringLiteral("second"));
    EXPECT_EQ(cache.GetCacheValue(GROUP, KEY), QStringLiteral("second"));
    EXPECT_EQ(cache.GetCacheValue(GROUP, QStringLiteral("other")), QStringLiteral("kept"));
    EXPECT_TRUE(cache.GetCacheValue(GROUP, QStringLiteral("absent")).isEmpty());
    // Exact, case-sensitive keys and groups.
    EXPECT_TRUE(cache.GetCacheValue(GROUP, KEY.toLower()).isEmpty());
    EXPECT_TRUE(cache.GetCacheValue(GROUP.toUpper(), KEY).isEmpty());
}

TEST(DataCache, GroupIsACopy)
{
    DataCache cache;
    cache.SetCacheValue(QStringLiteral("TV"), QStringLiteral("flag"), QStringLiteral("1"));
    // The group comes back by value: changing "flag" and adding "new" to this map must not reach
    // the cache, which still holds one entry with "1".
    QMap<QString, QString> group = cache.GetCacheGroup(QStringLiteral("TV"));
    ASSERT_EQ(group.size(), 1);
    group.insert(QStringLiteral("flag"), QStringLiteral("changed"));
    group.insert(QStringLiteral("new"), QStringLiteral("x"));
    EXPECT_EQ(cache.GetCacheValue(QStringLiteral("TV"), QStringLiteral("flag")), QStringLiteral("1"));
    EXPECT_EQ(cache.GetCacheGroup(QStringLiteral("TV")).size(), 1);
}

TEST(DataCache, JsonEntries)
{
    DataCache cache;
    EXPECT_FALSE(cache.HasJsonCache(GROUP, KEY));
    // Before anything is stored, the JSON side reports no entry and reads as a null Json::Value.
    EXPECT_TRUE(cache.GetJsonCache(GROUP, KEY).isNull());

    Json::Value list(Json::arrayValue);
    list.append("printer-a");
    cache.SetJsonCache(GROUP, KEY, list);
    cache.SetJsonCache(GROUP, QStringLiteral("other"), Json::Value(7));
    EXPECT_TRUE(cache.HasJsonCache(GROUP, KEY));
    EXPECT_FALSE(cache.HasJsonCache(GROUP, QStringLiteral("absent")));
    // A group name never written is absent even when the key exists in another group.
    EXPECT_FALSE(cache.HasJsonCache(QStringLiteral("Search_DataDriver"), KEY));
    // An absent key in an existing group is null too, not an empty object or array.
    EXPECT_EQ(cache.GetJsonCache(GROUP, QStringLiteral("absent")).type(), Json::nullValue);

    // The store holds its own copy: changing the caller's value or a returned one leaves it alone.
    list.append("printer-b");
    // list gained "printer-b" after it was stored, yet the read shows one element, because the
    // cache kept what list held at the time of SetJsonCache.
    Json::Value read = cache.GetJsonCache(GROUP, KEY);
    EXPECT_EQ(read.size(), 1u);
    read.append("printer-c");
    EXPECT_EQ(cache.GetJsonCache(GROUP, KEY).size(), 1u);

    // Replacing one key keeps the other keys of the group.
    cache.SetJsonCache(GROUP, KEY, Json::Value("replaced"));
    EXPECT_EQ(cache.GetJsonCache(GROUP, KEY).asString(), "replaced");
    EXPECT_EQ(cache.GetJsonCache(GROUP, QStringLiteral("other")).asInt(), 7);

    // The two stores are separate.
    EXPECT_TRUE(cache.GetCacheValue(GROUP, KEY).isEmpty());
}

TEST(DataCache, ConcurrentWritersAndReadersLoseNothing)
{
    DataCache cache;
    // t % 2 sends threads 0, 2, 4 and 6 to G0 and threads 1, 3, 5 and 7 to G1, so both groups are
    // written from four threads at once.
    constexpr int THREADS = 8;
    constexpr int ENTRIES = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&cache, t] {
            const QString group = QStringLiteral("G%1").arg(t % 2);
            for (int i = 0; i < ENTRIES; ++i) {
                // Keys such as "3-17" are unique across threads, so no write replaces another and
                // every write must survive.
                const QString key = QStringLiteral("%1-%2").arg(t).arg(i);
                cache.SetCacheValue(group, key, key);
                cache.SetJsonCache(group, key, Json::Value(i));
                // Reads are mixed in with the writes to load both stores from several threads;
                // their results are dropped.
                cache.GetCacheGroup(group);
                cache.GetJsonCache(group, key);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 8 threads times 200 keys is 1600 entries over both groups; a lost insert would make the sum
    // smaller.
    EXPECT_EQ(cache.GetCacheGroup(QStringLiteral("G0")).size() + cache.GetCacheGroup(QStringLiteral("G1")).size(),
        THREADS * ENTRIES);
    for (int t = 0; t < THREADS; ++t) {
        const QString group = QStringLiteral("G%1").arg(t % 2);
        // A step of 37 samples i = 0, 37, 74, 111, 148 and 185 for every thread, checking that the
        // JSON store kept each value.
        for (int i = 0; i < ENTRIES; i += 37) {
            EXPECT_EQ(cache.GetJsonCache(group, QStringLiteral("%1-%2").arg(t).arg(i)).asInt(), i);
        }
    }
}
