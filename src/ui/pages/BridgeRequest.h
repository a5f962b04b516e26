#pragma once

#include <json/value.h>

#include <QList>
#include <QPair>
#include <QString>

// One request of a web page to WebUI_DataBridge: the parsed JSON object and the typed reads of
// its members, shared by every bridge command.
//
// A member that is missing or null reads as the empty text, 0, false or no pieces. A member of
// the wrong JSON type reads the same way and also marks the request refused, so a command
// reads all its arguments and then checks IsRefused() once; the bridge answers a refused
// request with the empty text. Nothing here throws.
//
//  - Text: a string as is; a number or a boolean as jsoncpp writes it with asString ("12",
//    "1.5", "true"); arrays and objects are wrong.
//  - UInt / Int: anything jsoncpp calls convertible to that type (an integer or a real in
//    range, a boolean); a string, an array or an object is wrong.
//  - Flag: a number or a boolean (non-zero is true); a string, an array or an object is wrong.
class BridgeRequest
{
public:
    using Pieces = QList<QPair<QString, QString>>;

    // False when the text (converted to UTF-8) is not one JSON object; *out is then unchanged.
    static bool Parse(const QString& text, BridgeRequest* out);

    // The member as it is; a null value when absent.
    const Json::Value& Value(const char* key) const;
    QString Text(const char* key);
    unsigned UInt(const char* key);
    int Int(const char* key);
    bool Flag(const char* key);
    // The members of the object under key as (name, text) pairs in ascending order of the
    // names. A member that is not an object, or an element that is an array or an object,
    // gives no pieces and refuses the request; a missing or null member gives no pieces.
    Pieces Members(const char* key);

    bool IsRefused() const { return m_refused; }

    // Reads of one value with the rules above; false for a value of the wrong type, which
    // then gives the empty text, 0 or false.
    static bool ReadText(const Json::Value& value, QString* out);
    static bool ReadUInt(const Json::Value& value, unsigned* out);
    static bool ReadInt(const Json::Value& value, int* out);
    static bool ReadFlag(const Json::Value& value, bool* out);

private:
    Json::Value m_object;
    bool m_refused = false;
};
