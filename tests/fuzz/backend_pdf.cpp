// The virtual printer backend's reading of the PDF that CUPS hands it (PageRenderer::open and
// the page image estimate the render is checked against). Input: the PDF file's bytes.
//
// Checks: nothing crashes or hangs (the PDF library reads in a child process, which must end
// on its own within 20 s), no page size overflows on its way to a pixel count; a refused file
// leaves no pages; an opened one has at most the pages allowed, and its largest page
// image is positive when there are pages, never shrinks for a higher resolution or for colour,
// and stays below the estimate's own bound (2^30 pixels a side).

#include <cstddef>
#include <cstdint>
#include <string>

#include <poppler-global.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "FuzzSupport.h"
#include "PageRenderer.h"

namespace {

constexpr int MAX_PAGES = 2000;
constexpr qint64 MAX_SIDE_PIXELS = qint64(1) << 30;
constexpr qint64 READ_LIMIT_MS = 20000;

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

    // The reading runs in a child process; one that runs this long counts as a hang.
    QElapsedTimer timer;
    timer.start();
    const auto tooLong = [&timer]() { return timer.elapsed() > READ_LIMIT_MS; };
    backend::PageRenderer renderer;
    QString error;
    const bool opened = renderer.open(pdf, MAX_PAGES, tooLong, &error);
    FUZZ_CHECK(!tooLong());
    if (!opened) {
        // The child ends on its own, with an answer: an abort in it (a sanitizer's report on
        // its standard error) is a crash here too.
        FUZZ_CHECK(!error.startsWith(QStringLiteral("the PDF library")));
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
