/*
 * Deflates each listed file into a raw deflate stream on a pool of worker threads, for a consumer
 * that calls wait for a file and release once it has copied it. The constructor stats every file
 * to set how many pieces each is deflated in, then starts the workers. Each worker claims the next
 * index under m_mutex, held back by the window of unreleased results unless the consumer already
 * asked that far, and stores its DeflatedFile back under the same lock. deflateFile takes matching
 * prepared entry data, or splits a whole-read file across deflatePieces, or streams the file
 * through one zlib stream; every counter it shares is guarded by m_mutex and signalled on
 * m_changed.
 */
#include "DeflatedFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <zlib.h>

#include "ZipEntryData.h"

namespace zipwrap {

namespace {

    // Read size of the single-stream path, also added to each growth of its output buffer.
    constexpr std::size_t READ_CHUNK = 256 * 1024;
    constexpr unsigned MAX_THREADS = 8;
    // A piece is never smaller than this, and files beyond the largest size are deflated in
    // one piece, read as they go rather than held whole in memory.
    constexpr std::size_t MIN_PIECE = 1024 * 1024;
    // Files larger than this are never read whole: they take the streaming path as one piece.
    constexpr off_t MAX_PIECED_FILE = 64 * 1024 * 1024;
    // 32 KiB is the largest window deflate reaches back with MAX_WBITS, so a piece primed with
    // this much sees what a single stream would.
    constexpr std::size_t DICTIONARY = 32 * 1024;

    // Closes the descriptor on every return path of the function that opened it.
    struct FileCloser
    {
        int fd;
        ~FileCloser() { ::close(fd); }
    };

    // Reads exactly size bytes; false at an error or an early end.
    bool readWhole(int fd, unsigned char* into, std::size_t size)
    {
        std::size_t got = 0;
        while (got < size) {
            const ssize_t part = ::read(fd, into + got, size - got);
            // A read interrupted by a signal is retried; a zero read means the file ended before
            // size bytes.
            if (part < 0 && errno == EINTR) {
                continue;
            }
            if (part <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(part);
        }
        return true;
    }

    // Ends the zlib stream on every return path once deflateInit2 has succeeded.
    struct DeflateEnder
    {
        z_stream* stream;
        ~DeflateEnder() { deflateEnd(stream); }
    };

} // namespace

// hardware_concurrency may return 0, hence the floor of 1; e.g. asked 0 on 16 cores with 3 files
// gives min(8, 16) = 8, then min(8, 3) = 3.
unsigned DeflatedFiles::threadCount(unsigned asked, std::size_t files)
{
    if (asked == 0) {
        asked = std::max(1u, std::min(MAX_THREADS, std::thread::hardware_concurrency()));
    }
    return static_cast<unsigned>(std::min<std::size_t>(asked, files));
}

DeflatedFiles::DeflatedFiles(std::vector<std::string> paths,
    int level,
    unsigned threads,
    std::size_t window,
    std::vector<std::string> entryData)
    : m_paths(std::move(paths))
    , m_level(level)
    , m_entryData(std::move(entryData))
    , m_window(window)
    , m_files(m_paths.size())
{
    // Pieces per file in proportion to its share of all the bytes, out of the threads there
    // would be for a single file.
    const unsigned cores = threadCount(threads, std::numeric_limits<std::size_t>::max());
    // Threads are capped by the file count; with no paths this is 0 and no worker starts.
    threads = std::min<unsigned>(cores, static_cast<unsigned>(std::min<std::size_t>(cores, m_paths.size())));
    std::vector<off_t> sizes(m_paths.size(), 0);
    double total = 0;
    std::size_t prepared = 0;
    for (std::size_t i = 0; i < m_paths.size(); ++i) {
        struct stat info;
        // A file with entry data is read, not deflated: it keeps no thread busy.
        if (i < m_entryData.size() && !m_entryData[i].empty() && ::stat(m_entryData[i].c_str(), &info) == 0) {
            ++prepared;
            continue;
        }
        // A failed stat or a non-regular file keeps size 0 and so one piece.
        if (::stat(m_paths[i].c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            sizes[i] = info.st_size;
            total += static_cast<double>(info.st_size);
        }
    }
    m_pieces.assign(m_paths.size(), 1);
    for (std::size_t i = 0; i < m_paths.size(); ++i) {
        // Only files of 2 MiB up to 64 MiB get pieces; total is non-zero here because this file
        // was added to it.
        if (sizes[i] >= static_cast<off_t>(2 * MIN_PIECE) && sizes[i] <= MAX_PIECED_FILE) {
            // E.g. 8 cores, a 40 MiB file of 80 MiB in all: share 4, most 40, so 4 pieces; a 3 MiB
            // file of 100 MiB gives share 0, kept at 1 by the max.
            const auto share = static_cast<unsigned>(cores * (static_cast<double>(sizes[i]) / total));
            const auto most = static_cast<unsigned>(static_cast<std::size_t>(sizes[i]) / MIN_PIECE);
            m_pieces[i] = std::max(1u, std::min(share, most));
        }
    }
    // Files read from their entry data share one thread: starting threads costs more than reading.
    if (prepared > 0) {
        // E.g. 10 paths of which 7 are prepared: at most 3 + 1 = 4 workers.
        threads = std::min<unsigned>(threads, static_cast<unsigned>(m_paths.size() - prepared + 1));
    }
    if (m_window == 0) {
        // Default window is twice the workers, at least 2.
        m_window = 2 * std::max(1u, threads);
    }
    m_workers.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        // Workers start at once and read m_pieces and m_paths without the lock, so both must be
        // complete before this loop.
        m_workers.emplace_back([this] { work(); });
    }
}

DeflatedFiles::~DeflatedFiles()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock so a worker between its predicate check and its sleep cannot miss it;
        // a worker busy deflating finishes that file before it looks.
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
    // Raising m_asked wakes workers held back by the window, so the file waited for is deflated
    // even beyond it.
    if (index + 1 > m_asked) {
        m_asked = index + 1;
        m_changed.notify_all();
    }
    // m_files is never resized after construction, so the returned reference stays put; release
    // only empties its data.
    m_changed.wait(lock, [&] { return m_files[index].done; });
    return m_files[index];
}

void DeflatedFiles::release(std::size_t index)
{
    // Declared outside the lock so the stream is freed after the lock is dropped and the workers
    // are woken.
    std::unique_ptr<unsigned char, FreeDeleter> freed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        DeflatedFile& file = m_files[index];
        // A file not yet done, already released or without a stream changes no counter, so a
        // second release is harmless.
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
                // A worker proceeds when stopping, when nothing is left, when the next index lies
                // within the window past the released files, or when the consumer asked for it;
                // e.g. window 4 and 2 released lets indices up to 5 go.
                return m_stop || m_next >= m_files.size() || m_next < m_released + m_window || m_next < m_asked;
            });
            if (m_stop || m_next >= m_files.size()) {
                return;
            }
            // Claiming under the lock gives each index to exactly one worker.
            index = m_next++;
        }
        DeflatedFile result;
        // Deflating runs without the lock, so wait and release are not held up by it.
        deflateFile(index, &result);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            result.done = true;
            m_files[index] = std::move(result);
            if (m_files[index].data) {
                // m_held counts streams in memory; its maximum is kept for peakHeld.
                m_peakHeld = std::max(m_peakHeld, ++m_held);
            }
        }
        m_changed.notify_all();
    }
}

