/*
 * Tests for the helpers in CommonHelpers: percent encoding, text lengths and conversions, JSON
 * parsing, GUID hex text, password mixing, text formatting, file size text and random ranges. The
 * GUID-based helpers read from a process-wide GUID source. FixedGuid pins that source for the life
 * of one object, so the outputs become predictable and the worked values below hold.
 */
#include <gtest/gtest.h>

#include <json/json.h>

#include <QSet>
#include <QUuid>

#include "CommonHelpers.h"
#include "Guid.h"

namespace {

// Installs a fixed GUID source for one test.
class FixedGuid
{
public:
    // Sets a process-wide source that returns the same GUID every time. The destructor installs an
    // empty source again, so later calls get fresh GUIDs, which the second half of the GUID test
    // relies on.
    explicit FixedGuid(const QUuid& guid)
    {
        platform::setGuidSource([guid] { return guid; });
    }
    ~FixedGuid() { platform::setGuidSource({}); }
};

const QUuid KNOWN_GUID(QStringLiteral("{00112233-4455-6677-8899-aabbccddeeff}"));
// The hex of KNOWN_GUID in memory order: the first three fields are byte-reversed (00112233
// becomes 33221100, 4455 becomes 5544), while the last eight bytes stay as written.
const QString KNOWN_GUID_HEX = QStringLiteral("33221100554477668899aabbccddeeff");

} // namespace

TEST(CommonHelpers, UrlPercentEncodeKeepsOnlyUnreservedBytes)
{
    const struct
    {
        const char* utf8;
        const char* encoded;
    } cases[] = {
        { "aZ09-._~", "aZ09-._~" },
        { "a b+c", "a%20b%2Bc" },
        { "k=v&x=/?#%", "k%3Dv%26x%3D%2F%3F%23%25" },
        { "\xE4\xB8\xAD", "%E4%B8%AD" },
        { "", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UrlPercentEncode(QString::fromUtf8(c.utf8)), QLatin1String(c.encoded)) << c.utf8;
    }
}

TEST(CommonHelpers, TextLengthsAndWideConversion)
{
    EXPECT_EQ(LocalTextLength(QString()), 0);
    EXPECT_EQ(LocalTextLength(QStringLiteral("abc")), 3);
    // Two characters of two bytes each plus one ASCII byte gives 5.
    EXPECT_EQ(LocalTextLength(QStringLiteral("中文a")), 5); // two bytes per GBK character

    EXPECT_EQ(WCharToStdString(nullptr), std::string());
    EXPECT_EQ(WCharToStdString(u"\u4E2Dz"),
        std::string("\xE4\xB8\xAD"
                    "z"));

    EXPECT_EQ(Utf8RoundTrip(QStringLiteral("a中b")), QStringLiteral("a中b"));
    QString withNul = QStringLiteral("ab");
    withNul += QChar(0);
    withNul += QStringLiteral("cd");
    // An embedded NUL ends the round-tripped text, so only "ab" comes back.
    EXPECT_EQ(Utf8RoundTrip(withNul), QStringLiteral("ab"));
}

TEST(CommonHelpers, ParseJsonTextReportsSuccessWithoutThrowing)
{
    Json::Value value;
    ASSERT_TRUE(ParseJsonText(QStringLiteral("{\"pageNum\": 3, \"name\": \"中\"}"), value));
    EXPECT_EQ(value["pageNum"].asInt(), 3);
    EXPECT_EQ(value["name"].asString(), std::string("\xE4\xB8\xAD"));

    // 5000 levels of nesting are expected to be rejected rather than parsed.
    const QString deep = QString(QLatin1Char('[')).repeated(5000) + QString(QLatin1Char(']')).repeated(5000);
    for (const QString& bad : { QStringLiteral("{\"a\":"), QStringLiteral("not json"), QString(), deep }) {
        // out starts as a non-null value, to show that a failed parse leaves it null.
        Json::Value out(42);
        EXPECT_FALSE(ParseJsonText(bad, out)) << bad.left(20).toStdString();
        EXPECT_TRUE(out.isNull());
    }
}

