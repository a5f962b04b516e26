#pragma once

#include <string>
#include <vector>

// Free text helpers of the system facade: the bounded copy into fixed text buffers, the
// splitter, small number and slash helpers, and the conversions between UTF-8, UTF-16
// ("wide", char16_t) and the local code page (GBK, the ANSI and OEM code page of the
// Windows peers). None keeps state; all may be called from any thread.
//
// Conversion failures: bytes that are not valid UTF-8 (or GBK) become U+FFFD and
// characters that GBK cannot hold become "?", as the Windows conversions do without the
// strict flag, so a conversion never fails on the content of a text. The only failure left
// is a text too long for a conversion at all (over 256 Mi bytes or units), which raises
// std::runtime_error("Error in conversion.") from Utf8ToWString, LocalToWString,
// WStringToOemString and WStringToUtf8. Every conversion works on the text up to its
// first terminator (a 0 byte or unit), as a terminated text is handed on.

// Copies src into the fixed buffer dst of size bytes: at most size - 1 bytes, always
// terminated. Returns the length of src (also when it was cut), or -10 for a null src,
// which leaves dst empty. A size of 0 or less (or a null dst) writes nothing.
int SafeStrCat(char* dst, const char* src, int size);

// Appends the parts of text between occurrences of delim to *parts (not cleared first).
// Empty parts are kept: "x##y" gives "x", "", "y"; the empty text gives one empty part.
// An empty delimiter gives the whole text as one part.
void SplitString(std::string text, std::string delim, std::vector<std::string>* parts);

// Removes every occurrence of ch from the terminated text in place; returns how many.
int RemoveChar(char ch, char* buf);

// Turns every "/" into "\" in the first len bytes of buf, stopping at a 0 byte. Always true.
bool SlashToBackslash(char* buf, int len);

// Decimal text of the value.
std::string IntToText(int value);

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string Utf8ToWString(const std::string& text);
// Local code page (GBK) to UTF-16.
std::u16string LocalToWString(const std::string& text);
// UTF-16 to the OEM code page (GBK); characters GBK lacks become "?".
std::string WStringToOemString(const std::u16string& text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string WStringToUtf8(const std::u16string& text);

// The first 65534 bytes of text (up to its first 0 byte) as valid UTF-8: every invalid
// sequence becomes U+FFFD (3 bytes), so the result can be longer than the text. Never
// throws; a failure gives the empty text.
std::string FromUtf8String(const std::string& text);
// The same sanitising; may only throw std::bad_alloc.
std::string ToUtf8String(const std::string& text);

// FromUtf8String / ToUtf8String on the text in buffer (read up to its terminator, at most
// size bytes), the result written back cut to size - 1 bytes and terminated. A size of 0 or
// less or a null buffer leaves the buffer alone. FromUtf8InBuffer never throws.
void FromUtf8InBuffer(char* buffer, int size);
void ToUtf8InBuffer(char* buffer, int size);

// The UTF-8 text as UTF-16 in the wide buffer of size units: at most size - 1 units (a
// surrogate pair is never split), the rest of the buffer zeroed, so element size - 1 is
// always 0. A size of 0 or less or a null buffer writes nothing. Never throws.
void TextToWideBuffer(const std::string& text, char16_t* buffer, int size);