void DeflatedFiles::deflateFile(std::size_t index, DeflatedFile* out) const
{
    const std::string& path = m_paths[index];
    // O_NOFOLLOW makes opening fail when the path's last component is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        out->error = errno;
        return;
    }
    FileCloser closer { fd };
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // fstat success on a non-regular file can leave errno 0, hence EINVAL.
        out->error = errno != 0 ? errno : EINVAL;
        return;
    }
    out->mtime = info.st_mtime;
    // Entry data is tried only after the file itself opened as a regular file, so mtime is set on
    // both paths.
    if (takePrepared(index, out)) {
        out->ok = true;
        return;
    }

    if (m_pieces[index] > 1 && info.st_size <= MAX_PIECED_FILE) {
        // Read whole, then deflated in pieces; a file that changed size since is read as it
        // is now.
        const auto size = static_cast<std::size_t>(info.st_size);
        // At least one byte, so an empty size still yields a real array.
        std::unique_ptr<unsigned char[]> content(new unsigned char[std::max<std::size_t>(size, 1)]);
        std::size_t got = 0;
        // A file that shrank since the fstat ends this loop early with got below size.
        while (got < size) {
            const ssize_t part = ::read(fd, content.get() + got, size - got);
            if (part < 0 && errno == EINTR) {
                continue;
            }
            if (part < 0) {
                out->error = errno;
                return;
            }
            if (part == 0) {
                break;
            }
            got += static_cast<std::size_t>(part);
        }
        unsigned char probe;
        ssize_t more;
        do {
            more = ::read(fd, &probe, 1);
        } while (more < 0 && errno == EINTR);
        // A zero read means nothing lies past the bytes read; a grown file or a read error falls
        // through to the single stream.
        if (more == 0) {
            // Pieces recomputed from what was read: a file planned for 4 pieces that shrank to 1.5
            // MiB gives 1, and takes the single stream.
            const unsigned pieces = static_cast<unsigned>(std::min<std::size_t>(m_pieces[index], got / MIN_PIECE));
            if (pieces > 1) {
                if (deflatePieces(content.get(), got, pieces, out)) {
                    out->ok = true;
                }
                return;
            }
        }
        // The content was consumed, so the stream path starts again from the beginning.
        if (::lseek(fd, 0, SEEK_SET) != 0) {
            out->error = errno;
            return;
        }
    }

    z_stream stream {};
    // Negative window bits select a raw deflate stream with no zlib header or trailer.
    if (deflateInit2(&stream, m_level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
        out->error = ENOMEM;
        return;
    }
    DeflateEnder ender { &stream };
    // Room for the whole stream of a file that does not shrink, so most files need no
    // second allocation; malloc leaves the pages untouched until they are written.
    std::size_t capacity
        = deflateBound(&stream, static_cast<uLong>(std::min<off_t>(info.st_size, 64 * 1024 * 1024))) + 64;
    // malloc rather than new, so the buffer can be grown by realloc and freed by FreeDeleter.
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
        // A zero read ends the file: Z_FINISH with no input drains the rest of the stream.
        flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        crc = crc32(crc, buffer.get(), static_cast<uInt>(got));
        size += static_cast<std::uint64_t>(got);
        stream.next_in = buffer.get();
        stream.avail_in = static_cast<uInt>(got);
        int status = Z_OK;
        do {
            if (written == capacity) {
                // E.g. a full 1 MiB buffer grows to 1.5 MiB plus 256 KiB.
                const std::size_t larger = capacity + capacity / 2 + READ_CHUNK;
                unsigned char* moved = static_cast<unsigned char*>(std::realloc(data.get(), larger));
                if (moved == nullptr) {
                    out->error = ENOMEM;
                    return;
                }
                // realloc has already moved or kept the block, so the pointer is released before
                // taking the new one, else it would be freed twice.
                data.release();
                data.reset(moved);
                capacity = larger;
            }
            stream.next_out = data.get() + written;
            // avail_out is a uInt, so one call gets at most 1 GiB of room.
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
        // When the shrinking realloc fails, the larger block is kept as it was.
        data.release();
        data.reset(fitted);
    }
    out->data = std::move(data);
    out->dataSize = written;
    out->size = size;
    out->crc = static_cast<std::uint32_t>(crc);
    out->ok = true;
}

