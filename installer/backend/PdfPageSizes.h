#pragma once

#include <functional>
#include <vector>

#include <QByteArray>
#include <QSizeF>
#include <QString>

#include "PageRenderer.h"

namespace backend {

// What a reading of a PDF's pages found: each page's size in points (its media box, turned by
// its rotation), or, when it failed, the kind of failure and the number it concerns (the page
// count for TooManyPages) or, for NotPdf, the file's first bytes (at most
// virtualprinter::MAX_SHOWN_START_BYTES).
struct PdfPages
{
    std::vector<QSizeF> sizes;
    PageRenderer::Problem problem = PageRenderer::Problem::None;
    int problemCount = 0;
    QByteArray start;
};

// Reads the PDF's page count and each page's size with the PDF library, in a child process: a
// page tree of a few objects can send the library through a hundred million empty nodes in
// search of one page, and nothing in the library interrupts that; a crash of the library ends
// only the child. stop is called every few milliseconds while it runs, and once it returns true
// the child is ended. The page count is checked against maxPages before any page is read. False
// with the reason in error, and its kind in read, for a file that does not start as a PDF (NotPdf,
// before the library reads it), is not a readable one, needs a password or has too many pages.
bool readPdfPageSizes(const QString& pdf,
    int maxPages,
    const std::function<bool()>& stop,
    PdfPages* read,
    QString* error);

} // namespace backend
