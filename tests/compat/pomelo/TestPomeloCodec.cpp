// The wire codec of the pomelo client: varint ids, package framing over arbitrary TCP reads,
// message flags and routes (plain and compressed), and the handshake cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <json/value.h>

#include "HandshakeCache.h"
#include "JsonText.h"
#include "Message.h"
#include "Package.h"
#include "RouteDictionary.h"
#include "pomelo/pomelo.h"

using namespace pomelo;

namespace {

// Builds a byte string from integer literals so the tests can spell wire bytes such as 0xAC
// directly; each value keeps only its low 8 bits through the char cast.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int value : values) {
        out.push_back(static_cast<char>(value));
    }
    return out;
}

// Supplies only the route-to-code side and passes a null value for the other. The compressed push
// case later decodes code 3 back to "onChat", which shows assign also fills the code-to-route
// lookup from this one side.
RouteDictionary chatDictionary()
{
    Json::Value routeToCode(Json::objectValue);
    routeToCode["chat.chatHandler.sendprivate"] = 1;
    routeToCode["onChat"] = 3;
    RouteDictionary dictionary;
    dictionary.assign(routeToCode, Json::Value());
    return dictionary;
}

} // namespace

// Varints here use 7-bit groups, low group first, with the high bit set on every byte but the
// last. For 300 = 2*128 + 44, the first byte is 44|0x80 = 0xAC and the second is 0x02. 0xFFFFFFFF
// needs five groups, and the fifth holds only the top 4 bits, 0x0F.
TEST(PomeloCodec, VarintTable)
{
    struct Case
    {
        uint32_t value;
        std::string encoded;
    };
    const std::vector<Case> cases = {
        { 0, bytes({ 0x00 }) },
        { 1, bytes({ 0x01 }) },
        { 127, bytes({ 0x7F }) },
        { 128, bytes({ 0x80, 0x01 }) },
        { 300, bytes({ 0xAC, 0x02 }) },
        { 16383, bytes({ 0xFF, 0x7F }) },
        { 16384, bytes({ 0x80, 0x80, 0x01 }) },
        { 0xFFFFFFFFu, bytes({ 0xFF, 0xFF, 0xFF, 0xFF, 0x0F }) },
    };
    for (const Case& c : cases) {
        std::string encoded;
        encodeVarint(c.value, &encoded);
        EXPECT_EQ(encoded, c.encoded) << c.value;
        size_t pos = 0;
        uint32_t decoded = 0;
        // The appended "tail" checks that decoding stops at the byte without the high bit and
        // leaves pos just past the varint, not at the end of the input.
        ASSERT_TRUE(decodeVarint(c.encoded + "tail", &pos, &decoded)) << c.value;
        EXPECT_EQ(decoded, c.value);
        EXPECT_EQ(pos, c.encoded.size());
    }

    // Truncated, longer than five groups, and beyond 32 bits.
    for (const std::string& bad : { bytes({ 0x80 }),
             bytes({ 0x80, 0x80, 0x80, 0x80, 0x80, 0x01 }),
             bytes({ 0xFF, 0xFF, 0xFF, 0xFF, 0x1F }),
             std::string() }) {
        // Refused inputs: a lone 0x80 promises a byte that never comes; six groups are more than a
        // 32-bit value needs; 0x1F in the fifth group would set bits above bit 31, since 0x0F is
        // the most it can hold; and an empty string has nothing to read.
        size_t pos = 0;
        uint32_t decoded = 0;
        EXPECT_FALSE(decodeVarint(bad, &pos, &decoded));
    }
}

