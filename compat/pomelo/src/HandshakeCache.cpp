/*
 * Keeps the route dictionary and protobuf declarations between sessions, each with its version:
 * load() rebuilds them from stored JSON, request() announces the versions, apply() replaces the
 * parts the server sends, and save() writes them back. save() and request() include a part only
 * when its version is non-null, and a dictionary version is set only while the dictionary has
 * entries.
 */
#include "HandshakeCache.h"

#include "pomelo/pomelo.h"

#include "JsonText.h"
#include "pomelo-private.h"

namespace pomelo {

namespace {

    // Keys of the stored cache; only this library reads them.
    const char* const kDictVersion = "dictVersion";
    const char* const kRouteToCode = "routeToCode";
    const char* const kCodeToRoute = "codeToRoute";
    const char* const kProtoVersion = "protoVersion";
    const char* const kServerProtos = "serverProtos";
    const char* const kClientProtos = "clientProtos";

    // Versions are accepted as strings or numbers and passed back untouched; any other type counts
    // as no version.
    bool isVersion(const Json::Value& value)
    {
        return value.isString() || value.isNumeric();
    }

    Json::Value objectOrEmpty(const Json::Value& value)
    {
        return value.isObject() ? value : Json::Value(Json::objectValue);
    }

} // namespace

// Resets first, so unparsable text leaves an empty cache. A dictionary that assign() refuses, or
// that has no valid entries, leaves m_dictVersion null; proto sections are read only under a valid
// protoVersion.
bool HandshakeCache::load(const char* text, size_t size)
{
    *this = HandshakeCache();
    Json::Value root;
    if (!parseJson(text, size, &root) || !root.isObject()) {
        return false;
    }
    const Json::Value& dictVersion = jsonMember(root, kDictVersion);
    if (isVersion(dictVersion)) {
        if (!m_dict.assign(jsonMember(root, kRouteToCode), jsonMember(root, kCodeToRoute))) {
            logLine(PC_LOG_WARN, "stored route dictionary contradicts itself; not used");
        }
        if (!m_dict.empty()) {
            m_dictVersion = dictVersion;
        }
    }
    const Json::Value& protoVersion = jsonMember(root, kProtoVersion);
    if (isVersion(protoVersion)) {
        m_protoVersion = protoVersion;
        m_serverProtos = objectOrEmpty(jsonMember(root, kServerProtos));
        m_clientProtos = objectOrEmpty(jsonMember(root, kClientProtos));
    }
    return true;
}

// Writes the keys load() reads, so a saved cache loads back with the same versions and entries; a
// part without a version is left out.
std::string HandshakeCache::save() const
{
    Json::Value root(Json::objectValue);
    if (!m_dictVersion.isNull()) {
        root[kDictVersion] = m_dictVersion;
        root[kRouteToCode] = m_dict.routeToCodeJson();
        root[kCodeToRoute] = m_dict.codeToRouteJson();
    }
    if (!m_protoVersion.isNull()) {
        root[kProtoVersion] = m_protoVersion;
        root[kServerProtos] = objectOrEmpty(m_serverProtos);
        root[kClientProtos] = objectOrEmpty(m_clientProtos);
    }
    return compactJson(root);
}

std::string HandshakeCache::request(const std::string& platform, const Json::Value& user) const
{
    Json::Value sys(Json::objectValue);
    sys["type"] = platform;
    sys["version"] = PC_LIB_VERSION;
    if (!m_dictVersion.isNull()) {
        sys[kDictVersion] = m_dictVersion;
    }
    if (!m_protoVersion.isNull()) {
        sys[kProtoVersion] = m_protoVersion;
    }
    Json::Value root(Json::objectValue);
    root["sys"] = sys;
    if (user.isObject()) {
        root["user"] = user;
    }
    return compactJson(root);
}

bool HandshakeCache::apply(const std::string& body, Reply* out, std::string* reason)
{
    Json::Value root;
    if (!parseJson(body, &root) || !root.isObject()) {
        *reason = "handshake answer is not a JSON object";
        return false;
    }
    // A missing or non-integer code also fails; the reason shows its JSON text, e.g. "code 500" or
    // "code null".
    unsigned code = 0;
    if (!jsonUnsigned(jsonMember(root, "code"), 0xFFFF, &code) || code != 200) {
        *reason = "handshake refused, code " + compactJson(jsonMember(root, "code"));
        return false;
    }
    const Json::Value& sys = jsonMember(root, "sys");
    if (!sys.isObject()) {
        *reason = "handshake answer without \"sys\"";
        return false;
    }

    // Past the checks above the answer is accepted, and *out is written only at the end.
    Reply reply;
    const Json::Value& heartbeat = jsonMember(sys, "heartbeat");
    // A missing, non-numeric or non-positive heartbeat leaves 0. For example, 30 gives 30 and
    // 100000 is clamped to 86400.
    if (heartbeat.isNumeric() && heartbeat.asDouble() > 0) {
        // A day at most, so that the interval converts to milliseconds without overflow.
        reply.heartbeatSeconds = heartbeat.asDouble() < 86400 ? heartbeat.asDouble() : 86400;
    }

    const Json::Value& useDict = jsonMember(sys, "useDict");
    reply.useDict = useDict.isBool() && useDict.asBool();
    if (reply.useDict) {
        // The server sends the dictionary only when the version we announced is not current.
        Json::Value routeToCode = jsonMember(sys, kRouteToCode);
        // "dict" is read as the route-to-code side when "routeToCode" is not an object.
        if (!routeToCode.isObject()) {
            routeToCode = jsonMember(sys, "dict");
        }
        const Json::Value& codeToRoute = jsonMember(sys, kCodeToRoute);
        // With neither side present, the cached dictionary and its version stay as they are.
        if (routeToCode.isObject() || codeToRoute.isObject()) {
            if (!m_dict.assign(routeToCode, codeToRoute)) {
                logLine(PC_LOG_WARN, "route dictionary of the handshake contradicts itself; routes go as text");
            }
            // A version is announced only with the dictionary it names, as after a load;
            // without one the server sends the dictionary again next time.
            const Json::Value& version = jsonMember(sys, kDictVersion);
            // A refused or empty dictionary clears the version. A version that is not a string or
            // number is stored as a string, so save() still keeps the dictionary.
            m_dictVersion = m_dict.empty() ? Json::Value() : isVersion(version) ? version : Json::Value("");
            reply.changed = true;
        }
    }

    const Json::Value& useProto = jsonMember(sys, "useProto");
    reply.useProto = useProto.isBool() && useProto.asBool();
    const Json::Value& protos = jsonMember(sys, "protos");
    // Protos sent without useProto are ignored. A missing version is stored as 0, so save() and
    // request() still include the section.
    if (reply.useProto && protos.isObject()) {
        const Json::Value& version = jsonMember(protos, "version");
        m_protoVersion = isVersion(version) ? version : Json::Value(0);
        m_serverProtos = objectOrEmpty(jsonMember(protos, "server"));
        m_clientProtos = objectOrEmpty(jsonMember(protos, "client"));
        reply.changed = true;
    }

    *out = reply;
    return true;
}

bool HandshakeCache::isProtoRoute(const std::string& route, bool serverSide) const
{
    const Json::Value& protos = serverSide ? m_serverProtos : m_clientProtos;
    return protos.isObject() && protos.isMember(route);
}

} // namespace pomelo
