// The virtual printer backend's reading of the PDF that CUPS hands it (PageRenderer::open and
// the page image estimate the render is checked against). Input: the PDF file's bytes.
//
// Checks: nothing crashes and no page size overflows on its way to a pixel count; a refused
// file leaves no pages; an opened one has at most the pages allowed, and its largest page
// image is positive when there are pages, never shrinks for a higher resolution or for colour,
// and stays below the estimate's own bound (2^30 pixels a side).

#include <cstddef>
#include <cstdint>
#include <string>

#include <poppler-global.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "FuzzSupport.h"
#include "PageRenderer.h"

namespace {

constexpr int MAX_PAGES = 2000;
constexpr qint64 MAX_SIDE_PIXELS = qint64(1) << 30;

void ignoreLibraryMessage(const std::string&, void*) { }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder;
    static const bool quiet = (poppler::set_debug_error_function(ignoreLibraryMessage, nullptr), true);
    (void)quiet;
    const QString pdf = folder.filePath(QStringLiteral("job.pdf"));
    {
        QFile file(pdf);
        const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(input) == input.size());
    }

    backend::PageRenderer renderer;
    QString error;
    if (!renderer.open(pdf, MAX_PAGES, &error)) {
        FUZZ_CHECK(renderer.pageCount() == 0 && !error.isEmpty());
        return 0;
    }
    FUZZ_CHECK(renderer.pageCount() >= 0 && renderer.pageCount() <= MAX_PAGES);
    qint64 previous = 0;
    for (const int dpi : { 72, 150, 600 }) {
        const qint64 grey = renderer.largestPageImageBytes(dpi, false);
        const qint64 color = renderer.largestPageImageBytes(dpi, true);
        FUZZ_CHECK(renderer.pageCount() == 0 ? grey == 0 && color == 0 : grey >= 4);
        FUZZ_CHECK(grey <= color && color <= (MAX_SIDE_PIXELS * 3 + 3) * MAX_SIDE_PIXELS);
        FUZZ_CHECK(color >= previous);
        previous = color;
    }
    return 0;
}