TEST(PomeloCodec, PackageFramingAcrossSplitAndMergedReads)
{
    std::string stream;
    std::string one;
    ASSERT_TRUE(encodePackage(PackageHandshake, "{\"code\":200}", &one));
    // A header is one type byte followed by a three-byte big-endian body length; 0x0C = 12 is the
    // length of {"code":200}.
    EXPECT_EQ(one.substr(0, 4), bytes({ 0x01, 0x00, 0x00, 0x0C }));
    std::string two;
    ASSERT_TRUE(encodePackage(PackageHeartbeat, "", &two));
    // A heartbeat with an empty body is just its four header bytes.
    EXPECT_EQ(two, bytes({ 0x03, 0x00, 0x00, 0x00 }));
    std::string three;
    ASSERT_TRUE(encodePackage(PackageData, std::string(70000, 'x'), &three));
    // 70000 = 0x011170, so a body over 65535 bytes uses all three length bytes.
    EXPECT_EQ(three.substr(0, 4), bytes({ 0x04, 0x01, 0x11, 0x70 }));
    stream = one + two + three;

    // Every split point of the stream into reads of varying sizes gives the same packages.
    for (size_t chunk : { size_t(1), size_t(3), size_t(4), size_t(5), size_t(4096), stream.size() }) {
        // Chunks of 1 and 3 bytes cut through headers, 4 and 5 fall on or next to header
        // boundaries, and 4096 cuts the large body. The full stream size delivers all three
        // packages in one feed.
        PackageReader reader(PC_MAX_PACKAGE_BODY);
        std::vector<Package> got;
        for (size_t pos = 0; pos < stream.size(); pos += chunk) {
            const std::string piece = stream.substr(pos, chunk);
            reader.feed(piece.data(), piece.size());
            Package package;
            const char* reason = nullptr;
            PackageReader::Result result;
            // One feed can complete several packages, so next is called until it stops returning
            // one.
            while ((result = reader.next(&package, &reason)) == PackageReader::Result::Package) {
                got.push_back(package);
            }
            // Once drained, the reader must report NeedMore, not Error, even when a header or body
            // is only partly fed.
            ASSERT_EQ(result, PackageReader::Result::NeedMore) << chunk;
        }
        ASSERT_EQ(got.size(), 3u) << chunk;
        EXPECT_EQ(got[0].type, PackageHandshake);
        EXPECT_EQ(got[0].body, "{\"code\":200}");
        EXPECT_EQ(got[1].type, PackageHeartbeat);
        EXPECT_TRUE(got[1].body.empty());
        EXPECT_EQ(got[2].type, PackageData);
        EXPECT_EQ(got[2].body.size(), 70000u);
    }

    std::string tooLong;
    // A body one byte over kMaxPackageLength cannot be encoded, and type 9 is not an accepted
    // package type.
    EXPECT_FALSE(encodePackage(PackageData, std::string(kMaxPackageLength + 1, 'x'), &tooLong));
    EXPECT_FALSE(encodePackage(9, "", &tooLong));
}

// Each header alone must yield Error; no body bytes are fed, so the reader must not wait for a
// body before judging its header.
TEST(PomeloCodec, PackageReaderRefusesBadHeadersBeforeTheirBody)
{
    struct Case
    {
        const char* name;
        std::string header;
        const char* reason;
    };
    // Types 0 and 6 fall outside the accepted types. "HTTP" starts with 0x48, so an HTTP reply on
    // the socket fails on its first four bytes. 0x400001 is over the reader's limit, and 0xFFFFFF
    // is the largest length three bytes can carry.
    const std::vector<Case> cases = {
        { "type 0", bytes({ 0x00, 0x00, 0x00, 0x01 }), PC_REASON_PACKAGE },
        { "type 6", bytes({ 0x06, 0x00, 0x00, 0x00 }), PC_REASON_PACKAGE },
        { "type 0x48 (text)", "HTTP", PC_REASON_PACKAGE },
        { "over the limit", bytes({ 0x04, 0x40, 0x00, 0x01 }), PC_REASON_TOO_LARGE },
        { "largest length", bytes({ 0x04, 0xFF, 0xFF, 0xFF }), PC_REASON_TOO_LARGE },
    };
    for (const Case& c : cases) {
        PackageReader reader(PC_MAX_PACKAGE_BODY);
        reader.feed(c.header.data(), c.header.size());
        Package package;
        const char* reason = nullptr;
        EXPECT_EQ(reader.next(&package, &reason), PackageReader::Result::Error) << c.name;
        // EXPECT_STREQ compares the reason text rather than the pointer.
        EXPECT_STREQ(reason, c.reason) << c.name;
        // Stays failed until cleared, whatever follows.
        const std::string heartbeat = bytes({ 0x03, 0x00, 0x00, 0x00 });
        reader.feed(heartbeat.data(), heartbeat.size());
        // A valid heartbeat after the error still gives Error: the failed state persists across
        // later feeds.
        EXPECT_EQ(reader.next(&package, &reason), PackageReader::Result::Error) << c.name;
        // After clear, the same heartbeat bytes decode, so clear discards both the failed state
        // and the buffered bad header.
        reader.clear();
        reader.feed(heartbeat.data(), heartbeat.size());
        EXPECT_EQ(reader.next(&package, &reason), PackageReader::Result::Package) << c.name;
    }

    // Exactly the limit is fine.
    PackageReader reader(16);
    // 0x10 = 16 equals the reader's limit of 16, so a body exactly at the limit is accepted.
    const std::string header = bytes({ 0x04, 0x00, 0x00, 0x10 }) + std::string(16, 'y');
    reader.feed(header.data(), header.size());
    Package package;
    const char* reason = nullptr;
    EXPECT_EQ(reader.next(&package, &reason), PackageReader::Result::Package);
}

