#pragma once

// Deflates a list of files on worker threads ahead of the archive writer, which takes them
// in list order. Each file becomes one raw deflate stream (no zlib or gzip header), exactly
// what a zip entry of method 8 holds, with the CRC-32 and size of its content, so libzip can
// copy the stream into the archive as it stands.
//
// A large file that would otherwise keep idle cores waiting (a job of a few pages) is cut into
// pieces deflated side by side, each primed with the 32 KiB before it and ended on a byte
// boundary, so the pieces join into one valid stream; a file gets pieces in proportion to
// its share of all the bytes, so when there are at least as many files as threads each file
// is one piece and the stream is exactly the one a single thread writes.
//
// A file with entry data prepared ahead (ZipEntryData.h) that still matches the file takes that
// data as its stream, read and not deflated; one whose data does not match is deflated.
//
// At most `window` deflated files wait in memory beyond the last one released, so the
// memory stays bounded however many pages a job has; a file asked for beyond that window is
// deflated anyway (the window only holds workers back, it never blocks the writer).

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zipwrap {

// The record of a file's prepared entry data (ZipEntryData.h).
struct EntryRecord
{
    std::uint32_t crc = 0;
    std::uint64_t size = 0; // of the content
    std::uint64_t deflatedSize = 0; // of the stream
    std::int64_t mtimeNs = 0;
    std::uint64_t inode = 0;
};

struct FreeDeleter
{
    void operator()(unsigned char* bytes) const { std::free(bytes); }
};

struct DeflatedFile
{
    bool done = false;
    bool ok = false; // false: the file could not be opened or read whole
    int error = 0; // errno of the failure
    std::unique_ptr<unsigned char, FreeDeleter> data; // the raw deflate stream; null once released
    std::size_t dataSize = 0;
    std::uint64_t size = 0; // bytes of the file's content
    std::uint32_t crc = 0; // CRC-32 of the content
    time_t mtime = 0;
    bool prepared = false; // the stream came from the file's entry data, not deflated here
};

class DeflatedFiles
{
public:
    // level: zlib's 1..9, or -1 for its default. threads: 0 picks one per core (at most 8).
    // entryData: for each path, its prepared entry data's file, or empty (the vector may be empty).
    DeflatedFiles(std::vector<std::string> paths,
        int level,
        unsigned threads = 0,
        std::size_t window = 0,
        std::vector<std::string> entryData = {});
    ~DeflatedFiles(); // stops the workers (a file being deflated is finished) and joins them
    DeflatedFiles(const DeflatedFiles&) = delete;
    DeflatedFiles& operator=(const DeflatedFiles&) = delete;

    // Waits until file index is deflated. The result stays valid until the object goes.
    const DeflatedFile& wait(std::size_t index);
    // The writer has copied file index: its stream is freed and a worker may go on.
    void release(std::size_t index);

    // The most deflated streams held in memory at one time (for tests of the bound).
    std::size_t peakHeld() const;

    // The file's entry data (ZipEntryData.h) opened at its stream, with its record, when it is
    // still the data of the file as it is now; -1 otherwise. The caller closes the descriptor.
    static int openMatchingEntryData(const std::string& file, const std::string& entryData, EntryRecord* record);

private:
    void work();
    void deflateFile(std::size_t index, DeflatedFile* out) const;
    // The file's prepared entry data into out; false when there is none that matches the file.
    bool takePrepared(std::size_t index, DeflatedFile* out) const;
    // The whole content deflated in pieces on threads of their own; false with out->error set.
    bool deflatePieces(const unsigned char* content, std::size_t size, unsigned pieces, DeflatedFile* out) const;
    static unsigned threadCount(unsigned asked, std::size_t files);

    const std::vector<std::string> m_paths;
    const int m_level;
    const std::vector<std::string> m_entryData;
    std::vector<unsigned> m_pieces; // pieces each file is deflated in
    std::size_t m_window;
    std::vector<DeflatedFile> m_files;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_next = 0; // the next file a worker takes
    std::size_t m_released = 0; // files the writer released
    std::size_t m_asked = 0; // one past the highest file the writer waited for
    std::size_t m_held = 0;
    std::size_t m_peakHeld = 0;
    bool m_stop = false;
    std::vector<std::thread> m_workers;
};

} // namespace zipwrap
