#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <json/value.h>

namespace pomelo {

// The route dictionary a server announces in its handshake: each route that may travel as a
// 2-byte code instead of its text. Entries that are not a route of 1..255 bytes without NUL
// with a code of 0..65535 are skipped.
class RouteDictionary
{
public:
    // Replaces the entries with those of the handshake's "routeToCode" ({route: code}) and
    // "codeToRoute" ({"code": route}); either may be null, and each side is completed from
    // the other. False, leaving the dictionary empty, when the two sides contradict each
    // other (a route with two codes or a code with two routes), since a route could then go
    // out as a code that the server reads as another route.
    bool assign(const Json::Value& routeToCode, const Json::Value& codeToRoute);
    void clear();
    bool empty() const;

    bool codeFor(const std::string& route, uint16_t* code) const;
    // The route for code, or nullptr.
    const std::string* routeFor(uint16_t code) const;

    Json::Value routeToCodeJson() const;
    Json::Value codeToRouteJson() const;

private:
    std::map<std::string, uint16_t> m_routeToCode;
    std::map<uint16_t, std::string> m_codeToRoute;
};

} // namespace pomelo
