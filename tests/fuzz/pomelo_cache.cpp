// The stored handshake cache ("pomelo.dat" in the data folder), which the client loads at
// every start: any file content must load or be refused without harm.
//
// Checks: what a loaded cache saves loads again and saves to the same text; the client's
// handshake built from it is JSON; the dictionary's codes and routes agree.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "HandshakeCache.h"
#include "JsonText.h"

using namespace pomelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HandshakeCache cache;
    const bool loaded = cache.load(reinterpret_cast<const char*>(data), size);
    const std::string saved = cache.save();
    FUZZ_CHECK(!saved.empty());

    HandshakeCache again;
    FUZZ_CHECK(again.load(saved.data(), saved.size()));
    FUZZ_CHECK(again.save() == saved);
    if (!loaded) {
        FUZZ_CHECK(saved == "{}");
    }

    Json::Value request;
    FUZZ_CHECK(parseJson(cache.request("linux", Json::Value()), &request));
    FUZZ_CHECK(request.isObject() && request["sys"].isObject());

    const RouteDictionary& dictionary = cache.dictionary();
    const Json::Value codes = dictionary.codeToRouteJson();
    for (const std::string& key : codes.getMemberNames()) {
        const std::string* route = dictionary.routeFor(static_cast<uint16_t>(std::stoul(key)));
        FUZZ_CHECK(route != nullptr);
        uint16_t back = 0;
        FUZZ_CHECK(dictionary.codeFor(*route, &back));
    }
    return 0;
}
