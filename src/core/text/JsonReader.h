#pragma once

#include <string>

#include <json/json.h>

#include <QString>
#include <QtGlobal>

// Type-checking reads of JSON that comes from outside (service replies, chat messages, page
// requests, stored rows). jsoncpp throws on a wrong-typed read (asInt on a text, operator[] on
// an array, ...); nothing here throws. A missing member, a wrong type or an out-of-range number
// gives the caller's fallback.
//
// Conversions accepted, because the services are not consistent about types:
//  - Text: a JSON string as is; an integer as its decimal text; a real in its shortest form
//    ("0.1", "1e+20"). Ids arrive both as numbers and as texts. Booleans, null, arrays and
//    objects give the fallback.
//  - Int / Int64: an integer, or a real with no fraction, within range; or a string that is
//    exactly a decimal integer ("-12"; no blanks, no sign "+", no fraction) within range.
//  - Double: any finite number; or a string that is a finite number.
//  - Bool: true/false; an integer (non-zero is true); the strings "1", "0", "true", "false".
namespace JsonReader {

// Parses a whole document (an object, an array or any single value). Fails on invalid JSON,
// on anything but blanks after the document, on a raw NUL byte anywhere (escaped "\u0000"
// inside a string is fine), on numbers beyond the range of a double and on nesting deeper
// than 1000 levels. On
// failure *out is left unchanged and *error (when given) holds the reason.
bool Parse(const std::string& text, Json::Value* out, std::string* error = nullptr);
// As Parse, and the document must be an object: a service reply or a message whose members
// are read next. *out is left unchanged for anything else.
bool ParseObject(const std::string& text, Json::Value* out);

bool IsObject(const Json::Value& value);
bool IsArray(const Json::Value& value);

// The member key of obj; a null value when obj is not an object or has no such member.
const Json::Value& Member(const Json::Value& obj, const char* key);
// Element index of arr; a null value when arr is not an array or index is out of range.
const Json::Value& Element(const Json::Value& arr, Json::ArrayIndex index);

// Reads of one value, with the conversions above.
QString ToText(const Json::Value& value, const QString& fallback = QString());
int ToInt(const Json::Value& value, int fallback = 0);
qint64 ToInt64(const Json::Value& value, qint64 fallback = 0);
bool ToBool(const Json::Value& value, bool fallback = false);
double ToDouble(const Json::Value& value, double fallback = 0.0);

// Reads of a member of obj: To...(Member(obj, key), fallback).
QString Text(const Json::Value& obj, const char* key, const QString& fallback = QString());
int Int(const Json::Value& obj, const char* key, int fallback = 0);
qint64 Int64(const Json::Value& obj, const char* key, qint64 fallback = 0);
bool Bool(const Json::Value& obj, const char* key, bool fallback = false);
double Double(const Json::Value& obj, const char* key, double fallback = 0.0);

} // namespace JsonReader
