/*
 * Checks LoadTimeRecord's Boost-style text archive. It holds the header "22
 * serialization::archive" and a library version, then first, second, the text's byte length and
 * bytes, and flag. Writing uses version 14. Reading accepts other versions, any whitespace between
 * values and a missing flag, which reads as 0. A damaged archive fails without changing the fields
 * checked.
 */
#include <gtest/gtest.h>

#include <climits>

#include "LoadTimeRecord.h"

TEST(LoadTimeRecord, WritesTheVersion14TextArchive)
{
    LoadTimeRecord record;
    record.first = 5;
    record.second = -7;
    record.text = "abc def";
    // The length 7 counts the space inside "abc def", and the argument becomes the trailing flag.
    EXPECT_EQ(record.toArchive(true), QByteArray("22 serialization::archive 14 5 -7 7 abc def 1\n"));
    record.text.clear();
    // An empty text leaves two spaces between its length 0 and the flag.
    EXPECT_EQ(record.toArchive(false), QByteArray("22 serialization::archive 14 5 -7 0  0\n"));
}

TEST(LoadTimeRecord, ReadsArchivesOfAnyLibraryVersion)
{
    const struct
    {
        QByteArray archive;
        int first;
        int second;
        std::string text;
        int flag;
    } cases[] = {
        { "22 serialization::archive 14 1 2 3 x y", 1, 2, "x y", 0 }, // three values only
        { "22 serialization::archive 18 5 -7 7 abc def 1\n", 5, -7, "abc def", 1 }, // as Boost 1.74 writes it
        { "22 serialization::archive 14 0 0 0  1\n", 0, 0, "", 1 },
        { "22 serialization::archive 14\n2147483647\n-2147483648\n2 \xe4\xb8\n", INT_MAX, INT_MIN, "\xe4\xb8", 0 },
    };
    for (const auto& row : cases) {
        LoadTimeRecord record;
        // The length counts bytes, so 2 takes exactly two raw bytes, and INT_MAX and INT_MIN still
        // fit.
        ASSERT_TRUE(record.parse(row.archive)) << row.archive.constData();
        EXPECT_EQ(record.first, row.first);
        EXPECT_EQ(record.second, row.second);
        EXPECT_EQ(record.text, row.text);
        EXPECT_EQ(record.flag, row.flag);
    }
}

TEST(LoadTimeRecord, RejectsDamagedArchivesAndKeepsItsValues)
{
    const QByteArray cases[] = {
        "",
        "22 serialization::archiv 14 1 2 1 a",
        "21 serialization::archive 14 1 2 1 a",
        "22 serialization::archive",
        "22 serialization::archive 14 1 2",
        "22 serialization::archive 14 1 x 1 a",
        "22 serialization::archive 14 1 2 5 abc", // text shorter than its length
        "22 serialization::archive 14 1 2 -1 a",
        "22 serialization::archive 14 2147483648 2 1 a", // beyond int
        "22 serialization::archive 14 1 2 99999999999999999999999 a",
    };
    for (const QByteArray& archive : cases) {
        LoadTimeRecord record;
        record.first = 9;
        record.text = "kept";
        // first and text must still hold 9 and "kept", so a failed parse stores neither.
        EXPECT_FALSE(record.parse(archive)) << archive.constData();
        EXPECT_EQ(record.first, 9);
        EXPECT_EQ(record.text, "kept");
    }
}
