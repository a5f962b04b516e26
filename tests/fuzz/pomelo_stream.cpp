// The client's side of a pomelo connection, fed with the bytes a server sends: the package
// reader splits them (in reads of varying size), a handshake answer sets up the route
// dictionary and data packages are decoded as messages through it, as the client does.
//
// Checks: each package framed again gives the bytes it was read from; a decoded message
// encoded again decodes to the same message; the dictionary's codes and routes agree; a
// body that minifies parses to the same value.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "HandshakeCache.h"
#include "JsonText.h"
#include "Message.h"
#include "Package.h"
#include "RouteDictionary.h"

using namespace pomelo;

namespace {

void checkDictionary(const RouteDictionary& dictionary)
{
    const Json::Value codes = dictionary.codeToRouteJson();
    for (const std::string& key : codes.getMemberNames()) {
        const std::string* route = dictionary.routeFor(static_cast<uint16_t>(std::stoul(key)));
        FUZZ_CHECK(route != nullptr && !route->empty() && route->size() <= 255);
        uint16_t back = 0;
        FUZZ_CHECK(dictionary.codeFor(*route, &back));
        const std::string* again = dictionary.routeFor(back);
        FUZZ_CHECK(again != nullptr && *again == *route);
    }
}

void checkMessage(const std::string& body, const RouteDictionary& dictionary)
{
    Message message;
    std::string reason;
    if (!decodeMessage(body, dictionary, &message, &reason)) {
        FUZZ_CHECK(!reason.empty());
        return;
    }
    std::string encoded;
    const bool routed = message.type != MessageResponse;
    if (!encodeMessage(message.type,
            message.id,
            message.route,
            message.routeCompressed ? &dictionary : nullptr,
            message.body,
            &encoded)) {
        // Only a route the encoder refuses to send may stop it: an empty text route.
        FUZZ_CHECK(routed && !message.routeCompressed && message.route.empty());
        return;
    }
    Message again;
    FUZZ_CHECK(decodeMessage(encoded, dictionary, &again, &reason));
    FUZZ_CHECK(again.type == message.type);
    FUZZ_CHECK(again.id == message.id);
    FUZZ_CHECK(again.route == message.route);
    FUZZ_CHECK(again.routeCompressed == message.routeCompressed);
    FUZZ_CHECK(again.body == message.body);

    std::string minified;
    if (minifyJson(message.body, &minified)) {
        Json::Value original;
        Json::Value reread;
        FUZZ_CHECK(parseJson(message.body, &original));
        FUZZ_CHECK(parseJson(minified, &reread));
        FUZZ_CHECK(original == reread);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first byte sets the sizes of the reads, so that packages arrive split anywhere.
    const size_t step = (data[0] % 16) + 1;
    const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    HandshakeCache cache;
    bool useDict = false;
    PackageReader reader(64 * 1024);
    size_t fed = 0;
    size_t consumed = 0;
    while (fed < stream.size()) {
        const size_t chunk = std::min(step + fed % 7, stream.size() - fed);
        reader.feed(stream.data() + fed, chunk);
        fed += chunk;
        for (;;) {
            Package package;
            const char* reason = nullptr;
            const PackageReader::Result result = reader.next(&package, &reason);
            if (result == PackageReader::Result::NeedMore) {
                break;
            }
            if (result == PackageReader::Result::Error) {
                FUZZ_CHECK(reason != nullptr);
                // A failed reader stays failed.
                reader.feed(stream.data(), stream.size());
                FUZZ_CHECK(reader.next(&package, &reason) == PackageReader::Result::Error);
                return 0;
            }
            std::string framed;
            FUZZ_CHECK(encodePackage(package.type, package.body, &framed));
            FUZZ_CHECK(consumed + framed.size() <= fed);
            FUZZ_CHECK(stream.compare(consumed, framed.size(), framed) == 0);
            consumed += framed.size();

            if (package.type == PackageHandshake) {
                HandshakeCache::Reply reply;
                std::string why;
                if (cache.apply(package.body, &reply, &why)) {
                    useDict = reply.useDict;
                    checkDictionary(cache.dictionary());
                } else {
                    FUZZ_CHECK(!why.empty());
                }
            } else if (package.type == PackageData) {
                static const RouteDictionary noDictionary;
                checkMessage(package.body, useDict ? cache.dictionary() : noDictionary);
            }
        }
    }
    return 0;
}
