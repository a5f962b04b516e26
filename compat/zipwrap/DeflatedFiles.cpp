#include "DeflatedFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <zlib.h>

namespace zipwrap {

namespace {

    constexpr std::size_t READ_CHUNK = 256 * 1024;
    constexpr unsigned MAX_THREADS = 8;

    struct FileCloser
    {
        int fd;
        ~FileCloser() { ::close(fd); }
    };

    struct DeflateEnder
    {
        z_stream* stream;
        ~DeflateEnder() { deflateEnd(stream); }
    };

} // namespace

unsigned DeflatedFiles::threadCount(unsigned asked, std::size_t files)
{
    if (asked == 0) {
        asked = std::max(1u, std::min(MAX_THREADS, std::thread::hardware_concurrency()));
    }
    return static_cast<unsigned>(std::min<std::size_t>(asked, files));
}

DeflatedFiles::DeflatedFiles(std::vector<std::string> paths, int level, unsigned threads, std::size_t window)
    : m_paths(std::move(paths))
    , m_level(level)
    , m_window(window)
    , m_files(m_paths.size())
{
    threads = threadCount(threads, m_paths.size());
    if (m_window == 0) {
        m_window = 2 * std::max(1u, threads);
    }
    m_workers.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        m_workers.emplace_back([this] { work(); });
    }
}

DeflatedFiles::~DeflatedFiles()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& worker : m_workers) {
        worker.join();
    }
}

const DeflatedFile& DeflatedFiles::wait(std::size_t index)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (index + 1 > m_asked) {
        m_asked = index + 1;
        m_changed.notify_all();
    }
    m_changed.wait(lock, [&] { return m_files[index].done; });
    return m_files[index];
}

void DeflatedFiles::release(std::size_t index)
{
    std::unique_ptr<unsigned char, FreeDeleter> freed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        DeflatedFile& file = m_files[index];
        if (!file.done || !file.data) {
            return;
        }
        freed = std::move(file.data);
        --m_held;
        ++m_released;
    }
    m_changed.notify_all();
}

std::size_t DeflatedFiles::peakHeld() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peakHeld;
}

void DeflatedFiles::work()
{
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] {
                return m_stop || m_next >= m_files.size() || m_next < m_released + m_window || m_next < m_asked;
            });
            if (m_stop || m_next >= m_files.size()) {
                return;
            }
            index = m_next++;
        }
        DeflatedFile result;
        deflateFile(m_paths[index], &result);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            result.done = true;
            m_files[index] = std::move(result);
            if (m_files[index].data) {
                m_peakHeld = std::max(m_peakHeld, ++m_held);
            }
        }
        m_changed.notify_all();
    }
}

void DeflatedFiles::deflateFile(const std::string& path, DeflatedFile* out) const
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        out->error = errno;
        return;
    }
    FileCloser closer { fd };
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        out->error = errno != 0 ? errno : EINVAL;
        return;
    }
    out->mtime = info.st_mtime;

    z_stream stream {};
    if (deflateInit2(&stream, m_level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
        out->error = ENOMEM;
        return;
    }
    DeflateEnder ender { &stream };
    // Room for the whole stream of a file that does not shrink, so most files need no
    // second allocation; malloc leaves the pages untouched until they are written.
    std::size_t capacity
        = deflateBound(&stream, static_cast<uLong>(std::min<off_t>(info.st_size, 64 * 1024 * 1024))) + 64;
    std::unique_ptr<unsigned char, FreeDeleter> data(static_cast<unsigned char*>(std::malloc(capacity)));
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[READ_CHUNK]);
    if (!data) {
        out->error = ENOMEM;
        return;
    }
    std::size_t written = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t size = 0;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        ssize_t got;
        do {
            got = ::read(fd, buffer.get(), READ_CHUNK);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            out->error = errno;
            return;
        }
        flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        crc = crc32(crc, buffer.get(), static_cast<uInt>(got));
        size += static_cast<std::uint64_t>(got);
        stream.next_in = buffer.get();
        stream.avail_in = static_cast<uInt>(got);
        int status = Z_OK;
        do {
            if (written == capacity) {
                const std::size_t larger = capacity + capacity / 2 + READ_CHUNK;
                unsigned char* moved = static_cast<unsigned char*>(std::realloc(data.get(), larger));
                if (moved == nullptr) {
                    out->error = ENOMEM;
                    return;
                }
                data.release();
                data.reset(moved);
                capacity = larger;
            }
            stream.next_out = data.get() + written;
            stream.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity - written, 1u << 30));
            const uInt room = stream.avail_out;
            status = deflate(&stream, flush);
            if (status == Z_STREAM_ERROR) {
                out->error = EIO;
                return;
            }
            written += room - stream.avail_out;
        } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }
    // Give back what the stream did not use (a shrinking realloc keeps the bytes).
    if (unsigned char* fitted
        = static_cast<unsigned char*>(std::realloc(data.get(), std::max<std::size_t>(written, 1)))) {
        data.release();
        data.reset(fitted);
    }
    out->data = std::move(data);
    out->dataSize = written;
    out->size = size;
    out->crc = static_cast<std::uint32_t>(crc);
    out->ok = true;
}

} // namespace zipwrap