// The flag byte holds the message type above bit 0 (request 0x00, notify 0x02, response 0x04, push
// 0x06), and bit 0 marks a compressed route. Requests and responses then carry a varint id; notify
// and push carry none. A route is either a length byte followed by its text or a two-byte
// big-endian code, and the body follows unchanged.
TEST(PomeloCodec, MessageEncodingTable)
{
    const RouteDictionary dictionary = chatDictionary();
    struct Case
    {
        const char* name;
        int type;
        uint32_t id;
        std::string route;
        const RouteDictionary* dictionary;
        std::string expected;
    };
    // The id 300 reuses the varint bytes AC 02. The compressed request sends code 1 as 00 01.
    // Route "x" is missing from the dictionary, so it goes out plain with flag 0x02 even though a
    // dictionary is given. A response has an id and no route. The plain push writes length 6 and
    // then "onChat".
    const std::vector<Case> cases = {
        { "request id 1", MessageRequest, 1, "a.b", nullptr, bytes({ 0x00, 0x01, 0x03, 'a', '.', 'b' }) + "{}" },
        { "request id 300", MessageRequest, 300, "a", nullptr, bytes({ 0x00, 0xAC, 0x02, 0x01, 'a' }) + "{}" },
        { "notify", MessageNotify, 0, "a", nullptr, bytes({ 0x02, 0x01, 'a' }) + "{}" },
        { "compressed request",
            MessageRequest,
            2,
            "chat.chatHandler.sendprivate",
            &dictionary,
            bytes({ 0x01, 0x02, 0x00, 0x01 }) + "{}" },
        { "route not in the dictionary", MessageNotify, 0, "x", &dictionary, bytes({ 0x02, 0x01, 'x' }) + "{}" },
        { "response", MessageResponse, 5, "", nullptr, bytes({ 0x04, 0x05 }) + "{}" },
        { "push", MessagePush, 0, "onChat", nullptr, bytes({ 0x06, 0x06 }) + "onChat{}" },
        { "compressed push", MessagePush, 0, "onChat", &dictionary, bytes({ 0x07, 0x00, 0x03 }) + "{}" },
    };
    for (const Case& c : cases) {
        std::string encoded;
        ASSERT_TRUE(encodeMessage(c.type, c.id, c.route, c.dictionary, "{}", &encoded)) << c.name;
        EXPECT_EQ(encoded, c.expected) << c.name;
        Message decoded;
        std::string reason;
        // Every case decodes against the chat dictionary, so plain routes must still decode while
        // a dictionary is present, and compressed codes must map back to their route text.
        ASSERT_TRUE(decodeMessage(encoded, dictionary, &decoded, &reason)) << c.name << ": " << reason;
        EXPECT_EQ(decoded.type, c.type) << c.name;
        EXPECT_EQ(decoded.id, c.id) << c.name;
        EXPECT_EQ(decoded.route, c.route) << c.name;
        EXPECT_EQ(decoded.body, "{}") << c.name;
    }

    std::string out;
    // The route length is a single byte, so 255 characters is the longest allowed; an empty route
    // is refused for a request.
    EXPECT_FALSE(encodeMessage(MessageRequest, 1, "", nullptr, "{}", &out));
    EXPECT_FALSE(encodeMessage(MessageRequest, 1, std::string(256, 'r'), nullptr, "{}", &out));
    EXPECT_TRUE(encodeMessage(MessageRequest, 1, std::string(255, 'r'), nullptr, "{}", &out));
}

