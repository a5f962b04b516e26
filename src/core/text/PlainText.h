#pragma once

#include <QByteArray>
#include <QString>

// Text that came from outside the program (a document, a peer, a server, another program)
// made fit to show to a user, to write into a log line or to hand to the print scheduler. None
// keeps state; all may be called from any thread.

// The text as plain, printable text on one line: line breaks, tabs and the other white-space
// controls (U+0009..U+000D, U+0085, the line and paragraph separators) become a space; every
// other control character (C0, DEL, C1), every format character (bidirectional embeddings,
// overrides and isolates such as U+202E, zero-width characters, the tag characters beyond
// U+FFFF) is removed, and an unpaired surrogate becomes U+FFFD. All else is kept as it is.
QString plainText(const QString& text);

// The first length UTF-16 units of text at most, one less where the cut would split a
// surrogate pair.
QString leftWholeCharacters(const QString& text, int length);

// The UTF-8 of text, at most bytes long, cut after a whole character.
QByteArray leftWholeUtf8(const QString& text, int bytes);
