/*
 * Checks the text helpers: GetElidedText cuts text by a weighted length, ElideTextHalfWidth takes
 * its limit in Chinese characters, and TextPixelWidth grows with the text.
 */
#include "TextWidthHelpers.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

struct ElideCase
{
    const char* name;
    const char* text; // UTF-8
    int limit;
    const char* expected; // UTF-8
};

// Chinese characters weigh 2, everything else 1; the dots are not counted.
const ElideCase ELIDE_CASES[] = {
    { "five CJK, limit 6", "一二三四五", 6, "一二三..." },
    { "five CJK, limit 10 fits", "一二三四五", 10, "一二三四五" },
    { "five CJK, odd limit 7", "一二三四五", 7, "一二三..." },
    { "latin exactly at the limit", "abcdef", 6, "abcdef" },
    { "latin one over", "abcdefg", 6, "abcdef..." },
    { "mixed width boundary", "a一b", 2, "a..." },
    { "mixed width fits", "a一b", 4, "a一b" },
    { "CJK first with limit 1", "一a", 1, "..." },
    { "limit 0 with text", "abc", 0, "..." },
    { "limit 0 with empty text", "", 0, "" },
    { "negative limit with text", "abc", -1, "..." },
    { "negative limit with empty text", "", -5, "..." },
    { "full-width punctuation counts once", "，，，", 2, "，，..." },
    { "surrogate pair is not split",
        "a\xF0\x9F\x98\x80"
        "b",
        2,
        "a..." },
};

class GetElidedTextTable : public ::testing::TestWithParam<ElideCase>
{
};

// For "一二三四五" with limit 7, three characters weigh 6 and a fourth would make 8, so three are kept
// and the dots are added.
TEST_P(GetElidedTextTable, ShortensByWeightedLength)
{
    const ElideCase& c = GetParam();
    EXPECT_EQ(GetElidedText(QString::fromUtf8(c.text), c.limit), QString::fromUtf8(c.expected)) << c.name;
}

// One test runs for each entry of ELIDE_CASES.
INSTANTIATE_TEST_SUITE_P(Cases, GetElidedTextTable, ::testing::ValuesIn(ELIDE_CASES));

TEST(ElideTextHalfWidth, CountsTheLimitInChineseCharacters)
{
    EXPECT_EQ(ElideTextHalfWidth(QStringLiteral("一二三四五"), 3), QStringLiteral("一二三..."));
    // A limit of 3 Chinese characters weighs 6, so "abcdefgh" keeps six Latin letters.
    EXPECT_EQ(ElideTextHalfWidth(QStringLiteral("abcdefgh"), 3), QStringLiteral("abcdef..."));
    EXPECT_EQ(ElideTextHalfWidth(QStringLiteral("一二"), 2), QStringLiteral("一二"));
}

TEST(TextPixelWidth, GrowsWithTheText)
{
    // Empty text has zero width.
    EXPECT_EQ(TextPixelWidth(QString()), 0);
    const int one = TextPixelWidth(QStringLiteral("一"));
    const int two = TextPixelWidth(QStringLiteral("一二"));
    EXPECT_GT(one, 0);
    EXPECT_GT(two, one);
    EXPECT_LT(TextPixelWidth(QStringLiteral("i")), TextPixelWidth(QStringLiteral("WWW")));
}

} // namespace