TEST(CommonHelpers, CreateGuidHexUsesMemoryOrder)
{
    {
        FixedGuid fixed(KNOWN_GUID);
        EXPECT_EQ(QString::fromStdString(CreateGuidHex()), KNOWN_GUID_HEX);
    }
    const QString a = QString::fromStdString(CreateGuidHex());
    const QString b = QString::fromStdString(CreateGuidHex());
    // Without the fixed source, two calls differ and each gives 32 lowercase hex characters.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), 32);
    EXPECT_EQ(a, a.toLower());
}

TEST(CommonHelpers, MixPasswordInterleavesGuidAndRoundTrips)
{
    FixedGuid fixed(KNOWN_GUID);

    QString empty;
    MixPassword(empty);
    EXPECT_TRUE(empty.isEmpty());

    QString text = QStringLiteral("pw中");
    MixPassword(text);
    // Each password character is preceded by the next character of KNOWN_GUID_HEX: the key begins
    // "332", so "pw中" becomes 3 p 3 w 2 中.
    EXPECT_EQ(text, QStringLiteral("3p3w2中"));
    UnmixPassword(text);
    EXPECT_EQ(text, QStringLiteral("pw中"));

    // Beyond 64 characters the mixing character is U+0000.
    const QString plain = QStringLiteral("0123456789").repeated(7);
    QString mixed = plain;
    MixPassword(mixed);
    ASSERT_EQ(mixed.size(), 140);
    const QString key = KNOWN_GUID_HEX + KNOWN_GUID_HEX;
    for (int i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(mixed.at(2 * i), i < 64 ? key.at(i) : QChar(0)) << i;
        EXPECT_EQ(mixed.at(2 * i + 1), plain.at(i)) << i;
    }
    UnmixPassword(mixed);
    EXPECT_EQ(mixed, plain);
}

TEST(CommonHelpers, TextFormatting)
{
    // The ends are trimmed, the line break and its spaces collapse to one space, and both double
    // quotes become the same curly quote.
    EXPECT_EQ(ReplaceDoubleQuotes(QStringLiteral("  say \"hi\"\n  now ")), QStringLiteral("say “hi“ now"));
    EXPECT_EQ(Int64ToText(1234567890123), QStringLiteral("1234567890123"));
    EXPECT_EQ(Int64ToText(-5), QStringLiteral("-5"));

    const struct
    {
        const char* in;
        const char* out;
    } mobiles[] = {
        { "13812345678", "138****5678" },
        { "15900000000", "159****0000" },
        { "12812345678", "12812345678" }, // second digit not 3, 5, 6, 7 or 8
        { "1381234567", "1381234567" }, // 10 digits
        { "138123456789", "138123456789" }, // 12 digits
        { "1381234567a", "1381234567a" },
        { "", "" },
    };
    for (const auto& m : mobiles) {
        EXPECT_EQ(MaskMobileNumber(QLatin1String(m.in)), QLatin1String(m.out)) << m.in;
    }
}

TEST(CommonHelpers, FormatFileSizeThresholds)
{
    const struct
    {
        qint64 bytes;
        const char* text;
    } cases[] = {
        { -1, "-1B" },
        { 0, "0B" },
        { 1024, "1024B" },
        { 1025, "1.0KB" },
        { 1536, "1.5KB" },
        { 1048576, "1024.0KB" },
        { 1048577, "1.0M" },
        { 1073741824, "1024.0M" },
        { 3LL * 1073741824 + 107374183, "3.1G" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatFileSize(c.bytes), QLatin1String(c.text)) << c.bytes;
    }
}

TEST(CommonHelpers, RandomInRangeStaysInRange)
{
    // An empty or inverted range returns the lower bound. Otherwise the upper bound is excluded,
    // as the loop checks.
    EXPECT_EQ(RandomInRange(5, 5), 5);
    EXPECT_EQ(RandomInRange(5, 2), 5);
    EXPECT_EQ(RandomInRange(-3, -2), -3);
    for (int i = 0; i < 200; ++i) {
        const int small = RandomInRange(10, 13);
        EXPECT_GE(small, 10);
        EXPECT_LT(small, 13);
        const int wide = RandomInRange(INT_MIN, INT_MAX); // span overflows an int
        EXPECT_LT(wide, INT_MAX);
    }
}
