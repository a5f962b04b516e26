/*
 * Pins down how JsonReader turns text into Json::Value and reads members from it without throwing.
 * Parse and ParseObject either fill the output or leave it as it was and report an error. The
 * typed readers Text, Int, Int64, Bool and Double each return a fallback when the member is
 * absent, of another kind or out of range. Most cases wrap a value as member v of an object
 * through holder, so one reader call per case covers every JSON kind.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "JsonReader.h"

namespace {

// {"v": <valueText>} parsed; the test fails when the fixture itself is not valid JSON.
Json::Value holder(const std::string& valueText)
{
    Json::Value obj;
    std::string error;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value; a
    // bad fixture fails the test, and the caller then reads from an obj that Parse left null, so
    // every reader gives its fallback.
    EXPECT_TRUE(JsonReader::Parse("{\"v\":" + valueText + "}", &obj, &error)) << valueText << ": " << error;
    return obj;
}

} // namespace

TEST(JsonReader, ParseAcceptsDocumentsAndRejectsBrokenInput)
{
    struct Case
    {
        std::string text;
        bool ok;
    };
    // A document may be any JSON value, not only an object, and surrounding whitespace and a
    // leading UTF-8 byte order mark are accepted; anything after the document makes the whole
    // parse fail, including NUL bytes that the explicit-length std::string keeps inside the text.
    const Case cases[] = {
        { "{\"status\":1}", true },
        { "  [1, 2, 3]\r\n", true },
        { "42", true },
        { "\"just text\"", true },
        { "", false },
        { "   ", false },
        { "{", false },
        { "{\"a\":}", false },
        { "{'a':1}", false },
        { "{\"a\":1}}", false },
        { "{\"a\":1} trailing", false },
        { std::string("{\"a\":1}\0", 8), false }, // NUL after the document
        { std::string("{\"a\":1}\0junk", 12), false }, // jsoncpp alone stops reading at the NUL
        { std::string("{\"a\":\"x\0y\"}", 12), false }, // raw NUL inside a string
        { "1e400", false }, // beyond the range of a double
        { "[1 2]", false },
        { "\xEF\xBB\xBF{\"bom\":true}", true },
        { std::string(100000, '['), false }, // nested far beyond the limit
        { "<html>502 Bad Gateway</html>", false },
    };
    for (const Case& c : cases) {
        // Seeded with a string so that a failed parse can be seen to have left the output
        // unchanged.
        Json::Value out("untouched");
        std::string error;
        EXPECT_EQ(JsonReader::Parse(c.text, &out, &error), c.ok) << c.text.substr(0, 40);
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.text.substr(0, 40);
            EXPECT_TRUE(out.isString() && out.asString() == "untouched") << c.text.substr(0, 40);
        }
    }
    // The output and error pointers may be omitted or null, and the return value alone still
    // reports success.
    EXPECT_FALSE(JsonReader::Parse("{", nullptr));
    EXPECT_TRUE(JsonReader::Parse("{}", nullptr));
}

TEST(JsonReader, MembersOfWhatIsNotAnObjectAreNull)
{
    Json::Value array;
    ASSERT_TRUE(JsonReader::Parse("[{\"id\":7}, \"x\"]", &array));
    const Json::Value text("abc");
    const Json::Value null;

    // jsoncpp's own operator[] throws on each of these.
    EXPECT_TRUE(JsonReader::Member(array, "id").isNull());
    EXPECT_TRUE(JsonReader::Member(text, "id").isNull());
    EXPECT_TRUE(JsonReader::Member(null, "id").isNull());
    // A null key gives null instead of a lookup.
    EXPECT_TRUE(JsonReader::Member(array[0], nullptr).isNull());
    EXPECT_EQ(JsonReader::Int(JsonReader::Element(array, 0), "id"), 7);
    // Element gives an item only for an array and an index inside it: index 2 is past the two
    // items, and array[0] is an object, so both give null.
    EXPECT_TRUE(JsonReader::Element(array, 2).isNull());
    EXPECT_TRUE(JsonReader::Element(array[0], 0).isNull());
    EXPECT_TRUE(JsonReader::Element(text, 0).isNull());
    // Text and Int fall back when the container is not an object, not only when the member is
    // absent.
    EXPECT_EQ(JsonReader::Text(array, "id", QStringLiteral("fb")), QStringLiteral("fb"));
    EXPECT_EQ(JsonReader::Int(text, "id", -1), -1);

    EXPECT_TRUE(JsonReader::IsArray(array));
    EXPECT_FALSE(JsonReader::IsObject(array));
    EXPECT_TRUE(JsonReader::IsObject(array[0]));
    EXPECT_FALSE(JsonReader::IsArray(null));
}

TEST(JsonReader, Text)
{
    const QString fb = QStringLiteral("<fb>");
    struct Case
    {
        std::string json;
        QString expected;
    };
    // Numbers are rendered as text: integers keep every digit up to the unsigned 64-bit maximum
    // 18446744073709551615, while 100000000000000000000, one digit longer, is held as a double and
    // comes out as 1e+20; true, null, arrays and objects give the fallback.
    const Case cases[] = {
        { "\"abc\"", QStringLiteral("abc") },
        { "\"\"", QString() },
        { "\"\xE6\x89\x93\xE5\x8D\xB0\"", QStringLiteral("打印") },
        { "\"\\u6253\"", QStringLiteral("打") },
        { "123", QStringLiteral("123") },
        { "-7", QStringLiteral("-7") },
        { "18446744073709551615", QStringLiteral("18446744073709551615") },
        { "0.1", QStringLiteral("0.1") },
        { "100000000000000000000", QStringLiteral("1e+20") },
        { "true", fb },
        { "null", fb },
        { "[]", fb },
        { "{}", fb },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsonReader::Text(holder(c.json), "v", fb), c.expected) << c.json;
    }
    EXPECT_EQ(JsonReader::Text(holder("1"), "absent", fb), fb);
    // Without a fallback argument an absent member gives a null QString.
    EXPECT_TRUE(JsonReader::Text(holder("1"), "absent").isNull());

    // An escaped NUL stays inside the text instead of cutting it short.
    const QString withNul = JsonReader::Text(holder("\"a\\u0000b\""), "v");
    EXPECT_EQ(withNul.size(), 3);
    EXPECT_EQ(withNul, QString::fromUtf8("a\0b", 3));
}

TEST(JsonReader, Integers)
{
    constexpr int FB = -99;
    struct Case
    {
        std::string json;
        int expectedInt;
        qint64 expectedInt64;
    };
    // A number counts only when it has no fraction, so 3.0 gives 3 and 3.5 the fallback; a string
    // counts only when it is decimal digits with an optional leading minus. 2147483648 is one past
    // the int maximum, so Int falls back while Int64 returns it; 9223372036854775808 is one past
    // the qint64 maximum, so both fall back.
    const Case cases[] = {
        { "5", 5, 5 },
        { "-5", -5, -5 },
        { "3.0", 3, 3 },
        { "\"12\"", 12, 12 },
        { "\"-12\"", -12, -12 },
        { "2147483647", 2147483647, 2147483647 },
        { "\"2147483647\"", 2147483647, 2147483647 },
        { "2147483648", FB, 2147483648LL },
        { "-2147483649", FB, -2147483649LL },
        { "\"2147483648\"", FB, 2147483648LL },
        { "9223372036854775807", FB, std::numeric_limits<qint64>::max() },
        { "9223372036854775808", FB, FB },
        { "\"9223372036854775808\"", FB, FB },
        { "99999999999999999999", FB, FB },
        { "3.5", FB, FB },
        { "\" 12\"", FB, FB },
        { "\"12 \"", FB, FB },
        { "\"+12\"", FB, FB },
        { "\"12abc\"", FB, FB },
        { "\"1.0\"", FB, FB },
        { "\"\"", FB, FB },
        { "\"0x10\"", FB, FB },
        { "true", FB, FB },
        { "null", FB, FB },
        { "[1]", FB, FB },
        { "{\"v\":1}", FB, FB },
    };
    for (const Case& c : cases) {
        const Json::Value obj = holder(c.json);
        EXPECT_EQ(JsonReader::Int(obj, "v", FB), c.expectedInt) << c.json;
        EXPECT_EQ(JsonReader::Int64(obj, "v", FB), c.expectedInt64) << c.json;
    }
    EXPECT_EQ(JsonReader::Int(holder("1"), "absent", FB), FB);
    // Without a fallback argument Int gives 0.
    EXPECT_EQ(JsonReader::Int(holder("1"), "absent"), 0);
}

TEST(JsonReader, BoolAndDouble)
{
    struct BoolCase
    {
        std::string json;
        int expected; // 0 false, 1 true, -1 fallback
    };
    // Any integer counts, nonzero as true, negatives and the largest unsigned value included;
    // strings count only as 1, 0, true or false, and a fractional number such as 2.5 falls back.
    const BoolCase bools[] = {
        { "true", 1 },
        { "false", 0 },
        { "1", 1 },
        { "0", 0 },
        { "-3", 1 },
        { "18446744073709551615", 1 },
        { "\"1\"", 1 },
        { "\"0\"", 0 },
        { "\"true\"", 1 },
        { "\"false\"", 0 },
        { "\"yes\"", -1 },
        { "\"\"", -1 },
        { "2.5", -1 },
        { "null", -1 },
        { "[]", -1 },
        { "{}", -1 },
    };
    for (const BoolCase& c : bools) {
        const Json::Value obj = holder(c.json);
        // Asking with both fallbacks tells a read value from a fallback.
        const bool withFalse = JsonReader::Bool(obj, "v", false);
        const bool withTrue = JsonReader::Bool(obj, "v", true);
        const int got = withFalse == withTrue ? int(withFalse) : -1;
        EXPECT_EQ(got, c.expected) << c.json;
    }

    constexpr double FB = -1.25;
    struct DoubleCase
    {
        std::string json;
        double expected;
    };
    // Integers are widened to double, and a string is read only when it gives a finite value in
    // range, so inf, nan and 1e400 as text fall back.
    const DoubleCase doubles[] = {
        { "1.5", 1.5 },
        { "3", 3.0 },
        { "-2", -2.0 },
        { "18446744073709551615", 18446744073709551615.0 },
        { "\"2.5\"", 2.5 },
        { "\"abc\"", FB },
        { "\"inf\"", FB },
        { "\"nan\"", FB },
        { "\"1e400\"", FB },
        { "true", FB },
        { "null", FB },
        { "[1.5]", FB },
    };
    for (const DoubleCase& c : doubles) {
        EXPECT_DOUBLE_EQ(JsonReader::Double(holder(c.json), "v", FB), c.expected) << c.json;
    }
    // Values built in code (stored rows) can hold what parsing never produces.
    Json::Value built;
    built["v"] = std::numeric_limits<double>::infinity();
    EXPECT_DOUBLE_EQ(JsonReader::Double(built, "v", FB), FB);
    // Int falls back on the same infinite value instead of converting it.
    EXPECT_EQ(JsonReader::Int(built, "v", -7), -7);
}

TEST(JsonReader, ParseObjectAcceptsOnlyObjects)
{
    const struct
    {
        const char* text;
        bool accepted;
    } cases[] = {
        {"{\"status\":1}", true},
        {"{}", true},
        {"[{\"status\":1}]", false},
        {"1", false},
        {"\"text\"", false},
        {"null", false},
        {"", false},
        {"{\"status\":", false},
    };
    // ParseObject accepts valid JSON only when its top level is an object; a valid array, number,
    // string or null is refused and, like a syntax error, leaves the output untouched.
    for (const auto& c : cases) {
        Json::Value out("untouched");
        EXPECT_EQ(JsonReader::ParseObject(c.text, &out), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_TRUE(out.isObject()) << c.text;
        } else {
            EXPECT_EQ(out, Json::Value("untouched")) << c.text;
        }
    }
}