TEST(PomeloCodec, MessageDecodingRefusesMalformedInput)
{
    const RouteDictionary dictionary = chatDictionary();
    struct Case
    {
        const char* name;
        std::string data;
    };
    // 0x16 sets the 0x10 bit on a push, and 0x26 sets the 0x20 bit. 0x08 gives type value 4,
    // beyond push. 0x04 is a response with no id bytes, and 0x80 0x80 never ends its id. 0x05 sets
    // the compression bit on a response, which has no route. Length 0x0A claims 10 bytes where
    // only 3 follow. 0x07 0x00 holds one of the two code bytes, and 0x0063 = 99 is not in the
    // dictionary.
    const std::vector<Case> cases = {
        { "empty", std::string() },
        { "gzip flag", bytes({ 0x16, 0x06 }) + "onChat{}" },
        { "reserved flag bit", bytes({ 0x26, 0x00 }) },
        { "type 4", bytes({ 0x08 }) },
        { "response without id", bytes({ 0x04 }) },
        { "response id runs on", bytes({ 0x04, 0x80, 0x80 }) },
        { "response with route flag", bytes({ 0x05, 0x01 }) + "{}" },
        { "route longer than the data", bytes({ 0x06, 0x0A }) + "onC" },
        { "route length missing", bytes({ 0x06 }) },
        { "half a route code", bytes({ 0x07, 0x00 }) },
        { "unknown route code", bytes({ 0x07, 0x00, 0x63 }) + "{}" },
        { "NUL in a route", bytes({ 0x06, 0x03 }) + std::string("a\0b", 3) + "{}" },
    };
    for (const Case& c : cases) {
        Message decoded;
        std::string reason;
        EXPECT_FALSE(decodeMessage(c.data, dictionary, &decoded, &reason)) << c.name;
        // Each refusal must also fill reason.
        EXPECT_FALSE(reason.empty()) << c.name;
    }

    // A compressed route needs the dictionary.
    Message decoded;
    std::string reason;
    // These bytes decode to "onChat" with the chat dictionary in the encoding test, but fail
    // against an empty one.
    EXPECT_FALSE(decodeMessage(bytes({ 0x07, 0x00, 0x03 }) + "{}", RouteDictionary(), &decoded, &reason));
}

TEST(PomeloCodec, RouteDictionarySkipsBadEntries)
{
    // On the routeToCode side, only non-empty routes with integer codes within uint16 are kept, so
    // -1, 70000, the text "2" and 5.5 are dropped. On the codeToRoute side, keys must be plain
    // decimal within range and values must be text, so "x", "+9", "99999" and the number 9 are
    // dropped.
    Json::Value routeToCode;
    ASSERT_TRUE(parseJson(
        std::string("{\"a.b\":1,\"neg\":-1,\"big\":70000,\"text\":\"2\",\"\":4,\"real\":5.5}"), &routeToCode));
    Json::Value codeToRoute;
    ASSERT_TRUE(
        parseJson(std::string("{\"7\":\"c.d\",\"x\":\"e\",\"8\":9,\"99999\":\"f\",\"+9\":\"g\"}"), &codeToRoute));
    RouteDictionary dictionary;
    dictionary.assign(routeToCode, codeToRoute);

    uint16_t code = 0;
    EXPECT_TRUE(dictionary.codeFor("a.b", &code));
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(dictionary.codeFor("c.d", &code)); // completed from codeToRoute
    EXPECT_EQ(code, 7);
    // routeFor(1) answering "a.b" shows the reverse lookup is filled from routeToCode entries too.
    ASSERT_NE(dictionary.routeFor(1), nullptr);
    EXPECT_EQ(*dictionary.routeFor(1), "a.b");
    for (const char* bad : { "neg", "big", "text", "", "real", "e", "f", "g" }) {
        EXPECT_FALSE(dictionary.codeFor(bad, &code)) << bad;
    }
    // Code 8 is absent because its value 9 is not text.
    EXPECT_EQ(dictionary.routeFor(8), nullptr);

    // Wrong types for the whole objects leave it empty.
    dictionary.assign(Json::Value("x"), Json::Value(3));
    EXPECT_TRUE(dictionary.empty());
}

