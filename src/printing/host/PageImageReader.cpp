#include "PageImageReader.h"

#include <algorithm>
#include <system_error>

#include <pthread.h>

#include <QBuffer>
#include <QSize>

#include "BmpPageEncoder.h"
#include "BoundedPicture.h"
#include "PrintJobFiles.h"
#include "PrintJobFolder.h"
#include "PrintJobLimits.h"

namespace {

constexpr int MAX_THREADS = 4;

// Enough of a page image for a BMP's headers, masks and palette.
constexpr qint64 PAGE_HEAD_BYTES = 4096;

// What a page's image will take once read, from the canvas its decoder fills (not the size
// its header reports, which may be smaller): Qt reads every image of fewer than 32 bits per
// pixel but a few palette formats into 32 bits per pixel. 0 when the picture cannot be read or
// is larger than any page (it will not be decoded either). A BMP's header tells its canvas;
// another picture is measured whole.
qint64 expectedBytes(const PrintJobFiles& files, const QString& name)
{
    QByteArray bytes;
    if (!files.readHead(name, PAGE_HEAD_BYTES, &bytes)) {
        return 0;
    }
    if (!bytes.startsWith("BM") && bytes.size() == PAGE_HEAD_BYTES
        && !files.readWhole(name, MAX_JOB_PAGE_IMAGE_BYTES, &bytes)) {
        return 0;
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const QSize canvas = platform::pictureCanvas(&buffer);
    if (!canvas.isValid() || !PrintJobFolder::PageFitsLargestPaper(canvas)) {
        return 0;
    }
    return qint64(canvas.width()) * canvas.height() * 4;
}

// A page larger than any page the virtual printer draws is not decoded, nor a BMP whose header
// lies or whose rows are not all there.
QImage decodeBounded(QIODevice* page)
{
    QString error;
    QImage image;
    return BmpPageEncoder::decodePage(page, &image, &error) ? image : QImage();
}

} // namespace

PageImageReader::PageImageReader(const QString& jobFolder, int pageCount)
    : PageImageReader(PrintJobFiles::InFolder(jobFolder), pageCount, Options())
{
}

PageImageReader::PageImageReader(std::shared_ptr<const PrintJobFiles> files, int pageCount)
    : PageImageReader(std::move(files), pageCount, Options())
{
}

PageImageReader::PageImageReader(const QString& jobFolder, int pageCount, Options options)
    : PageImageReader(PrintJobFiles::InFolder(jobFolder), pageCount, std::move(options))
{
}

PageImageReader::PageImageReader(std::shared_ptr<const PrintJobFiles> files, int pageCount, Options options)
    : m_files(std::move(files))
    , m_pageCount(std::max(0, pageCount))
    , m_options(std::move(options))
    , m_slots(static_cast<size_t>(m_pageCount))
{
    m_options.maxWaitingPages = std::max(1, m_options.maxWaitingPages);
    int threads = m_options.threads > 0 ? m_options.threads : defaultThreads();
    // More threads than pages that may wait would only wait themselves.
    threads = std::min({ threads, m_options.maxWaitingPages, m_pageCount });
    // Without a thread, takeNext reads each page itself.
    try {
        for (int i = 0; i < threads; ++i) {
            m_threads.emplace_back([this] { readPages(); });
        }
    } catch (const std::system_error&) {
    }
}

PageImageReader::~PageImageReader()
{
    stop();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
}

int PageImageReader::defaultThreads()
{
    return std::min<int>(MAX_THREADS, std::max(1u, std::thread::hardware_concurrency()));
}

bool PageImageReader::failed()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_failed;
}

void PageImageReader::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopped = true;
        // The pages read ahead will not be taken.
        for (Slot& slot : m_slots) {
            slot = Slot();
        }
    }
    m_changed.notify_all();
}

bool PageImageReader::takeNext(int* pageNumber, QImage* image)
{
    Slot taken;
    if (!takeSlot(pageNumber, &taken)) {
        return false;
    }
    *image = std::move(taken.image);
    return true;
}

