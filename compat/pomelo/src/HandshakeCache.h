#pragma once

#include <cstddef>
#include <string>

#include <json/value.h>

#include "RouteDictionary.h"

namespace pomelo {

// What the client keeps from handshakes: the route dictionary and the server's protobuf
// declarations, each with the version the server gave it. It builds the client's handshake
// (announcing the cached versions, so the server may leave them out), takes in the server's
// answer, and is saved to and loaded from the local storage as compact JSON.
class HandshakeCache
{
public:
    // What a successful handshake answer set up for this connection.
    struct Reply
    {
        double heartbeatSeconds = 0; // 0: no heartbeats
        bool useDict = false; // routes may travel as codes
        bool useProto = false; // the server declared protobuf routes
        bool changed = false; // new dictionary or protos: save the cache
    };

    // Loads stored text; false (and an empty cache) unless it is a JSON object.
    bool load(const char* text, size_t size);
    // Compact JSON for the local storage.
    std::string save() const;

    // The client's handshake body. user is null or an object sent as "user".
    std::string request(const std::string& platform, const Json::Value& user) const;

    // Takes in the server's handshake answer. False with a reason, leaving the cache as it
    // was, when the answer is not a JSON object, its "code" is not 200 or "sys" is missing.
    // A dictionary whose two sides contradict each other is refused with a warning. A
    // dictionary version is kept only with a dictionary that has entries.
    bool apply(const std::string& body, Reply* out, std::string* reason);

    const RouteDictionary& dictionary() const { return m_dict; }
    // True when the server declared route as protobuf for its messages to the client
    // (serverSide) or for the client's messages to it.
    bool isProtoRoute(const std::string& route, bool serverSide) const;

private:
    Json::Value m_dictVersion;
    RouteDictionary m_dict;
    Json::Value m_protoVersion;
    Json::Value m_serverProtos; // object: route -> message definition
    Json::Value m_clientProtos;
};

} // namespace pomelo