int DeflatedFiles::openMatchingEntryData(const std::string& file, const std::string& entryData, EntryRecord* out)
{
    struct stat content;
    if (::stat(file.c_str(), &content) != 0) {
        return -1;
    }
    const int fd = ::open(entryData.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return -1;
    }
    struct stat info;
    unsigned char head[zipentrydata::RECORD_BYTES];
    zipentrydata::Record record;
    // The file's mtime in nanoseconds, e.g. 1 s and 5 ns give 1000000005, compared with the
    // record's.
    const std::int64_t mtimeNs = std::int64_t(content.st_mtim.tv_sec) * 1000000000 + content.st_mtim.tv_nsec;
    // The data of this very file as it is now, and nothing else in its file.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !readWhole(fd, head, sizeof head)
        || !zipentrydata::decode(head, &record) || record.size != std::uint64_t(content.st_size)
        || record.mtimeNs != mtimeNs || record.inode != std::uint64_t(content.st_ino)
        || std::uint64_t(info.st_size) < zipentrydata::RECORD_BYTES
        || record.deflatedSize != std::uint64_t(info.st_size) - zipentrydata::RECORD_BYTES) {
        ::close(fd);
        // Any mismatch closes the entry data; on success the descriptor is left just past the
        // record, at the stream.
        return -1;
    }
    out->crc = record.crc;
    out->size = record.size;
    out->deflatedSize = record.deflatedSize;
    out->mtimeNs = record.mtimeNs;
    out->inode = record.inode;
    return fd;
}