bool PageImageReader::takeNext(int* pageNumber, QSize* size, QByteArray* encoded)
{
    Slot taken;
    if (!takeSlot(pageNumber, &taken)) {
        return false;
    }
    *size = taken.size;
    *encoded = std::move(taken.encoded);
    return true;
}

bool PageImageReader::takeSlot(int* pageNumber, Slot* taken)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_stopped || m_nextToTake > m_pageCount) {
        return false;
    }
    const int page = m_nextToTake;
    Slot& slot = m_slots[static_cast<size_t>(page - 1)];
    if (m_threads.empty()) {
        lock.unlock();
        Slot read;
        FileRoom room;
        readPage(page, &read, &room);
        lock.lock();
        slot = std::move(read);
        slot.read = true;
        m_nextToClaim = m_nextToReserve = page + 1;
    }
    m_changed.wait(lock, [&] { return m_stopped || slot.read; });
    if (m_stopped) {
        return false;
    }
    if (slot.damaged) {
        m_failed = true;
        lock.unlock();
        stop();
        return false;
    }
    *pageNumber = page;
    m_waitingBytes -= slot.bytes;
    *taken = std::move(slot);
    slot = Slot();
    ++m_nextToTake;
    lock.unlock();
    m_changed.notify_all();
    return true;
}

void PageImageReader::readPages()
{
    pthread_setname_np(pthread_self(), THREAD_NAME);
    FileRoom room;
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // A page is started only while fewer than maxWaitingPages are ahead of the caller.
        m_changed.wait(lock, [this] {
            return m_stopped || m_nextToClaim > m_pageCount || m_nextToClaim - m_nextToTake < m_options.maxWaitingPages;
        });
        if (m_stopped || m_nextToClaim > m_pageCount) {
            return;
        }
        const int page = m_nextToClaim++;
        lock.unlock();
        // An encoded page's bytes are known only once it is encoded; its work takes a few rows.
        const qint64 expected = m_options.encodePage ? 0 : expectedBytes(*m_files, PrintJobFolder::PageName(page));
        lock.lock();

        // The pages count against the byte bound in page order, so the page the caller waits
        // for is never held back by pages after it; it alone may exceed the bound.
        m_changed.wait(lock, [&] {
            return m_stopped
                || (m_nextToReserve == page
                    && (m_waitingBytes + expected <= m_options.maxWaitingBytes || page == m_nextToTake));
        });
        if (m_stopped) {
            return;
        }
        m_waitingBytes += expected;
        ++m_nextToReserve;
        m_changed.notify_all();
        lock.unlock();

        Slot read;
        const qint64 bytes = readPage(page, &read, &room);
        lock.lock();
        if (m_stopped) {
            return;
        }
        Slot& slot = m_slots[static_cast<size_t>(page - 1)];
        slot = std::move(read);
        slot.bytes = bytes;
        m_waitingBytes += slot.bytes - expected;
        slot.read = true;
        m_changed.notify_all();
    }
}

qint64 PageImageReader::readPage(int pageNumber, Slot* read, FileRoom* room) const
{
    // A page that cannot be read stands as a null image (or an empty size and no bytes);
    // nothing of it may stop the others.
    try {
        if (!m_files->readWhole(PrintJobFolder::PageName(pageNumber), MAX_JOB_PAGE_IMAGE_BYTES, room)) {
            read->damaged = m_files->damaged();
            return 0;
        }
        QByteArray bytes = room->view();
        QBuffer page(&bytes);
        page.open(QIODevice::ReadOnly);
        if (m_options.encodePage) {
            QSize size;
            QByteArray encoded;
            if (m_options.encodePage(&page, &size, &encoded) && size.isValid() && !encoded.isEmpty()) {
                read->size = size;
                read->encoded = std::move(encoded);
            }
            return read->encoded.size();
        }
        read->image = m_options.decode ? m_options.decode(&page) : decodeBounded(&page);
        return read->image.isNull() ? 0 : read->image.sizeInBytes();
    } catch (...) {
        *read = Slot();
        return 0;
    }
}
