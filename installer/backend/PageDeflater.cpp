/*
 * Turns each page image of the job folder into a ready archive entry on worker threads. take
 * queues a page and raises its pending count; a worker pops it, reserves the image's size against
 * the memory budget, writes the record and deflated stream under the entry-data folder, and stores
 * the page's archive bytes. archiveBytes and finish block on the one condition variable until the
 * pages they wait for have no pending takes left. The destructor removes still-queued pages from
 * the pending counts before joining, so the workers end after the pages they already started.
 */
#include "PageDeflater.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <QDir>
#include <QFile>

#include <libdeflate.h>

#include "ZipEntryData.h"

namespace backend {
namespace {

    struct Closer
    {
        int fd;
        ~Closer()
        {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    };

    // A zero-length file is never mapped, so MAP_FAILED marks both a failed and an absent mapping.
    struct Unmapper
    {
        void* at;
        size_t size;
        ~Unmapper()
        {
            if (at != MAP_FAILED && size > 0) {
                ::munmap(at, size);
            }
        }
    };

    struct CompressorFree
    {
        void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
    };

    // Loops over short writes and retries on EINTR; a write of zero or an error gives false.
    bool writeWhole(int fd, const unsigned char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t put = ::write(fd, data, size);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                return false;
            }
            data += put;
            size -= size_t(put);
        }
        return true;
    }

    QString pageName(int page) { return QStringLiteral("%1.bmp").arg(page); }

} // namespace

PageDeflater::PageDeflater(const QString& folder, unsigned threads)
    : m_folder(folder)
    , m_entryData(folder + QLatin1String(ENTRY_DATA_FOLDER) + QLatin1Char('/'))
    , m_folderName(QDir(folder).dirName())
{
    ::mkdir(QFile::encodeName(m_entryData).constData(), 0700);
    // hardware_concurrency may report 0, so the max keeps at least one worker; 8 cores give
    // MAX_THREADS, 4.
    if (threads == 0) {
        threads = std::max(1u, std::min(MAX_THREADS, std::thread::hardware_concurrency()));
    }
    for (unsigned i = 0; i < threads; ++i) {
        m_threads.emplace_back([this] { work(); });
    }
}

PageDeflater::~PageDeflater()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        // Pages never started would otherwise stay pending and block archiveBytes or finish
        // forever.
        for (const int page : m_queue) {
            if (--m_pending[page] == 0) {
                m_pending.erase(page);
            }
        }
        m_queue.clear();
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
}

void PageDeflater::take(int page)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(page);
        ++m_pending[page];
    }
    m_changed.notify_all();
}

std::vector<qint64> PageDeflater::archiveBytes(const std::vector<int>& pages)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] {
        return std::all_of(pages.begin(), pages.end(), [&](int page) { return m_pending.count(page) == 0; });
    });
    std::vector<qint64> bytes;
    for (const int page : pages) {
        const auto done = m_done.find(page);
        bytes.push_back(done == m_done.end() ? -1 : done->second);
    }
    return bytes;
}

void PageDeflater::finish()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_pending.empty(); });
}

qint64 PageDeflater::entryHeaderBytes(int page) const
{
    const qint64 name = (m_folderName + QStringLiteral("/img/") + pageName(page)).toUtf8().size();
    // The fixed parts of a local header (30) and a central directory record (46), plus the UTF-8
    // name once in each: folder "job", page 12 gives "job/img/12.bmp", 14 bytes, so 30 + 46 + 28 =
    // 104.
    return 30 + 46 + 2 * name;
}

void PageDeflater::work()
{
    for (;;) {
        int page = 0;
        qint64 reserved = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            // The queue is empty here only when m_stop is set, so the worker ends.
            if (m_queue.empty()) {
                return;
            }
            page = m_queue.front();
            m_queue.pop_front();
            // The stream's room, within the budget unless nothing else is being deflated.
            struct stat info;
            const QByteArray path = QFile::encodeName(m_folder + pageName(page));
            // A page that cannot be stat'ed reserves nothing; deflate then reports it as -1.
            reserved = ::stat(path.constData(), &info) == 0 ? qint64(info.st_size) : 0;
            // A page larger than the budget still starts once nothing else is in memory, so it
            // never waits forever; two pages of 300 MiB are deflated one after the other.
            m_changed.wait(lock, [&] { return m_inMemory == 0 || m_inMemory + reserved <= MEMORY_BUDGET; });
            m_inMemory += reserved;
        }
        const qint64 bytes = deflate(page);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_inMemory -= reserved;
            m_done[page] = bytes;
            // The entry is erased at zero so the wait predicates, which test for absence, see the
            // page as done.
            if (--m_pending[page] == 0) {
                m_pending.erase(page);
            }
        }
        m_changed.notify_all();
    }
}

qint64 PageDeflater::deflate(int page)
{
    const QByteArray path = QFile::encodeName(m_folder + pageName(page));
    const QByteArray target = QFile::encodeName(m_entryData + pageName(page));
    // A name of its own: a page taken twice may be deflated twice at once.
    const QByteArray temporary = target + ".part" + QByteArray::number(m_temporaries.fetch_add(1));
    ::unlink(target.constData());
    const Closer in { ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW) };
    struct stat info;
    if (in.fd < 0 || ::fstat(in.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    const size_t size = size_t(info.st_size);
    // mmap cannot map zero bytes, so an empty image is deflated from a null pointer with size 0.
    const Unmapper content { size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in.fd, 0) : MAP_FAILED, size };
    if (size > 0 && content.at == MAP_FAILED) {
        return -1;
    }
    const auto* bytes = size > 0 ? static_cast<const unsigned char*>(content.at) : nullptr;
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(1));
    if (!compressor) {
        return -1;
    }
    const size_t bound = libdeflate_deflate_compress_bound(compressor.get(), size);
    std::unique_ptr<unsigned char, decltype(&std::free)> stream(
        static_cast<unsigned char*>(std::malloc(zipentrydata::RECORD_BYTES + bound)), &std::free);
    if (!stream) {
        return -1;
    }
    const size_t deflated
        = libdeflate_deflate_compress(compressor.get(), bytes, size, stream.get() + zipentrydata::RECORD_BYTES, bound);
    // libdeflate returns 0 when the output did not fit the bound; the page counts as failed.
    if (deflated == 0) {
        return -1;
    }
    zipentrydata::Record record;
    record.crc = libdeflate_crc32(0, bytes, size);
    record.size = size;
    record.deflatedSize = deflated;
    record.mtimeNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    record.inode = info.st_ino;
    zipentrydata::encode(record, stream.get());

    // The page's bytes in the archive are known whether its data can be kept or not: a disk too
    // full for it leaves the page to be deflated when the archive is made.
    const qint64 taken = qint64(deflated) + entryHeaderBytes(page);
    const Closer out { ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600) };
    if (out.fd < 0) {
        return taken;
    }
    // The rename happens only after the whole write, so the target name never holds a partial
    // file.
    if (!writeWhole(out.fd, stream.get(), zipentrydata::RECORD_BYTES + deflated)
        || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
    }
    return taken;
}

} // namespace backend
