/*
 * Turns a terminated UTF-16 path into UTF-8, with backslashes made into slashes, and trims
 * trailing slashes from paths. widePathToUtf8 joins surrogate pairs into code points and refuses
 * lone halves, and appendUtf8 writes each code point as one to four bytes.
 */
#include "zipwrap-private.h"

namespace zipwrap {

namespace {

    void appendUtf8(char32_t code, std::string* out)
    {
        if (code < 0x80) {
            out->push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            // For U+00E9, 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F is 0x29, giving 0xA9.
            out->push_back(static_cast<char>(0xC0 | (code >> 6)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (code >> 12)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (code >> 18)));
            out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    bool isHighSurrogate(char16_t unit)
    {
        return unit >= 0xD800 && unit <= 0xDBFF;
    }

    bool isLowSurrogate(char16_t unit)
    {
        return unit >= 0xDC00 && unit <= 0xDFFF;
    }

} // namespace

bool widePathToUtf8(const char16_t* text, std::string* path)
{
    if (text == nullptr || text[0] == 0) {
        return false;
    }
    std::string out;
    for (const char16_t* p = text; *p != 0; ++p) {
        char32_t code = *p;
        if (isHighSurrogate(*p)) {
            // Reading p[1] stays inside the text, because the terminating 0 is not a low surrogate
            // and so ends the check.
            if (!isLowSurrogate(p[1])) {
                return false;
            }
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            code = 0x10000 + ((static_cast<char32_t>(*p) - 0xD800) << 10) + (static_cast<char32_t>(p[1]) - 0xDC00);
            ++p;
        } else if (isLowSurrogate(*p)) {
            return false;
        } else if (code == u'\\') {
            code = u'/';
        }
        appendUtf8(code, &out);
    }
    *path = std::move(out);
    return true;
}

std::string stripTrailingSlashes(std::string path)
{
    // The size test keeps a lone "/" as it is, while "a//" becomes "a".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

} // namespace zipwrap
