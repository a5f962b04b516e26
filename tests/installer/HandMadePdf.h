#pragma once

#include <QByteArray>
#include <QList>

// PDF files written byte by byte, for what Qt's PDF writer never makes: page boxes of any
// size, user units, page trees that share their kids, a lying trailer.
namespace testpdf {

// Draws the left 100 points red and the next 100 points blue.
extern const QByteArray RED_AND_BLUE;

// A PDF of these objects (object n is objects[n - 1]) with exact offsets in its
// cross-reference table. declaredSize replaces the trailer's /Size when it is not 0.
QByteArray pdfOfObjects(const QList<QByteArray>& objects, const QByteArray& trailerExtra, qint64 declaredSize = 0);

// A PDF of one page for each entry text, which the page dictionary holds besides its type,
// parent and contents (a /MediaBox, a /UserUnit); every page draws RED_AND_BLUE.
QByteArray pagesPdf(const QList<QByteArray>& pageEntries);

// A page tree whose node on each level lists the node of the next level fanOut times, so that
// a few objects make fanOut^levels A4 pages; the trailer declares that many objects, so that
// the PDF library believes the count.
QByteArray sharedKidsPdf(int levels, int fanOut);

// A page tree whose root lists, before its one A4 page, an empty node fanOut times, each of
// which lists the next level's node fanOut times, down to levels levels: the PDF library walks
// fanOut^levels nodes to find the page.
QByteArray emptyKidsPdf(int levels, int fanOut);

} // namespace testpdf
