#pragma once

#include <string>

#include <QByteArray>
#include <QString>

class QTextCodec;

// Text code pages of the original design on Linux.
//  - "local" is the Windows ANSI/OEM code page of a Chinese system: GBK. It is used
//    explicitly wherever bytes go to a file or a wire that a Windows peer or an older
//    version reads; the process-wide locale codec is left alone (Qt uses it for file names).
//  - "wide" is UTF-16, held as char16_t / std::u16string: Linux wchar_t is 32 bits.
// Conversions never fail: bytes that do not decode become U+FFFD, characters that do
// not encode become "?".
namespace platform {

QTextCodec* localCodec();

QByteArray toLocal(const QString& text);
// Each byte that is no part of a well-formed GBK sequence becomes one U+FFFD.
QString fromLocal(const QByteArray& bytes);

std::u16string toWide(const QString& text);
QString fromWide(const std::u16string& text);
QString fromWide(const char16_t* text); // null gives the empty text

// UTF-8 with invalid sequences replaced by U+FFFD, as QString::fromUtf8 does.
QString fromUtf8(const QByteArray& bytes);

} // namespace platform
