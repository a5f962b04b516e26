#include "TextHelpers.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include <QByteArray>
#include <QString>
#include <QTextCodec>

#include "CodePage.h"

namespace {

// Largest text (bytes or UTF-16 units) a conversion accepts: well below what QString and
// QByteArray can hold after a threefold growth.
constexpr size_t MAX_CONVERSION_LENGTH = size_t(1) << 28;

// Buffer the UTF-8 sanitisers copy the text into: at most 65534 bytes arrive.
constexpr int SANITISE_BUFFER_SIZE = 65535;

const char* const CONVERSION_ERROR = "Error in conversion.";

// Length up to the first terminator, refused when too long to convert.
template <typename String>
int convertibleLength(const String& text)
{
    const size_t end = std::min(text.find(typename String::value_type(0)), text.size());
    if (end > MAX_CONVERSION_LENGTH) {
        throw std::runtime_error(CONVERSION_ERROR);
    }
    return static_cast<int>(end);
}

std::u16string toU16(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

std::string toStd(const QByteArray& bytes)
{
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The bounded copy into the 65535-byte buffer, then UTF-8 decoding with replacement and
// encoding again. QString's conversion from a standard string is UTF-8 as well, so the
// two public sanitisers differ only in whether they catch a failure.
std::string sanitiseUtf8(const std::string& text)
{
    std::vector<char> buffer(SANITISE_BUFFER_SIZE, '\0');
    SafeStrCat(buffer.data(), text.c_str(), SANITISE_BUFFER_SIZE);
    const QString decoded = QString::fromUtf8(buffer.data());
    return toStd(decoded.toUtf8());
}

// Reads the terminated text of a buffer without reading past size bytes.
std::string bufferText(const char* buffer, int size)
{
    const void* end = std::memchr(buffer, 0, static_cast<size_t>(size));
    const size_t length = end ? static_cast<size_t>(static_cast<const char*>(end) - buffer) : static_cast<size_t>(size);
    return std::string(buffer, length);
}

} // namespace

int SafeStrCat(char* dst, const char* src, int size)
{
    const bool writable = dst != nullptr && size > 0;
    if (writable) {
        dst[0] = '\0';
    }
    if (src == nullptr) {
        return -10;
    }
    const size_t length = std::strlen(src);
    if (writable) {
        const size_t copied = std::min(length, static_cast<size_t>(size - 1));
        std::memmove(dst, src, copied);
        dst[copied] = '\0';
    }
    return length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

void SplitString(std::string text, std::string delim, std::vector<std::string>* parts)
{
    if (parts == nullptr) {
        return;
    }
    if (delim.empty()) {
        parts->push_back(text);
        return;
    }
    // With the delimiter appended, every part, the last one included, ends at a delimiter.
    text += delim;
    size_t position = 0;
    while (position < text.size()) {
        const size_t found = text.find(delim, position);
        if (found == std::string::npos) {
            break;
        }
        parts->push_back(text.substr(position, found - position));
        position = found + delim.size();
    }
}

int RemoveChar(char ch, char* buf)
{
    if (buf == nullptr || ch == '\0') {
        return 0;
    }
    int removed = 0;
    char* out = buf;
    for (const char* in = buf; *in != '\0'; ++in) {
        if (*in == ch) {
            ++removed;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
    return removed;
}

bool SlashToBackslash(char* buf, int len)
{
    for (int i = 0; buf != nullptr && i < len && buf[i] != '\0'; ++i) {
        if (buf[i] == '/') {
            buf[i] = '\\';
        }
    }
    return true;
}

std::string IntToText(int value)
{
    return std::to_string(value);
}

std::u16string Utf8ToWString(const std::string& text)
{
    return toU16(QString::fromUtf8(text.data(), convertibleLength(text)));
}

std::u16string LocalToWString(const std::string& text)
{
    return toU16(platform::localCodec()->toUnicode(text.data(), convertibleLength(text)));
}

std::string WStringToOemString(const std::u16string& text)
{
    const int length = convertibleLength(text);
    return toStd(platform::toLocal(QString::fromUtf16(text.data(), length)));
}

std::string WStringToUtf8(const std::u16string& text)
{
    // Qt writes an unpaired surrogate as "?"; the replacement character keeps the text's
    // meaning visible, as the Windows conversion does.
    std::u16string wide = text.substr(0, static_cast<size_t>(convertibleLength(text)));
    for (size_t i = 0; i < wide.size(); ++i) {
        if (QChar::isHighSurrogate(wide[i]) && i + 1 < wide.size() && QChar::isLowSurrogate(wide[i + 1])) {
            ++i;
        } else if (QChar::isSurrogate(wide[i])) {
            wide[i] = QChar::ReplacementCharacter;
        }
    }
    return toStd(QString::fromUtf16(wide.data(), static_cast<int>(wide.size())).toUtf8());
}

std::string FromUtf8String(const std::string& text)
{
    // A failure here can only be a failed allocation; the text is then given up. The
    // console trace that would note it is switched off in this program.
    try {
        return sanitiseUtf8(text);
    } catch (const std::exception&) {
        return std::string();
    }
}

std::string ToUtf8String(const std::string& text)
{
    return sanitiseUtf8(text);
}

void FromUtf8InBuffer(char* buffer, int size)
{
    if (buffer == nullptr || size <= 0) {
        return;
    }
    const std::string result = FromUtf8String(bufferText(buffer, size));
    SafeStrCat(buffer, result.c_str(), size);
}

void ToUtf8InBuffer(char* buffer, int size)
{
    if (buffer == nullptr || size <= 0) {
        return;
    }
    const std::string result = ToUtf8String(bufferText(buffer, size));
    SafeStrCat(buffer, result.c_str(), size);
}

void TextToWideBuffer(const std::string& text, char16_t* buffer, int size)
{
    if (buffer == nullptr || size <= 0) {
        return;
    }
    std::u16string wide;
    try {
        wide = Utf8ToWString(ToUtf8String(text));
    } catch (const std::exception&) {
        wide.clear();
    }
    size_t copied = std::min(wide.size(), static_cast<size_t>(size - 1));
    // Cutting between the two halves of a surrogate pair would leave half a character.
    if (copied > 0 && copied < wide.size() && QChar::isHighSurrogate(wide[copied - 1])) {
        --copied;
    }
    std::copy(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(copied), buffer);
    std::fill(buffer + copied, buffer + size, u'\0');
}