// An answer succeeds only with the integer code 200 and an object sys. The heartbeat is taken only
// when it is a positive number and is 0 otherwise. useDict echoes the server flag, while changed
// reports whether a dictionary or protos actually arrived.
TEST(PomeloCodec, HandshakeAnswers)
{
    struct Case
    {
        const char* name;
        const char* body;
        bool ok;
        double heartbeat;
        bool useDict;
        bool changed;
    };
    // "dictionary already cached" sets useDict without any entries, so changed stays false. A 501
    // code, or 200 written as text, fails like 500.
    const std::vector<Case> cases = {
        { "plain", "{\"code\":200,\"sys\":{\"heartbeat\":3}}", true, 3, false, false },
        { "no heartbeat", "{\"code\":200,\"sys\":{}}", true, 0, false, false },
        { "zero heartbeat", "{\"code\":200,\"sys\":{\"heartbeat\":0}}", true, 0, false, false },
        { "negative heartbeat", "{\"code\":200,\"sys\":{\"heartbeat\":-5}}", true, 0, false, false },
        { "text heartbeat", "{\"code\":200,\"sys\":{\"heartbeat\":\"3\"}}", true, 0, false, false },
        { "dictionary",
            "{\"code\":200,\"sys\":{\"useDict\":true,\"routeToCode\":{\"onChat\":3},\"dictVersion\":\"d1\"}}",
            true,
            0,
            true,
            true },
        { "dictionary already cached", "{\"code\":200,\"sys\":{\"useDict\":true}}", true, 0, true, false },
        { "protos",
            "{\"code\":200,\"sys\":{\"useProto\":true,\"protos\":{\"version\":5,\"server\":{\"onX\":{}}}}}",
            true,
            0,
            false,
            true },
        { "refused 500", "{\"code\":500}", false, 0, false, false },
        { "refused 501", "{\"code\":501,\"sys\":{}}", false, 0, false, false },
        { "code as text", "{\"code\":\"200\",\"sys\":{}}", false, 0, false, false },
        { "no sys", "{\"code\":200}", false, 0, false, false },
        { "sys not an object", "{\"code\":200,\"sys\":[]}", false, 0, false, false },
        { "not JSON", "<html>", false, 0, false, false },
        { "array", "[200]", false, 0, false, false },
        { "empty", "", false, 0, false, false },
    };
    for (const Case& c : cases) {
        // A fresh cache per case keeps changed from depending on earlier cases.
        HandshakeCache cache;
        HandshakeCache::Reply reply;
        std::string reason;
        EXPECT_EQ(cache.apply(c.body, &reply, &reason), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_FALSE(reason.empty()) << c.name;
            continue;
        }
        EXPECT_DOUBLE_EQ(reply.heartbeatSeconds, c.heartbeat) << c.name;
        EXPECT_EQ(reply.useDict, c.useDict) << c.name;
        EXPECT_EQ(reply.changed, c.changed) << c.name;
    }
}

