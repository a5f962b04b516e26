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
// parent and contents (a /MediaBox, a /UserUnit); every page draws RED_AND_BLUE. treeEntries
// go into the page tree's root node (a /MediaBox its pages inherit); moreObjects follow the
// pages, the first of them object 4 + the number of pages, for values given as references.
QByteArray pagesPdf(const QList<QByteArray>& pageEntries,
    const QByteArray& treeEntries = {},
    const QList<QByteArray>& moreObjects = {});

// The PDF with its object number defined a second time as body: either before the
// cross-reference table, which keeps naming the first definition, or after the end of the file
// ("%%EOF"), where only a reader that repairs the file looks.
QByteArray definedAgain(const QByteArray& pdf, int number, const QByteArray& body, bool afterTheEnd);

// The PDF with every offset in its cross-reference table moved by shift bytes, so that a reader
// finds its objects only by repairing the table.
QByteArray shiftedCrossReferences(const QByteArray& pdf, int shift);

// A page tree whose node on each level lists the node of the next level fanOut times, so that
// a few objects make fanOut^levels A4 pages; the trailer declares that many objects, so that
// the PDF library believes the count.
QByteArray sharedKidsPdf(int levels, int fanOut);

// A page tree whose root lists, before its one A4 page, an empty node fanOut times, each of
// which lists the next level's node fanOut times, down to levels levels: the PDF library walks
// fanOut^levels nodes to find the page.
QByteArray emptyKidsPdf(int levels, int fanOut);

} // namespace testpdf
