// JsonReader, which reads every JSON text that comes from outside (service replies, chat
// messages, stored rows).
//
// Checks: nothing throws; a failed parse leaves the output alone and gives a reason; a text
// with a raw NUL byte never parses; ParseObject agrees with Parse; what parses is
// no deeper than the limit; the typed reads agree with one another on every value.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "FuzzSupport.h"
#include "JsonReader.h"

namespace {

// A read converts (rather than giving the fallback) when two different fallbacks give the
// same result.
void checkReads(const Json::Value& value)
{
    const qint64 int64 = JsonReader::ToInt64(value, 1);
    const bool isInt64 = int64 == JsonReader::ToInt64(value, 2);
    const int integer = JsonReader::ToInt(value, 1);
    const bool isInt = integer == JsonReader::ToInt(value, 2);
    const double real = JsonReader::ToDouble(value, 1.5);
    const bool isDouble = real == JsonReader::ToDouble(value, 2.5);

    FUZZ_CHECK(
        isInt == (isInt64 && int64 >= std::numeric_limits<int>::min() && int64 <= std::numeric_limits<int>::max()));
    if (isInt) {
        FUZZ_CHECK(integer == int64);
    }
    if (isInt64) {
        FUZZ_CHECK(isDouble && real == static_cast<double>(int64));
    }
    if (isDouble) {
        FUZZ_CHECK(std::isfinite(real));
    }
    const bool truth = JsonReader::ToBool(value, false);
    if (isInt64 && !value.isString()) {
        FUZZ_CHECK(truth == JsonReader::ToBool(value, true)); // every number with no fraction
    }
    // Text and numbers are read, not replaced by the fallback (which a string may equal).
    const QString text = JsonReader::ToText(value, QStringLiteral("\x01"));
    if (value.isString() || (value.isNumeric() && !value.isBool())) {
        FUZZ_CHECK(text == JsonReader::ToText(value, QStringLiteral("\x02")));
    }
}

int depthOf(const Json::Value& value)
{
    int deepest = 0;
    if (value.isObject() || value.isArray()) {
        for (const Json::Value& child : value) {
            deepest = std::max(deepest, depthOf(child));
        }
        return deepest + 1;
    }
    return 0;
}

void walk(const Json::Value& value, int depth, int* budget)
{
    if (--*budget < 0) {
        return;
    }
    checkReads(value);
    if (value.isObject()) {
        for (const std::string& key : value.getMemberNames()) {
            // Keys holding a NUL byte cannot be named through a C string.
            if (key.find('\0') == std::string::npos) {
                FUZZ_CHECK(JsonReader::Member(value, key.c_str()) == value[key]);
            }
            walk(value[key], depth + 1, budget);
        }
    } else if (value.isArray()) {
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            walk(JsonReader::Element(value, i), depth + 1, budget);
        }
        FUZZ_CHECK(JsonReader::Element(value, value.size()).isNull());
    } else {
        FUZZ_CHECK(JsonReader::Member(value, "a").isNull());
        FUZZ_CHECK(JsonReader::Element(value, 0).isNull());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    Json::Value parsed(QT_VERSION); // stands out if a failed parse wrote to it
    std::string error;
    const bool ok = JsonReader::Parse(text, &parsed, &error);

    Json::Value object(QT_VERSION);
    FUZZ_CHECK(JsonReader::ParseObject(text, &object) == (ok && parsed.isObject()));
    if (!ok) {
        FUZZ_CHECK(parsed == Json::Value(QT_VERSION) && !error.empty());
        FUZZ_CHECK(object == Json::Value(QT_VERSION));
        return 0;
    }
    FUZZ_CHECK(text.find('\0') == std::string::npos);
    if (parsed.isObject()) {
        FUZZ_CHECK(object == parsed);
    }

    FUZZ_CHECK(depthOf(parsed) <= 1000);

    int budget = 2000;
    walk(parsed, 0, &budget);
    return 0;
}