TEST(PomeloCodec, HandshakeCacheRoundTripAndRequest)
{
    HandshakeCache cache;
    Json::Value request;
    // With nothing cached and a null user value, the request has no dictVersion and no user
    // member.
    ASSERT_TRUE(parseJson(cache.request("linux", Json::Value()), &request));
    EXPECT_EQ(request["sys"]["type"].asString(), "linux");
    EXPECT_EQ(request["sys"]["version"].asString(), PC_LIB_VERSION);
    EXPECT_FALSE(request["sys"].isMember("dictVersion"));
    EXPECT_FALSE(request.isMember("user"));

    HandshakeCache::Reply reply;
    std::string reason;
    // This answer gives code 3 through codeToRoute and proto version 7, with "c.r" listed under
    // client protos.
    ASSERT_TRUE(cache.apply("{\"code\":200,\"sys\":{\"useDict\":true,\"dict\":{\"onChat\":3},"
                            "\"codeToRoute\":{\"3\":\"onChat\"},\"dictVersion\":\"abc\","
                            "\"useProto\":true,\"protos\":{\"version\":7,\"client\":{\"c.r\":{}}}}}",
        &reply,
        &reason));
    const std::string saved = cache.save();
    // The saved text is a single line with no newline characters.
    EXPECT_EQ(saved.find('\n'), std::string::npos);

    HandshakeCache loaded;
    ASSERT_TRUE(loaded.load(saved.c_str(), saved.size()));
    ASSERT_NE(loaded.dictionary().routeFor(3), nullptr);
    EXPECT_EQ(*loaded.dictionary().routeFor(3), "onChat");
    // A route listed under client protos matches only when the second argument is false.
    EXPECT_TRUE(loaded.isProtoRoute("c.r", false));
    EXPECT_FALSE(loaded.isProtoRoute("c.r", true));
    Json::Value user;
    user["name"] = "test";
    ASSERT_TRUE(parseJson(loaded.request("linux", user), &request));
    // The versions restored by load go into the new request, and the user object is passed through
    // as given.
    EXPECT_EQ(request["sys"]["dictVersion"].asString(), "abc");
    EXPECT_EQ(request["sys"]["protoVersion"].asInt(), 7);
    EXPECT_EQ(request["user"]["name"].asString(), "test");

    // A failed answer leaves the cache as it was.
    EXPECT_FALSE(loaded.apply("{\"code\":500}", &reply, &reason));
    // Code 3 still resolves after the refused answer, so apply changes nothing unless it succeeds.
    EXPECT_NE(loaded.dictionary().routeFor(3), nullptr);

    // Stored text that is not an object gives an empty cache.
    for (const std::string& bad : { std::string("[]"), std::string("{\"dictVersion\":"), std::string("null") }) {
        // An array, a truncated object and "null" all make load fail and leave the dictionary
        // empty.
        HandshakeCache broken;
        EXPECT_FALSE(broken.load(bad.c_str(), bad.size())) << bad;
        EXPECT_TRUE(broken.dictionary().empty());
    }
}

TEST(PomeloCodec, JsonTextIsStrictAndCompact)
{
    Json::Value value;
    EXPECT_TRUE(parseJson(std::string("{\n  \"a\" : \"\xE4\xB8\xAD\"\n}"), &value));
    EXPECT_EQ(compactJson(value), "{\"a\":\"\xE4\xB8\xAD\"}");
    for (const std::string& bad : { std::string("{} x"),
             std::string("// c\n{}"),
             std::string("{'a':1}"),
             std::string(300, '[') + std::string(300, ']'),
             std::string("{\"a\":1,}"),
             std::string() }) {
        // Trailing text, comments, single quotes, 300 nesting levels, a trailing comma and empty
        // input are each refused. Only 20 characters are printed so the 600-character nesting case
        // stays readable.
        EXPECT_FALSE(parseJson(bad, &value)) << bad.substr(0, 20);
    }
    // A missing member of a number or of null yields the same reference in both calls, a shared
    // fallback value, so the lookup adds nothing to either value.
    EXPECT_EQ(&jsonMember(Json::Value(5), "a"), &jsonMember(Json::Value(), "b"));

    // Minified text keeps member order, number spelling and the blanks inside strings.
    std::string minified;
    ASSERT_TRUE(minifyJson(std::string("{ \"z\" : 0.1 ,\n \"a\" : [ 1e3 , \"x \\\" y\\\\\" ] }"), &minified));
    EXPECT_EQ(minified, "{\"z\":0.1,\"a\":[1e3,\"x \\\" y\\\\\"]}");
    // A member without its colon is refused.
    EXPECT_FALSE(minifyJson(std::string("{\"a\" 1}"), &minified));
}

