#include "JsonText.h"

#include <memory>

#include <json/reader.h>
#include <json/writer.h>

namespace pomelo {

namespace {

    Json::CharReaderBuilder makeReaderBuilder()
    {
        Json::CharReaderBuilder builder;
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        // Message bodies may be any JSON value, not only objects and arrays.
        builder.settings_["strictRoot"] = false;
        builder.settings_["stackLimit"] = 256;
        // Servers are not held to unique keys; the last one wins, as in JavaScript.
        builder.settings_["rejectDupKeys"] = false;
        return builder;
    }

    // Follows a scan of JSON text from its start through its strings: next() takes each byte in
    // turn and tells whether it belongs to a string, its quotes included.
    class StringScan
    {
    public:
        bool next(unsigned char c)
        {
            if (!m_inString) {
                m_inString = c == '"';
                return m_inString;
            }
            if (m_escaped) {
                m_escaped = false;
            } else if (c == '\\') {
                m_escaped = true;
            } else if (c == '"') {
                m_inString = false;
            }
            return true;
        }

    private:
        bool m_inString = false;
        bool m_escaped = false;
    };

    // jsoncpp lets through what JSON forbids and the rest of the library cannot carry:
    // raw control bytes inside strings (a NUL would cut the text handed to the application)
    // or after the value (a NUL ends its input early), and "//" or "/*" comments inside
    // objects and arrays even with comments switched off (the minifier would then join the
    // rest of the line to the comment). Outside strings JSON has only its blanks and
    // printable tokens, and never a '/'.
    bool plainJsonText(const char* data, size_t size)
    {
        StringScan scan;
        for (size_t i = 0; i < size; ++i) {
            const unsigned char c = static_cast<unsigned char>(data[i]);
            if (scan.next(c)) {
                if (c < 0x20) {
                    return false;
                }
            } else if (c == '/' || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
                return false;
            }
        }
        return true;
    }

} // namespace

bool parseJson(const char* data, size_t size, Json::Value* out)
{
    if (data == nullptr || size == 0 || !plainJsonText(data, size)) {
        return false;
    }
    try {
        // Made once and never destroyed: a client's loop thread may still be reading a message
        // while the process exits and its static objects are destroyed.
        static const Json::CharReaderBuilder* const builder = new Json::CharReaderBuilder(makeReaderBuilder());
        const std::unique_ptr<Json::CharReader> reader(builder->newCharReader());
        Json::Value value;
        std::string errors;
        if (!reader->parse(data, data + size, &value, &errors)) {
            return false;
        }
        *out = std::move(value);
        return true;
    } catch (...) {
        return false;
    }
}

std::string compactJson(const Json::Value& value)
{
    try {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        builder["emitUTF8"] = true;
        return Json::writeString(builder, value);
    } catch (...) {
        return std::string();
    }
}

bool minifyJson(const char* data, size_t size, std::string* out)
{
    Json::Value parsed;
    if (!parseJson(data, size, &parsed)) {
        return false;
    }
    // The text is plain JSON (no comments), so blanks matter only inside strings.
    std::string minified;
    minified.reserve(size);
    StringScan scan;
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (scan.next(static_cast<unsigned char>(c)) || (c != ' ' && c != '\t' && c != '\n' && c != '\r')) {
            minified.push_back(c);
        }
    }
    *out = std::move(minified);
    return true;
}

const Json::Value& jsonMember(const Json::Value& obj, const char* key)
{
    static const Json::Value null;
    if (!obj.isObject()) {
        return null;
    }
    const Json::Value* found = obj.find(key, key + std::char_traits<char>::length(key));
    return found != nullptr ? *found : null;
}

bool jsonUnsigned(const Json::Value& value, unsigned max, unsigned* out)
{
    try {
        if (!value.isIntegral() || !value.isUInt() || value.asUInt() > max) {
            return false;
        }
        *out = value.asUInt();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace pomelo
