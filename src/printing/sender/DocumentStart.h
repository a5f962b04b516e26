#pragma once

#include <QByteArray>
#include <QString>

// What a document printed to the virtual printer starts with. The virtual printer reads only a
// file that is a PDF from its first byte ("%PDF-"): the PDF library finds a header further in,
// but Ghostscript would run what comes before it. The scheduler's filters hand the backend such
// a PDF; a file that starts otherwise reaches it only printed raw (lp -o raw), and its user is
// told what it starts with.
namespace virtualprinter {

enum class DocumentStart {
    Pdf, // "%PDF-"
    Empty, // no byte at all
    PostScript, // "%!", or the binary header of an EPS with a preview (C5 D0 D3 C6)
    ByteOrderMark, // a UTF-8 or UTF-16 byte-order mark
    Whitespace, // a space, tab, line end, form feed or NUL, as PDF counts white space
    Pjl, // a printer job language header: the universal exit ("ESC %-12345X") or "@PJL"
    Other, // anything else
};

// The most of a file's first bytes a refusal carries and shows.
inline constexpr int MAX_SHOWN_START_BYTES = 16;

// What a file whose first bytes are these starts with.
DocumentStart documentStart(const QByteArray& firstBytes);

// The first MAX_SHOWN_START_BYTES bytes at most, read as UTF-8 (a byte that is none as U+FFFD),
// as plain text (plainText: line breaks as spaces, other control and format characters such as
// ESC or a byte-order mark removed).
QString startAsText(const QByteArray& firstBytes);

} // namespace virtualprinter