// What jsoncpp would let through but JSON forbids: each text is refused both as a value and
// as a message body, which makes it a protocol error when the server sends it.
TEST(PomeloCodec, JsonTextRefusesWhatJsonForbids)
{
    struct Case
    {
        const char* name;
        std::string text;
    };
    // Lengths 11, 9 and 15 are given explicitly so the embedded NUL and the bytes after it reach
    // the parser instead of ending the literal.
    const std::vector<Case> cases = {
        { "NUL inside a string", std::string("{\"a\":\"x\0y\"}", 11) },
        { "NUL inside a member name", std::string("{\"a\0b\":1}", 9) },
        { "tab inside a string", "{\"a\":\"x\ty\"}" },
        { "line feed inside a string", "[\"x\ny\"]" },
        { "NUL after the value", std::string("{\"a\":1}\0garbage", 15) },
        { "control byte between tokens", "[1,\x01 2]" },
        { "line comment in an object", "{\"a\":1 //c\n}" },
        { "line comment in an array", "[1 //c\n]" },
        { "block comment in an object", "{\"a\":1 /*c*/}" },
        { "comment before a member", "{//c\n\"a\":1}" },
    };
    for (const Case& c : cases) {
        Json::Value value;
        EXPECT_FALSE(parseJson(c.text, &value)) << c.name;
        std::string minified;
        // minifyJson must refuse exactly what parseJson refuses, so body text is never passed on
        // unchecked.
        EXPECT_FALSE(minifyJson(c.text, &minified)) << c.name;
    }

    // Escaped, the same characters are JSON and reach the application still escaped.
    std::string minified;
    ASSERT_TRUE(minifyJson(std::string("{ \"a\" : \"x\\u0000y\\t\" }"), &minified));
    EXPECT_EQ(minified, "{\"a\":\"x\\u0000y\\t\"}");
}

// A dictionary whose sides disagree would send a route as a code the server reads as
// another route: it is refused whole, from a handshake and from the stored cache alike.
TEST(PomeloCodec, ContradictoryDictionaryIsRefused)
{
    struct Case
    {
        const char* name;
        const char* routeToCode;
        const char* codeToRoute;
        bool consistent;
    };
    // a→2 conflicts with 2→b; a→2 conflicts with 3→a; two routes share code 2; route a gets codes
    // 2 and 3. In the last case both sides agree on a↔2, and 3→b only adds to them.
    const std::vector<Case> cases = {
        { "code read as another route", "{\"a\":2}", "{\"2\":\"b\"}", false },
        { "route with two codes", "{\"a\":2}", "{\"3\":\"a\"}", false },
        { "two routes on one code", "{\"a\":2,\"b\":2}", "{}", false },
        { "two codes for one route", "{}", "{\"2\":\"a\",\"3\":\"a\"}", false },
        { "sides completing each other", "{\"a\":2}", "{\"2\":\"a\",\"3\":\"b\"}", true },
    };
    for (const Case& c : cases) {
        Json::Value routeToCode;
        Json::Value codeToRoute;
        ASSERT_TRUE(parseJson(std::string(c.routeToCode), &routeToCode)) << c.name;
        ASSERT_TRUE(parseJson(std::string(c.codeToRoute), &codeToRoute)) << c.name;
        RouteDictionary dictionary;
        // assign returns whether the sides agree, and on false it keeps no entries rather than a
        // partial dictionary.
        EXPECT_EQ(dictionary.assign(routeToCode, codeToRoute), c.consistent) << c.name;
        EXPECT_EQ(dictionary.empty(), !c.consistent) << c.name;

        // The handshake still succeeds, without a dictionary or a version to announce.
        const std::string sys = std::string("\"useDict\":true,\"dictVersion\":\"d1\",\"routeToCode\":") + c.routeToCode
            + ",\"codeToRoute\":" + c.codeToRoute;
        HandshakeCache cache;
        HandshakeCache::Reply reply;
        std::string reason;
        ASSERT_TRUE(cache.apply("{\"code\":200,\"sys\":{" + sys + "}}", &reply, &reason)) << c.name;
        EXPECT_TRUE(reply.useDict) << c.name;
        uint16_t code = 0;
        EXPECT_EQ(cache.dictionary().codeFor("a", &code), c.consistent) << c.name;
        Json::Value request;
        ASSERT_TRUE(parseJson(cache.request("linux", Json::Value()), &request));
        EXPECT_EQ(request["sys"].isMember("dictVersion"), c.consistent) << c.name;
        // The version "d1" is saved only along with a dictionary that was accepted.
        EXPECT_EQ(cache.save().find("d1") != std::string::npos, c.consistent) << c.name;

        // The same dictionary written into a stored cache by hand.
        const std::string stored = "{" + sys.substr(sys.find("\"dictVersion\"")) + "}";
        HandshakeCache loaded;
        ASSERT_TRUE(loaded.load(stored.c_str(), stored.size())) << c.name;
        EXPECT_EQ(loaded.dictionary().codeFor("a", &code), c.consistent) << c.name;
        ASSERT_TRUE(parseJson(loaded.request("linux", Json::Value()), &request));
        EXPECT_EQ(request["sys"].isMember("dictVersion"), c.consistent) << c.name;
    }
}

