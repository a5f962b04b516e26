/*
 * Sorts a document's first bytes into a DocumentStart by testing known prefixes in a fixed order,
 * where the first match wins, and renders up to MAX_SHOWN_START_BYTES of them as plain text for
 * showing to the user.
 */
#include "DocumentStart.h"

#include "PlainText.h"

namespace virtualprinter {

DocumentStart documentStart(const QByteArray& firstBytes)
{
    if (firstBytes.isEmpty()) {
        return DocumentStart::Empty;
    }
    if (firstBytes.startsWith("%PDF-")) {
        return DocumentStart::Pdf;
    }
    if (firstBytes.startsWith("%!") || firstBytes.startsWith("\xc5\xd0\xd3\xc6")) {
        return DocumentStart::PostScript;
    }
    if (firstBytes.startsWith("\xef\xbb\xbf") || firstBytes.startsWith("\xfe\xff")
        || firstBytes.startsWith("\xff\xfe")) {
        return DocumentStart::ByteOrderMark;
    }
    // The explicit length 6 keeps the trailing NUL byte in the set, and because an empty input has
    // already returned, at(0) always has a byte to read.
    if (QByteArray::fromRawData(" \t\r\n\f\0", 6).contains(firstBytes.at(0))) {
        return DocumentStart::Whitespace;
    }
    if (firstBytes.startsWith("\x1b%-12345X") || firstBytes.startsWith("@PJL")) {
        return DocumentStart::Pjl;
    }
    return DocumentStart::Other;
}

QString startAsText(const QByteArray& firstBytes)
{
    // Every byte, a 0 byte and those after it too.
    const QByteArray start = firstBytes.left(MAX_SHOWN_START_BYTES);
    return plainText(QString::fromUtf8(start.constData(), start.size()));
}

} // namespace virtualprinter
