#pragma once

#include <string>

#include <QString>

namespace Json {
class Value;
}

// Text and identity helpers shared by every part of the program. None keeps state;
// all may be called from any thread.

// Percent-encoding of the text's UTF-8 bytes: letters, digits and "-._~" stay, every
// other byte becomes "%" and two upper-case hexadecimal digits. Used for form values.
QString UrlPercentEncode(const QString& text);

// Number of bytes the text takes in the local code page (GBK).
int LocalTextLength(const QString& text);

// UTF-16 C string to UTF-8; a null pointer gives the empty text.
std::string WCharToStdString(const char16_t* text);

// Parses the text's UTF-8 bytes as JSON into value. False when the text is not JSON;
// value is then reset to null. Never throws.
bool ParseJsonText(const QString& text, Json::Value& value);

// A new GUID as 32 lower-case hexadecimal digits, its 16 bytes in memory order
// (first three fields little-endian).
std::string CreateGuidHex();

// The stored form of the remembered password: each character of the text preceded by
// one mixing character (a GUID's hexadecimal digits, then U+0000 from the 65th pair on).
// Rows already stored depend on this layout; UnmixPassword undoes it.
void MixPassword(QString& text);
void UnmixPassword(QString& text);

// White space simplified, then every ASCII double quote replaced by U+201C.
QString ReplaceDoubleQuotes(const QString& text);

// The value as a double written in format "g" with 30 digits.
QString Int64ToText(qint64 value);

// An 11-digit mainland mobile number with its digits 4 to 7 replaced by "*"; any other
// text unchanged.
QString MaskMobileNumber(const QString& text);

// "1.5KB", "2.0M", "3.1G" (one decimal place) or "%1B" for 1024 bytes and less.
QString FormatFileSize(qint64 bytes);

// A value from low up to, not including, high, from a generator seeded with the current
// time of day in milliseconds (two calls in the same millisecond agree). low when high <= low.
int RandomInRange(int low, int high);

// The text converted to UTF-8 and back: unchanged up to its first U+0000.
QString Utf8RoundTrip(const QString& text);