// Looked up as C text, a route "a<NUL>b" found the code of "a" once the cache had been saved
// and loaded. Such entries are skipped; the rest of the dictionary stays usable.
TEST(PomeloCodec, DictionaryRoutesWithNulAreSkipped)
{
    const std::string nulRoute("a\0b", 3);
    HandshakeCache cache;
    HandshakeCache::Reply reply;
    std::string reason;
    ASSERT_TRUE(cache.apply("{\"code\":200,\"sys\":{\"useDict\":true,\"dictVersion\":\"d1\","
                            "\"routeToCode\":{\"a\":1,\"c\\u0000d\":3},\"codeToRoute\":{\"2\":\"a\\u0000b\"}}}",
        &reply,
        &reason));
    const std::string saved = cache.save();
    HandshakeCache loaded;
    ASSERT_TRUE(loaded.load(saved.c_str(), saved.size()));
    // The same checks run on the cache that applied the answer and on one reloaded from its saved
    // text, so skipped entries stay absent after save and load.
    for (const HandshakeCache* current : { &cache, &loaded }) {
        uint16_t code = 0;
        ASSERT_TRUE(current->dictionary().codeFor("a", &code));
        EXPECT_EQ(code, 1);
        EXPECT_FALSE(current->dictionary().codeFor(nulRoute, &code));
        EXPECT_FALSE(current->dictionary().codeFor(std::string("c\0d", 3), &code));
        EXPECT_EQ(current->dictionary().routeFor(2), nullptr);
        // Code 3 is missing, so the skipped "c<NUL>d" entry did not reach the reverse lookup
        // either.
        EXPECT_EQ(current->dictionary().routeFor(3), nullptr);
    }
}

// A version announced without its dictionary tells the server not to send the dictionary,
// leaving compressed routes unreadable for good. The handshake and the stored cache agree:
// no entries, no version.
TEST(PomeloCodec, DictionaryVersionOnlyWithItsDictionary)
{
    // Every one of these ends up empty after filtering. The first has only bad entries: an empty
    // route, a negative code and a non-numeric key. The second is an empty object, and the third
    // maps code 2 to an empty route.
    const std::vector<std::string> dictionaries = {
        "\"routeToCode\":{\"\":1,\"neg\":-1},\"codeToRoute\":{\"x\":\"e\"}",
        "\"routeToCode\":{}",
        "\"codeToRoute\":{\"2\":\"\"}",
    };
    for (const std::string& dictionary : dictionaries) {
        HandshakeCache cache;
        HandshakeCache::Reply reply;
        std::string reason;
        ASSERT_TRUE(cache.apply(
            "{\"code\":200,\"sys\":{\"useDict\":true,\"dictVersion\":\"d1\"," + dictionary + "}}", &reply, &reason))
            << dictionary;
        EXPECT_TRUE(cache.dictionary().empty()) << dictionary;
        Json::Value request;
        ASSERT_TRUE(parseJson(cache.request("linux", Json::Value()), &request));
        EXPECT_FALSE(request["sys"].isMember("dictVersion")) << dictionary;
        // With no entries, the version is not written into the saved text either.
        EXPECT_EQ(cache.save().find("d1"), std::string::npos) << dictionary;

        // A stored cache with the version and the same bad entries still loads, but it announces
        // no version.
        const std::string stored = "{\"dictVersion\":\"d1\"," + dictionary + "}";
        HandshakeCache loaded;
        ASSERT_TRUE(loaded.load(stored.c_str(), stored.size())) << dictionary;
        ASSERT_TRUE(parseJson(loaded.request("linux", Json::Value()), &request));
        EXPECT_FALSE(request["sys"].isMember("dictVersion")) << dictionary;
    }
}
