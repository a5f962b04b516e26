/*
 * Holds the route dictionary in two maps, one per direction. assign() fills them from the
 * handshake's two JSON objects, codeFor() reads them when encoding and routeFor() when decoding.
 * assign() keeps only valid entries, completes each side from the other and checks that they
 * invert each other, so a successful assign() leaves the two maps mirror images.
 */
#include "RouteDictionary.h"

#include "JsonText.h"

namespace pomelo {

namespace {

    constexpr size_t kMaxRouteLength = 255;

    // A NUL would cut the route wherever it is handed on as C text.
    bool validRoute(const std::string& route)
    {
        return !route.empty() && route.size() <= kMaxRouteLength && route.find('\0') == std::string::npos;
    }

    // "123" -> 123; no sign, blanks or leading "+".
    bool codeFromKey(const std::string& key, uint16_t* code)
    {
        // Keys of up to five digits keep the value at most 99999 before the range check. Leading
        // zeros pass, so "007" reads as 7.
        if (key.empty() || key.size() > 5) {
            return false;
        }
        unsigned value = 0;
        for (char c : key) {
            if (c < '0' || c > '9') {
                return false;
            }
            value = value * 10 + unsigned(c - '0');
        }
        if (value > 0xFFFF) {
            return false;
        }
        *code = static_cast<uint16_t>(value);
        return true;
    }

} // namespace

bool RouteDictionary::assign(const Json::Value& routeToCode, const Json::Value& codeToRoute)
{
    clear();
    // Members are walked with their names as stored: looked up by C text, a name holding a
    // NUL would find the member named by its prefix.
    if (routeToCode.isObject()) {
        for (auto member = routeToCode.begin(); member != routeToCode.end(); ++member) {
            const std::string route = member.name();
            unsigned code = 0;
            if (validRoute(route) && jsonUnsigned(*member, 0xFFFF, &code)) {
                m_routeToCode[route] = static_cast<uint16_t>(code);
            }
        }
    }
    if (codeToRoute.isObject()) {
        for (auto member = codeToRoute.begin(); member != codeToRoute.end(); ++member) {
            uint16_t code = 0;
            if (codeFromKey(member.name(), &code) && member->isString() && validRoute(member->asString())) {
                // An explicit codeToRoute entry takes precedence over the completion below, since
                // emplace() never overwrites.
                m_codeToRoute[code] = member->asString();
            }
        }
    }
    // emplace() adds only missing keys, so a contradiction survives as a size mismatch or a wrong
    // back-mapping. For example, {"a":1} with {"1":"b"} gives codes {1:b} and routes {a:1, b:1}:
    // sizes 1 and 2, so it is refused.
    for (const auto& entry : m_routeToCode) {
        m_codeToRoute.emplace(entry.second, entry.first);
    }
    for (const auto& entry : m_codeToRoute) {
        m_routeToCode.emplace(entry.second, entry.first);
    }
    // Completed, the two sides must be each other's inverse.
    bool consistent = m_routeToCode.size() == m_codeToRoute.size();
    for (auto entry = m_routeToCode.begin(); consistent && entry != m_routeToCode.end(); ++entry) {
        const auto back = m_codeToRoute.find(entry->second);
        consistent = back != m_codeToRoute.end() && back->second == entry->first;
    }
    // Clearing on failure means codeFor() finds nothing, so routes go out as text rather than
    // through a partial dictionary.
    if (!consistent) {
        clear();
    }
    return consistent;
}

void RouteDictionary::clear()
{
    m_routeToCode.clear();
    m_codeToRoute.clear();
}

bool RouteDictionary::empty() const
{
    return m_routeToCode.empty() && m_codeToRoute.empty();
}

bool RouteDictionary::codeFor(const std::string& route, uint16_t* code) const
{
    const auto found = m_routeToCode.find(route);
    if (found == m_routeToCode.end()) {
        return false;
    }
    *code = found->second;
    return true;
}

const std::string* RouteDictionary::routeFor(uint16_t code) const
{
    const auto found = m_codeToRoute.find(code);
    return found == m_codeToRoute.end() ? nullptr : &found->second;
}

// Codes are written here as unsigned integers and, in the other direction, as decimal keys,
// matching what assign() accepts, so saved output reads back to the same entries.
Json::Value RouteDictionary::routeToCodeJson() const
{
    Json::Value out(Json::objectValue);
    for (const auto& entry : m_routeToCode) {
        out[entry.first] = Json::UInt(entry.second);
    }
    return out;
}

Json::Value RouteDictionary::codeToRouteJson() const
{
    Json::Value out(Json::objectValue);
    for (const auto& entry : m_codeToRoute) {
        out[std::to_string(entry.first)] = entry.second;
    }
    return out;
}

} // namespace pomelo
