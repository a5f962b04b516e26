/*
 * Parses JSON text with jsoncpp under strict settings and reads single values with type checks,
 * giving the caller's fallback instead of throwing. Parse builds a fresh reader on each call and
 * moves the result out only on success, and ParseObject adds the object check on top of it. Member
 * and Element find a value or return the null singleton, and the To... readers convert it. Text,
 * Int, Int64, Bool and Double chain these two steps. Integer reads share readInt64, which accepts
 * JSON integers and strictly decimal strings.
 */
#include "JsonReader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>

#include <QByteArray>
#include <QLocale>

namespace JsonReader {

namespace {

    // This is passed to jsoncpp as stackLimit and sets the deepest nesting the reader accepts.
    constexpr int MAX_DEPTH = 1000;

    // A string that is exactly a decimal integer within the range of qint64.
    bool parseInteger(const std::string& text, qint64* out)
    {
        const char* begin = text.data();
        const char* end = begin + text.size();
        qint64 value = 0;
        const auto result = std::from_chars(begin, end, value, 10);
        // from_chars refuses blanks and a leading "+", and it reports out_of_range beyond qint64.
        // The ptr != end test refuses trailing characters, so both "12a" and "9223372036854775808"
        // fail.
        if (result.ec != std::errc() || result.ptr != end || text.empty()) {
            return false;
        }
        *out = value;
        return true;
    }

    bool readInt64(const Json::Value& value, qint64* out)
    {
        // isInt64() is true for integers and for reals with no fraction that fit.
        if (value.isInt64() && !value.isBool()) {
            *out = value.asInt64();
            return true;
        }
        if (value.isString()) {
            return parseInteger(value.asString(), out);
        }
        return false;
    }

} // namespace

bool Parse(const std::string& text, Json::Value* out, std::string* error)
{
    std::string reason;
    // JSON text never holds a raw NUL byte, and jsoncpp would take the first one for the end of
    // the input, silently accepting whatever follows it.
    if (text.find('\0') != std::string::npos) {
        if (error) {
            *error = "NUL byte in JSON text";
        }
        return false;
    }
    try {
        Json::CharReaderBuilder builder;
        builder["failIfExtra"] = true;
        builder["stackLimit"] = MAX_DEPTH;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        // The document is parsed into a local and moved out only on success, which is what leaves
        // *out unchanged.
        Json::Value value;
        if (reader->parse(text.data(), text.data() + text.size(), &value, &reason)) {
            if (out) {
                *out = std::move(value);
            }
            return true;
        }
    } catch (const std::exception& e) {
        // Any std::exception from building or running the reader becomes an ordinary failure, with
        // its message as the reason.
        reason = e.what();
    }
    if (reason.empty()) {
        reason = "invalid JSON";
    }
    if (error) {
        *error = reason;
    }
    return false;
}

bool ParseObject(const std::string& text, Json::Value* out)
{
    Json::Value parsed;
    if (!Parse(text, &parsed) || !parsed.isObject()) {
        return false;
    }
    *out = std::move(parsed);
    return true;
}

bool IsObject(const Json::Value& value)
{
    return value.isObject();
}

bool IsArray(const Json::Value& value)
{
    return value.isArray();
}

const Json::Value& Member(const Json::Value& obj, const char* key)
{
    if (!key || !obj.isObject()) {
        return Json::Value::nullSingleton();
    }
    // The key's end comes from strlen, so the key is matched up to its terminator. A missing key
    // gives the shared null singleton, whose reference stays valid after the call.
    const Json::Value* found = obj.find(key, key + std::strlen(key));
    return found ? *found : Json::Value::nullSingleton();
}

const Json::Value& Element(const Json::Value& arr, Json::ArrayIndex index)
{
    // The bounds check runs before arr[index], so no index past the end is ever used.
    if (!arr.isArray() || index >= arr.size()) {
        return Json::Value::nullSingleton();
    }
    return arr[index];
}

QString ToText(const Json::Value& value, const QString& fallback)
{
    switch (value.type()) {
    case Json::stringValue: {
        // getString keeps embedded NUL bytes, which asCString would cut off.
        const char* begin = nullptr;
        const char* end = nullptr;
        if (!value.getString(&begin, &end)) {
            // A string that getString cannot expose gives the empty text, not the fallback.
            return QString();
        }
        return QString::fromUtf8(begin, static_cast<int>(end - begin));
    }
    case Json::intValue:
        return QString::number(value.asInt64());
    case Json::uintValue:
        return QString::number(value.asUInt64());
    case Json::realValue:
        // FloatingPointShortest writes the fewest digits that read back as the same double, so 0.1
        // gives "0.1".
        return QString::number(value.asDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return fallback;
    }
}

qint64 ToInt64(const Json::Value& value, qint64 fallback)
{
    qint64 result = 0;
    return readInt64(value, &result) ? result : fallback;
}

int ToInt(const Json::Value& value, int fallback)
{
    qint64 result = 0;
    // A value outside int, such as 3000000000, gives the fallback rather than a truncated number.
    if (!readInt64(value, &result) || result < std::numeric_limits<int>::min()
        || result > std::numeric_limits<int>::max()) {
        return fallback;
    }
    return static_cast<int>(result);
}

bool ToBool(const Json::Value& value, bool fallback)
{
    if (value.isBool()) {
        return value.asBool();
    }
    if (value.isInt64()) {
        return value.asInt64() != 0;
    }
    if (value.isUInt64()) {
        return true; // only values above the qint64 range reach here
    }
    if (value.isString()) {
        const std::string text = value.asString();
        // Only these exact lower-case spellings count, so "TRUE" or "yes" gives the fallback.
        if (text == "1" || text == "true") {
            return true;
        }
        if (text == "0" || text == "false") {
            return false;
        }
    }
    return fallback;
}

double ToDouble(const Json::Value& value, double fallback)
{
    if (value.isNumeric() && !value.isBool()) {
        const double result = value.asDouble();
        return std::isfinite(result) ? result : fallback;
    }
    if (value.isString()) {
        bool ok = false;
        const double result = QByteArray::fromStdString(value.asString()).toDouble(&ok);
        // ok is false when the string is not a number. A result that is not finite also gives the
        // fallback, so "1e400" is refused either way.
        return ok && std::isfinite(result) ? result : fallback;
    }
    return fallback;
}

QString Text(const Json::Value& obj, const char* key, const QString& fallback)
{
    // Member's null value for a missing key carries through to the reader, which then returns
    // fallback.
    return ToText(Member(obj, key), fallback);
}

int Int(const Json::Value& obj, const char* key, int fallback)
{
    return ToInt(Member(obj, key), fallback);
}

qint64 Int64(const Json::Value& obj, const char* key, qint64 fallback)
{
    return ToInt64(Member(obj, key), fallback);
}

bool Bool(const Json::Value& obj, const char* key, bool fallback)
{
    return ToBool(Member(obj, key), fallback);
}

double Double(const Json::Value& obj, const char* key, double fallback)
{
    return ToDouble(Member(obj, key), fallback);
}

} // namespace JsonReader
