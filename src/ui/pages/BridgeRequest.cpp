/*
 * Parses a page's request text into one JSON object and reads its members by type. A wrong type
 * gives a default value and sets a refused mark that stays set. Parse fills the object and clears
 * the mark. Every typed reader goes through Value and a static Read function, so a command can
 * read all its arguments and test IsRefused once at the end.
 */
#include "BridgeRequest.h"

#include <string>

#include "JsonReader.h"

bool BridgeRequest::Parse(const QString& text, BridgeRequest* out)
{
    Json::Value object;
    if (!JsonReader::ParseObject(text.toUtf8().toStdString(), &object)) {
        return false;
    }
    out->m_object = std::move(object);
    // Clearing here lets a request object be parsed into again without keeping an earlier refusal.
    out->m_refused = false;
    return true;
}

const Json::Value& BridgeRequest::Value(const char* key) const
{
    return JsonReader::Member(m_object, key);
}

QString BridgeRequest::Text(const char* key)
{
    QString text;
    // The read comes before the ||, so it always runs and sets the text even when an earlier read
    // already refused. A later good read never clears a refusal: for {"n": [1]}, Text("n") gives
    // "" and refuses.
    m_refused = !ReadText(Value(key), &text) || m_refused;
    return text;
}

unsigned BridgeRequest::UInt(const char* key)
{
    unsigned number = 0;
    m_refused = !ReadUInt(Value(key), &number) || m_refused;
    return number;
}

int BridgeRequest::Int(const char* key)
{
    int number = 0;
    m_refused = !ReadInt(Value(key), &number) || m_refused;
    return number;
}

bool BridgeRequest::Flag(const char* key)
{
    bool flag = false;
    m_refused = !ReadFlag(Value(key), &flag) || m_refused;
    return flag;
}

BridgeRequest::Pieces BridgeRequest::Members(const char* key)
{
    const Json::Value& object = Value(key);
    // A missing member also arrives here as null, and it is not a refusal.
    if (object.isNull()) {
        return {};
    }
    if (!object.isObject()) {
        m_refused = true;
        return {};
    }
    // getMemberNames comes sorted, in byte order of the UTF-8 names.
    Pieces pieces;
    for (const std::string& name : object.getMemberNames()) {
        QString text;
        // A null element passes ReadText as an empty text. Under key m, {"m": {"y": "2", "x": 1}}
        // gives ("x", "1") then ("y", "2").
        if (!ReadText(object[name], &text)) {
            m_refused = true;
            return {};
        }
        pieces.append({ QString::fromStdString(name), text });
    }
    return pieces;
}

bool BridgeRequest::ReadText(const Json::Value& value, QString* out)
{
    *out = QString();
    if (value.isArray() || value.isObject()) {
        return false;
    }
    // Null, strings, numbers and booleans: asString does not throw for these.
    *out = QString::fromStdString(value.asString());
    return true;
}

bool BridgeRequest::ReadUInt(const Json::Value& value, unsigned* out)
{
    *out = 0;
    // In jsoncpp, null passes this check and reads as 0, so a missing member is not refused.
    if (!value.isConvertibleTo(Json::uintValue)) {
        return false;
    }
    *out = value.asUInt();
    return true;
}

bool BridgeRequest::ReadInt(const Json::Value& value, int* out)
{
    *out = 0;
    if (!value.isConvertibleTo(Json::intValue)) {
        return false;
    }
    *out = value.asInt();
    return true;
}

bool BridgeRequest::ReadFlag(const Json::Value& value, bool* out)
{
    *out = false;
    if (!value.isConvertibleTo(Json::booleanValue)) {
        return false;
    }
    *out = value.asBool();
    return true;
}
