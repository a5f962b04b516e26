/*
 * Checks with GoogleTest how the text helpers behave: bounded C-string copying, splitting that
 * keeps empty parts, small in-place edits, UTF-8 sanitising, conversions among UTF-8, UTF-16 and
 * the local code page, and filling a wide buffer within its size. Most tests run a table of cases,
 * each against a fresh buffer pre-filled with a sentinel ('#' or u'#'). A sentinel left unchanged
 * past the allowed size proves nothing was written there. Failure messages stream each case's
 * inputs so the failing row can be identified.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TextHelpers.h"

namespace {

// Three bytes long, so sanitising one bad byte makes the text two bytes longer.
const std::string REPLACEMENT = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

} // namespace

// The return value is always the full source length, even when the copy is cut, so a caller can
// detect truncation: "hello" with size 5 copies "hell" plus the terminator and still returns 5.
TEST(SafeStrCat, CopiesAtMostSizeMinusOneBytesAndReturnsSourceLength)
{
    const std::string long2000(2000, 'x');
    const struct
    {
        const char* src;
        // Destination capacity in bytes, terminator included.
        int size;
        const char* expected;
        int result;
    } cases[] = {
        {"hello", 10, "hello", 5},
        {"hello", 6, "hello", 5},
        {"hello", 5, "hell", 5},
        {"hello", 1, "", 5},
        {"", 4, "", 0},
        {long2000.c_str(), 1025, nullptr, 2000}, // nullptr: the first 1024 bytes
    };
    for (const auto& c : cases) {
        // 2100 bytes exceed every case's size, so the bytes from size to the end stay '#' unless
        // the function overruns.
        std::vector<char> buffer(2100, '#');
        EXPECT_EQ(SafeStrCat(buffer.data(), c.src, c.size), c.result) << c.src << " size " << c.size;
        // For the 2000-byte source with size 1025, 1024 characters plus the terminator fill
        // exactly the 1025 allowed bytes.
        const std::string expected = c.expected ? c.expected : long2000.substr(0, 1024);
        EXPECT_EQ(std::string(buffer.data()), expected) << " size " << c.size;
        // Nothing written past the given size.
        for (size_t i = static_cast<size_t>(c.size); i < buffer.size(); ++i) {
            // ASSERT stops at the first stray byte so one overrun does not produce thousands of
            // failures.
            ASSERT_EQ(buffer[i], '#') << "byte " << i << " written for size " << c.size;
        }
    }
}

// A size of zero or less writes nothing and still reports the source length. A null source returns
// -10 and, given room, leaves an empty string. A null destination still returns the source length.
TEST(SafeStrCat, NonPositiveSizeWritesNothingAndNullSourceEmptiesDestination)
{
    // "keep" shows whether the buffer was touched.
    char buffer[8] = "keep";
    EXPECT_EQ(SafeStrCat(buffer, "abc", 0), 3);
    EXPECT_EQ(SafeStrCat(buffer, "abc", -5), 3);
    EXPECT_STREQ(buffer, "keep");

    // -10 even with size 0, and the buffer keeps its text.
    EXPECT_EQ(SafeStrCat(buffer, nullptr, 0), -10);
    EXPECT_STREQ(buffer, "keep");
    // sizeof(buffer) is 8, room for the terminator, so the destination becomes empty.
    EXPECT_EQ(SafeStrCat(buffer, nullptr, sizeof(buffer)), -10);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(SafeStrCat(nullptr, "abc", 4), 3);
}

// SplitString appends to the given vector instead of replacing its contents. It keeps empty parts
// at either end and between adjacent delimiters, matches a multi-character delimiter only as a
// whole, and treats an empty delimiter as no split.
TEST(SplitString, KeepsEmptyPartsAndAppends)
{
    const struct
    {
        const char* text;
        const char* delim;
        std::vector<std::string> parts;
    } cases[] = {
        {"x#y", "#", {"x", "y"}},
        {"x##y", "#", {"x", "", "y"}},
        {"", "#", {""}},
        {"x#", "#", {"x", ""}},
        {"#x", "#", {"", "x"}},
        {"a::b::", "::", {"a", "b", ""}},
        {"a:b", "::", {"a:b"}},
        {"a#b", "", {"a#b"}}, // an empty delimiter must not loop
    };
    for (const auto& c : cases) {
        // The leading "before" entry proves the parts are appended and the vector is not cleared.
        std::vector<std::string> parts{"before"};
        SplitString(c.text, c.delim, &parts);
        std::vector<std::string> expected{"before"};
        expected.insert(expected.end(), c.parts.begin(), c.parts.end());
        EXPECT_EQ(parts, expected) << "'" << c.text << "' at '" << c.delim << "'";
    }
}

TEST(SmallTextHelpers, RemoveCharSlashesAndNumbers)
{
    char text[] = "a-b--c-";
    // RemoveChar returns how many characters it removed: "a-b--c-" holds four '-', leaving "abc".
    EXPECT_EQ(RemoveChar('-', text), 4);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(RemoveChar('z', text), 0);

    // Only the first len bytes, and never past the terminator.
    char path[] = "a/b/c\0/d";
    // With len 3 only the slash at index 1 is in range; the one at index 3 stays.
    EXPECT_TRUE(SlashToBackslash(path, 3));
    EXPECT_STREQ(path, "a\\b/c");
    // len 8 reaches past the embedded terminator at index 5, yet the '/' at index 6 must survive,
    // so conversion stops at the terminator.
    EXPECT_TRUE(SlashToBackslash(path, 8));
    EXPECT_STREQ(path, "a\\b\\c");
    EXPECT_EQ(path[6], '/');

    EXPECT_EQ(IntToText(0), "0");
    // The minimum int is written as -2147483647 - 1 because 2147483648 does not fit in int; it
    // must still print in full.
    EXPECT_EQ(IntToText(-2147483647 - 1), "-2147483648");
}

// Both sanitisers must agree on every case. Invalid bytes become U+FFFD, an overlong two-byte
// sequence yields one replacement per byte, and reading stops at the first NUL.
TEST(Utf8Sanitising, InvalidBytesBecomeReplacementCharacter)
{
    const struct
    {
        std::string text;
        std::string expected;
    } cases[] = {
        {"a\xFFz", "a" + REPLACEMENT + "z"},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"}, // valid Chinese stays
        {"\xC0\xAF", REPLACEMENT + REPLACEMENT},                   // overlong "/"
        {std::string("ab\0cd", 5), "ab"},                          // up to the terminator
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FromUtf8String(c.text), c.expected);
        EXPECT_EQ(ToUtf8String(c.text), c.expected);
    }
}

TEST(Utf8Sanitising, TextIsCutTo65534BytesBeforeDecoding)
{
    // 70000 input bytes come back as exactly 65534.
    EXPECT_EQ(FromUtf8String(std::string(70000, 'a')).size(), 65534u);
    // A character cut in half by the limit decodes as one replacement character.
    const std::string text = std::string(65533, 'a') + "\xE4\xB8\xAD";
    // 65533 'a' plus a three-byte character is cut at 65534, leaving only the lead byte, which
    // decodes as one replacement character.
    EXPECT_EQ(FromUtf8String(text), std::string(65533, 'a') + REPLACEMENT);
}

TEST(Utf8Sanitising, InBufferFormsStayInsideTheBuffer)
{
    char buffer[16] = "abcdefghij";
    // Size 8 keeps 7 characters, puts the terminator at index 7, and leaves 'i' at index 8.
    FromUtf8InBuffer(buffer, 8);
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(buffer[8], 'i');

    // The replacement makes the text longer; the result is cut to size - 1 bytes.
    char grown[16] = "abcd\xFF" "xyzw";
    // The 9 bytes grow to 11 once 0xFF becomes three bytes. The result is then cut to 7 bytes,
    // "abcd" plus the replacement, and the original 'w' at index 8 is left as it was.
    ToUtf8InBuffer(grown, 8);
    EXPECT_EQ(std::string(grown), "abcd" + REPLACEMENT);
    EXPECT_EQ(grown[8], 'w');

    // An unterminated buffer is read only up to its size.
    char raw[4] = {'a', 'b', 'c', 'd'};
    // The 4 bytes have no terminator. The result is cut to 3 characters and the terminator goes
    // into the last byte.
    FromUtf8InBuffer(raw, 4);
    EXPECT_EQ(std::string(raw, 4), std::string("abc\0", 4));

    char untouched[4] = "abc";
    // Size 0 leaves the buffer untouched.
    FromUtf8InBuffer(untouched, 0);
    EXPECT_STREQ(untouched, "abc");
}

TEST(WideConversions, Utf8AndUtf16)
{
    EXPECT_EQ(Utf8ToWString("\xE4\xB8\xAD" "a"), u"\u4E2D" u"a");
    EXPECT_EQ(Utf8ToWString("a\xFF"), u"a\uFFFD");
    EXPECT_EQ(Utf8ToWString(std::string("a\0b", 3)), u"a");
    // U+1F600 is a surrogate pair in UTF-16 and four bytes in UTF-8.
    EXPECT_EQ(WStringToUtf8(u"\u4E2D\U0001F600"), "\xE4\xB8\xAD\xF0\x9F\x98\x80");
    // An unpaired surrogate cannot be written as UTF-8.
    EXPECT_EQ(WStringToUtf8(std::u16string{char16_t(0xD800), u'a', char16_t(0xDC00)}), REPLACEMENT + "a" + REPLACEMENT);
}

// The local code page is expected to be GBK. Chinese and ASCII text round-trip, and a character
// GBK lacks becomes "?".
TEST(WideConversions, LocalCodePageIsGbk)
{
    const std::u16string text = u"中文打印 ok";
    const std::string gbk = WStringToOemString(text);
    EXPECT_EQ(gbk, "\xD6\xD0\xCE\xC4\xB4\xF2\xD3\xA1 ok");
    EXPECT_EQ(LocalToWString(gbk), text);
    // A character GBK lacks becomes "?".
    EXPECT_EQ(WStringToOemString(u"a\U0001F600"), "a?");
}

// size counts char16_t elements including the terminator, and a surrogate pair is never split.
// "ab" plus U+1F600 with size 4 leaves room for 3 units, too few for the pair, so only "ab" is
// written; size 5 fits all 4 units.
TEST(TextToWideBuffer, LastElementIsAlwaysZero)
{
    const struct
    {
        std::string text;
        int size;
        std::u16string expected;
    } cases[] = {
        {"h\xC3\xA9llo", 10, u"h\u00E9llo"},
        {"h\xC3\xA9llo world", 5, u"h\u00E9ll"},
        {"ab\xF0\x9F\x98\x80", 4, u"ab"}, // the surrogate pair is not split
        {"ab\xF0\x9F\x98\x80", 5, u"ab\U0001F600"},
        {"a\xFF", 4, u"a\uFFFD"},
        {"", 1, u""},
    };
    for (const auto& c : cases) {
        std::vector<char16_t> buffer(12, u'#');
        TextToWideBuffer(c.text, buffer.data(), c.size);
        EXPECT_EQ(std::u16string(buffer.data()), c.expected) << c.text;
        // For size 1 this checks index 0, so empty text still gets its terminator.
        EXPECT_EQ(buffer[static_cast<size_t>(c.size - 1)], u'\0') << c.text;
        EXPECT_EQ(buffer[static_cast<size_t>(c.size)], u'#') << c.text;
    }
    char16_t untouched[2] = {u'x', u'y'};
    // Size 0 writes nothing, not even a terminator.
    TextToWideBuffer("abc", untouched, 0);
    EXPECT_EQ(untouched[0], u'x');
}
