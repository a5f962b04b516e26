/*
 * Checks UpdateVersionNumber, which keeps six version parts alongside a combined integer, as well
 * as the bounded fields of UpdateFileRecord and the deep copy of UpdateEntry. The combined value
 * gives each part one decimal digit: parts 1,2,6,4,0,0 give 126400, and SetValue splits the last
 * six digits back into parts. IsNewerThan compares part by part, so 1.3 counts as newer than
 * 1.2.12 even though the combined numbers rank them the other way.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "UpdateEntry.h"

TEST(UpdateVersionNumber, PartsAndValueAgree)
{
    UpdateVersionNumber version;
    version.SetParts(1, 2, 6, 4, 0, 0);
    EXPECT_EQ(version.Value(), 126400);

    UpdateVersionNumber split;
    split.SetValue(126400);
    EXPECT_EQ(split.Major(), 1);
    EXPECT_EQ(split.Minor(), 2);
    EXPECT_EQ(split.Build(), 6);
    EXPECT_EQ(split.Revision(), 4);
    EXPECT_EQ(split.MajorRevision(), 0);
    EXPECT_EQ(split.MinorRevision(), 0);

    // A million or more keeps only the last six digits in the parts, the value whole.
    split.SetValue(3126459);
    // For 3126459, Value keeps all seven digits, while Major takes the sixth-from-last digit (1)
    // and MinorRevision the last (9).
    EXPECT_EQ(split.Value(), 3126459);
    EXPECT_EQ(split.Major(), 1);
    EXPECT_EQ(split.MinorRevision(), 9);

    // Parts from a document may be out of range; the value must not overflow.
    version.SetParts(2147483647, 9, 9, 9, 9, 9);
    // The expected result stops at the int maximum instead of wrapping.
    EXPECT_EQ(version.Value(), 2147483647);
}

TEST(UpdateVersionNumber, TheFirstDifferingPartDecidesWhichIsNewer)
{
    struct Case
    {
        std::array<int, 6> newer;
        std::array<int, 6> older;
    };
    // In the second case Build 12 carries into the Minor digit (1.2.12 combines to 132000), so
    // only a part-by-part comparison ranks 1.3 higher.
    const Case cases[] = {
        { { 1, 3, 0, 0, 0, 0 }, { 1, 2, 6, 4, 0, 0 } }, // combined 130000 against 126400
        { { 1, 3, 0, 0, 0, 0 }, { 1, 2, 12, 0, 0, 0 } }, // combined 130000 against 132000
        { { 1, 2, 12, 0, 0, 0 }, { 1, 2, 9, 0, 0, 0 } },
        { { 2, 0, 0, 0, 0, 0 }, { 1, 9, 9, 9, 9, 9 } },
        { { 1, 2, 6, 4, 0, 1 }, { 1, 2, 6, 4, 0, 0 } },
    };
    const auto version = [](const std::array<int, 6>& p) {
        UpdateVersionNumber number;
        number.SetParts(p[0], p[1], p[2], p[3], p[4], p[5]);
        return number;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(version(c.newer).Value());
        EXPECT_TRUE(version(c.newer).IsNewerThan(version(c.older)));
        EXPECT_FALSE(version(c.older).IsNewerThan(version(c.newer)));
        // A version is never newer than itself.
        EXPECT_FALSE(version(c.newer).IsNewerThan(version(c.newer)));
    }
    // The settings record's combined number splits into the same parts.
    UpdateVersionNumber installed;
    installed.SetValue(126400);
    // A version equal to the installed combined number does not count as newer.
    EXPECT_FALSE(version({ 1, 2, 6, 4, 0, 0 }).IsNewerThan(installed));
    EXPECT_TRUE(version({ 1, 3, 0, 0, 0, 0 }).IsNewerThan(installed));
}

TEST(UpdateFileRecord, FieldsAreCutAndTerminated)
{
    UpdateFileRecord record;
    record.SetPath(std::string(150, 'p'));
    record.SetUrl("http://example.com/a.zip");
    record.SetMd5(std::string(64, 'f'));
    // path holds at most 99 characters and md5 at most 39, each followed by a terminator.
    EXPECT_EQ(std::strlen(record.path), 99u);
    EXPECT_STREQ(record.url, "http://example.com/a.zip");
    EXPECT_EQ(std::strlen(record.md5), 39u);
}

TEST(UpdateEntry, CopyIsDeep)
{
    UpdateEntry entry;
    EXPECT_TRUE(entry.Text1().empty());
    EXPECT_TRUE(entry.Files().empty());
    entry.Version().SetParts(1, 0, 0, 0, 0, 1);
    entry.SetText3("notes");
    entry.InstallArgs().push_back("/S");
    UpdateFileRecord file;
    file.SetPath("bin/Tavrin.exe");
    entry.Files().push_back(file);

    // Every change made to the copy below must leave the original's text, argument list, file
    // records and version as they were.
    UpdateEntry copy = entry;
    copy.SetText3("changed");
    copy.InstallArgs().push_back("/D");
    copy.Files()[0].SetPath("other");
    copy.Version().SetValue(200000);

    EXPECT_EQ(entry.Text3(), "notes");
    EXPECT_EQ(entry.InstallArgs().size(), 1u);
    EXPECT_STREQ(entry.Files()[0].path, "bin/Tavrin.exe");
    // Parts 1,0,0,0,0,1 combine to 100001.
    EXPECT_EQ(entry.Version().Value(), 100001);
}
