#pragma once

#include <functional>
#include <vector>

#include <QSizeF>
#include <QString>

#include "PageRenderer.h"

namespace backend {

// Reads the PDF's page count and each page's size (its media box, turned by its rotation) with
// the PDF library, in a child process: a page tree of a few objects can send the library
// through a hundred million empty nodes in search of one page, and nothing in the library
// interrupts that; a crash of the library ends only the child. stop is called every few
// milliseconds while it runs, and once it returns true the child is ended. The page count is
// checked against maxPages before any page is read. False with the reason in error and its kind
// in problem (count: the page count for TooManyPages) for a file that does not start as a PDF,
// is not a readable one, needs a password or has too many pages.
bool readPdfPageSizes(const QString& pdf,
    int maxPages,
    const std::function<bool()>& stop,
    std::vector<QSizeF>* sizes,
    PageRenderer::Problem* problem,
    int* count,
    QString* error);

} // namespace backend