bool DeflatedFiles::takePrepared(std::size_t index, DeflatedFile* out) const
{
    if (index >= m_entryData.size() || m_entryData[index].empty()) {
        return false;
    }
    EntryRecord record;
    const int fd = openMatchingEntryData(m_paths[index], m_entryData[index], &record);
    if (fd < 0) {
        return false;
    }
    FileCloser closer { fd };
    // deflatedSize already equals the entry data's length beyond the record, so exactly this many
    // bytes remain.
    const auto size = static_cast<std::size_t>(record.deflatedSize);
    std::unique_ptr<unsigned char, FreeDeleter> data(static_cast<unsigned char*>(std::malloc(std::max<std::size_t>(size, 1))));
    // A short read returns false and the file is deflated instead.
    if (!data || !readWhole(fd, data.get(), size)) {
        return false;
    }
    out->data = std::move(data);
    out->dataSize = size;
    out->size = record.size;
    out->crc = record.crc;
    out->prepared = true;
    return true;
}

bool DeflatedFiles::deflatePieces(const unsigned char* content,
    std::size_t size,
    unsigned pieces,
    DeflatedFile* out) const
{
    struct Piece
    {
        std::size_t offset = 0;
        std::size_t length = 0;
        std::unique_ptr<unsigned char, FreeDeleter> data;
        std::size_t written = 0;
        uLong crc = 0;
        int error = 0;
    };
    std::vector<Piece> parts(pieces);
    // Ceiling division: 10485760 bytes in 3 pieces gives 3495254 each, offsets 0, 3495254 and
    // 6990508, the last piece 3495252 bytes.
    const std::size_t length = (size + pieces - 1) / pieces;
    for (unsigned i = 0; i < pieces; ++i) {
        parts[i].offset = std::min(size, i * length);
        parts[i].length = std::min(length, size - parts[i].offset);
    }
    const auto deflatePiece = [&](Piece* piece, bool last) {
        z_stream stream {};
        if (deflateInit2(&stream, m_level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
            piece->error = ENOMEM;
            return;
        }
        DeflateEnder ender { &stream };
        // The window the single stream would have at this point, so matches reach back into
        // the piece before, as they would there.
        const std::size_t dictionary = std::min(piece->offset, DICTIONARY);
        if (dictionary > 0
            && deflateSetDictionary(&stream, content + piece->offset - dictionary, static_cast<uInt>(dictionary))
                != Z_OK) {
            piece->error = EIO;
            return;
        }
        // A sync flush ends with an empty stored block: a few bytes beyond the bound.
        const std::size_t capacity = deflateBound(&stream, static_cast<uLong>(piece->length)) + 64;
        piece->data.reset(static_cast<unsigned char*>(std::malloc(capacity)));
        if (!piece->data) {
            piece->error = ENOMEM;
            return;
        }
        // Each piece's CRC starts fresh; they are combined in order afterwards.
        piece->crc = crc32(crc32(0L, Z_NULL, 0), content + piece->offset, static_cast<uInt>(piece->length));
        stream.next_in = const_cast<unsigned char*>(content + piece->offset);
        stream.avail_in = static_cast<uInt>(piece->length);
        stream.next_out = piece->data.get();
        stream.avail_out = static_cast<uInt>(capacity);
        // All but the last end on a byte boundary without the final-block bit, so the pieces
        // follow each other as one stream.
        const int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
        const bool complete
            = last ? status == Z_STREAM_END : status == Z_OK && stream.avail_in == 0 && stream.avail_out > 0;
        if (!complete) {
            piece->error = EIO;
            return;
        }
        piece->written = capacity - stream.avail_out;
    };
    {
        std::vector<std::thread> threads;
        // Pieces after the first run on new threads while the calling thread deflates the first;
        // all are joined before parts is read.
        threads.reserve(pieces - 1);
        for (unsigned i = 1; i < pieces; ++i) {
            threads.emplace_back(deflatePiece, &parts[i], i + 1 == pieces);
        }
        deflatePiece(&parts[0], pieces == 1);
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

    std::size_t written = 0;
    for (const Piece& piece : parts) {
        // The first failing piece in order supplies the error.
        if (piece.error != 0) {
            out->error = piece.error;
            return false;
        }
        written += piece.written;
    }
    std::unique_ptr<unsigned char, FreeDeleter> data(
        static_cast<unsigned char*>(std::malloc(std::max<std::size_t>(written, 1))));
    if (!data) {
        out->error = ENOMEM;
        return false;
    }
    std::size_t at = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (const Piece& piece : parts) {
        std::copy(piece.data.get(), piece.data.get() + piece.written, data.get() + at);
        at += piece.written;
        // crc32_combine with each piece's length yields the CRC-32 of the whole content, as one
        // pass over it would.
        crc = crc32_combine(crc, piece.crc, static_cast<z_off_t>(piece.length));
    }
    out->data = std::move(data);
    out->dataSize = written;
    out->size = size;
    out->crc = static_cast<std::uint32_t>(crc);
    return true;
}

} // namespace zipwrap
