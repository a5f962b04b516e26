#pragma once

#include <cstddef>
#include <string>

#include <json/value.h>

namespace pomelo {

// The library's only way in and out of JSON text. jsoncpp throws on deep nesting and on
// typed reads of the wrong type; these wrappers catch everything so no exception leaves
// the library, and the member helpers never read through a wrong-typed value.

// Parses exactly size bytes as one JSON value (no comments, no raw control bytes, nothing
// after the value).
bool parseJson(const char* data, size_t size, Json::Value* out);
inline bool parseJson(const std::string& text, Json::Value* out)
{
    return parseJson(text.data(), text.size(), out);
}

// Writes value without blanks or newlines; UTF-8 stays UTF-8. Empty text on failure.
std::string compactJson(const Json::Value& value);

// Validates text as JSON and gives it back without the blanks between tokens, keeping the
// order of members and the spelling of numbers and strings as they were. False when the
// text is not JSON.
bool minifyJson(const char* data, size_t size, std::string* out);
inline bool minifyJson(const std::string& text, std::string* out)
{
    return minifyJson(text.data(), text.size(), out);
}

// The member key of obj, or a null value when obj is not an object or lacks it.
const Json::Value& jsonMember(const Json::Value& obj, const char* key);

// True and *out set when value is an integer in [0, max].
bool jsonUnsigned(const Json::Value& value, unsigned max, unsigned* out);

} // namespace pomelo
