// ZipReader: an archive's files read into memory where they are, without unpacking them to disk.
// The archive is checked at the opening as ZipExtract checks it, and its entries kept in a
// table sorted by name. A zip_t must not be shared between threads, so each read borrows a
// handle on the archive from a small pool, opening one more when every handle is busy; a handle
// other than the one the table was made from is checked to hold the planned entry first.

#include "ZLibWrapLib.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <libdeflate.h>
#include <zip.h>

#include "zipwrap-private.h"

namespace zipwrap {

// The reader's records, named outside an anonymous namespace because ZipReader, which is
// declared in the public header, holds them.
constexpr unsigned long long NO_FILE = ~0ULL;

struct ReaderEntry
{
    std::string name; // as ZipExtract would place it; a folder's ends with "/"
    unsigned long long file; // its index in ZipReader::files, NO_FILE for a folder
};

struct ArchiveHandle
{
    zip_t* archive;
    bool planned; // the handle the plan was made from
};

} // namespace zipwrap

namespace {

using zipwrap::ArchiveHandle;
using zipwrap::NO_FILE;
using zipwrap::ReaderEntry;

// Reads count bytes of the entry's data (packed as stored with ZIP_FL_COMPRESSED, else unpacked)
// into buffer and, with toTheEnd, that the data ends there, which is also where libzip checks the
// CRC of unpacked data. 0 when read, else why not as an errno value.
int readData(zip_t* archive, zip_uint64_t index, zip_flags_t flags, char* buffer, zip_uint64_t count, bool toTheEnd)
{
    zip_file_t* data = zip_fopen_index(archive, index, flags);
    if (data == nullptr) {
        const bool noMemory = zip_error_code_zip(zip_get_error(archive)) == ZIP_ER_MEMORY;
        zip_error_clear(archive);
        return noMemory ? ENOMEM : EINVAL;
    }
    zip_uint64_t done = 0;
    bool ok = true;
    while (ok && done < count) {
        const zip_int64_t got = zip_fread(data, buffer + done, count - done);
        ok = got > 0;
        done += ok ? static_cast<zip_uint64_t>(got) : 0;
    }
    if (ok && toTheEnd) {
        char beyond = 0;
        ok = zip_fread(data, &beyond, 1) == 0;
    }
    return zip_fclose(data) == 0 && ok ? 0 : EINVAL;
}

// Stored data read as it stands, or deflated data read whole and inflated in one call by
// libdeflate, its CRC taken by libdeflate too: about half the time of libzip's stream through
// zlib, which reads a page in pieces. Data longer than its declared size fails the inflation,
// shorter data its count. 0 when read; NOT_TAKEN when the entry is not one for this way (another
// method, no CRC, or packed data far larger than its content could need), else why not as an
// errno value.
constexpr int NOT_TAKEN = -1;

// A thread's room for the packed data of the file it reads, kept for its next file (a reader
// reads page after page on the same few threads) and mapped from the system rather than taken
// from the heap: what a thread's heap frees stays with that heap, so every thread that ever read
// a page would keep a page's worth.
class PackedRoom
{
public:
    ~PackedRoom() { release(); }

    char* reserve(zip_uint64_t size)
    {
        if (size > m_capacity) {
            release();
            const zip_uint64_t page = static_cast<zip_uint64_t>(::sysconf(_SC_PAGESIZE));
            const zip_uint64_t capacity = (size + page - 1) / page * page;
            void* mapped = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped == MAP_FAILED) {
                return nullptr;
            }
            m_data = static_cast<char*>(mapped);
            m_capacity = capacity;
        }
        return m_data;
    }

private:
    void release()
    {
        if (m_data != nullptr) {
            ::munmap(m_data, m_capacity);
        }
        m_data = nullptr;
        m_capacity = 0;
    }

    char* m_data = nullptr;
    zip_uint64_t m_capacity = 0;
};

int readWholeAtOnce(zip_t* archive, const zipwrap::FileEntry& entry, char* buffer)
{
    zip_stat_t info;
    zip_stat_init(&info);
    constexpr zip_uint64_t needed = ZIP_STAT_COMP_METHOD | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
    if (zip_stat_index(archive, entry.index, 0, &info) != 0 || (info.valid & needed) != needed
        || info.crc != entry.crc) {
        return NOT_TAKEN;
    }
    const bool stored = info.comp_method == ZIP_CM_STORE;
    // A deflate stream of the content never needs much more than the content itself; one that
    // does is padded with empty blocks, and goes libzip's way rather than into memory.
    const zip_uint64_t mostPacked = entry.size + entry.size / 8 + 64 * 1024;
    if ((!stored && (info.comp_method != ZIP_CM_DEFLATE || info.comp_size == 0)) || info.comp_size > mostPacked
        || (stored && info.comp_size != entry.size)) {
        return NOT_TAKEN;
    }
    thread_local PackedRoom packed;
    char* into = buffer;
    if (!stored) {
        into = packed.reserve(info.comp_size);
        if (into == nullptr) {
            return ENOMEM;
        }
    }
    const int read = readData(archive, entry.index, ZIP_FL_COMPRESSED, into, info.comp_size, true);
    if (read != 0) {
        return read;
    }
    if (!stored) {
        std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
            libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
        if (!inflater) {
            return ENOMEM;
        }
        size_t produced = 0;
        // libdeflate wants a whole stream, its last block marked; zlib, and so the unpacking,
        // also takes one that simply ends after its last byte. Anything libdeflate refuses goes
        // libzip's way, which decides as the unpacking would.
        if (libdeflate_deflate_decompress(inflater.get(), into, info.comp_size, buffer, entry.size, &produced)
                != LIBDEFLATE_SUCCESS
            || produced != entry.size) {
            return NOT_TAKEN;
        }
    }
    return libdeflate_crc32(0, buffer, entry.size) == entry.crc ? 0 : EINVAL;
}

// Reads the first wanted bytes of the entry into buffer. When that is the whole entry, the end
// of its data is read too, which is where libzip checks the CRC: the data must end exactly
// there and match it (or the whole of it is read at once and checked the same, readWholeAtOnce).
// A partial read is not checked beyond its bytes arriving. 0 when read, else why not as an
// errno value.
int readEntry(zip_t* archive, const zipwrap::FileEntry& entry, char* buffer, zip_uint64_t wanted)
{
    if (wanted == entry.size) {
        const int atOnce = readWholeAtOnce(archive, entry, buffer);
        if (atOnce != NOT_TAKEN) {
            return atOnce;
        }
    }
    return readData(archive, entry.index, 0, buffer, wanted, wanted == entry.size);
}

} // namespace

struct ZipReader
{
    std::string path;
    std::vector<zipwrap::FileEntry> files;
    std::vector<ReaderEntry> entries; // sorted by name

    std::mutex lock;
    std::vector<ArchiveHandle> idle; // under lock

    ~ZipReader()
    {
        for (const ArchiveHandle& handle : idle) {
            zip_discard(handle.archive);
        }
    }

    const ReaderEntry* entryAt(unsigned long long index) const
    {
        return index < entries.size() ? &entries[index] : nullptr;
    }

    // A handle no other thread uses: an idle one, or a new one on the archive. False, with
    // errno set, when none could be opened.
    bool takeHandle(ArchiveHandle* handle)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!idle.empty()) {
                *handle = idle.back();
                idle.pop_back();
                return true;
            }
        }
        int error = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
        if (archive == nullptr) {
            errno = error == ZIP_ER_MEMORY ? ENOMEM : EINVAL;
            return false;
        }
        *handle = { archive, false };
        return true;
    }

    void giveBack(const ArchiveHandle& handle)
    {
        std::lock_guard<std::mutex> guard(lock);
        try {
            idle.push_back(handle);
        } catch (const std::bad_alloc&) {
            zip_discard(handle.archive);
        }
    }
};

namespace {

// 0 with the reader made, else why not as an errno value.
int openReader(const char16_t* archiveFile, const zipwrap::Limits& limits, std::unique_ptr<ZipReader>* made)
{
    auto reader = std::make_unique<ZipReader>();
    if (!zipwrap::widePathToUtf8(archiveFile, &reader->path)) {
        return EINVAL;
    }
    int error = 0;
    zip_t* archive = zip_open(reader->path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        return error == ZIP_ER_MEMORY ? ENOMEM : EINVAL;
    }
    reader->idle.push_back({ archive, true }); // closed with the reader from here on

    zipwrap::Plan plan;
    bool overLimits = false;
    if (!zipwrap::planEntries(archive, limits, &plan, &overLimits)) {
        return overLimits ? EFBIG : EINVAL;
    }
    reader->files = std::move(plan.files);
    reader->entries.reserve(reader->files.size() + plan.folders.size());
    for (std::size_t i = 0; i < reader->files.size(); ++i) {
        reader->entries.push_back({ reader->files[i].name, i });
    }
    for (const std::string& folder : plan.folders) {
        reader->entries.push_back({ folder + "/", NO_FILE });
    }
    std::sort(reader->entries.begin(), reader->entries.end(), [](const ReaderEntry& a, const ReaderEntry& b) {
        return a.name < b.name;
    });
    *made = std::move(reader);
    return 0;
}

} // namespace

extern "C" ZLIBWRAP_EXPORT ZipReader* ZipReaderOpen(const char16_t* archiveFile,
    unsigned long long maxEntries,
    unsigned long long maxFileBytes,
    unsigned long long maxTotalBytes)
{
    std::unique_ptr<ZipReader> reader;
    int failure = ENOMEM;
    try {
        failure = openReader(archiveFile, { maxEntries, maxFileBytes, maxTotalBytes }, &reader);
    } catch (const std::bad_alloc&) {
    }
    if (failure != 0) {
        errno = failure;
        return nullptr;
    }
    return reader.release();
}

extern "C" ZLIBWRAP_EXPORT unsigned long long ZipReaderCount(const ZipReader* reader)
{
    return reader != nullptr ? reader->entries.size() : 0;
}

extern "C" ZLIBWRAP_EXPORT const char* ZipReaderName(const ZipReader* reader, unsigned long long index)
{
    const ReaderEntry* entry = reader != nullptr ? reader->entryAt(index) : nullptr;
    return entry != nullptr ? entry->name.c_str() : nullptr;
}

extern "C" ZLIBWRAP_EXPORT long long ZipReaderFind(const ZipReader* reader, const char* name)
{
    if (reader == nullptr || name == nullptr) {
        return -1;
    }
    const auto found = std::lower_bound(
        reader->entries.begin(), reader->entries.end(), name, [](const ReaderEntry& entry, const char* wanted) {
            return entry.name.compare(wanted) < 0;
        });
    if (found == reader->entries.end() || found->name.compare(name) != 0) {
        return -1;
    }
    return found - reader->entries.begin();
}

extern "C" ZLIBWRAP_EXPORT unsigned long long ZipReaderSize(const ZipReader* reader, unsigned long long index)
{
    const ReaderEntry* entry = reader != nullptr ? reader->entryAt(index) : nullptr;
    return entry != nullptr && entry->file != NO_FILE ? reader->files[entry->file].size : 0;
}

extern "C" ZLIBWRAP_EXPORT long long
ZipReaderRead(ZipReader* reader, unsigned long long index, void* buffer, unsigned long long capacity)
{
    const ReaderEntry* entry = reader != nullptr ? reader->entryAt(index) : nullptr;
    if (entry == nullptr || entry->file == NO_FILE) {
        errno = EINVAL;
        return -1;
    }
    const zipwrap::FileEntry& file = reader->files[entry->file];
    const zip_uint64_t wanted = std::min<zip_uint64_t>(capacity, file.size);
    if (wanted > static_cast<zip_uint64_t>(INT64_MAX) || (buffer == nullptr && wanted != 0)) {
        errno = EINVAL;
        return -1;
    }
    if (wanted == 0 && wanted < file.size) {
        return 0; // no byte asked for, so nothing to check
    }

    ArchiveHandle handle {};
    if (!reader->takeHandle(&handle)) {
        return -1;
    }
    int failure = EINVAL;
    if (handle.planned || zipwrap::holdsPlannedEntry(handle.archive, file)) {
        failure = readEntry(handle.archive, file, static_cast<char*>(buffer), wanted);
    }
    reader->giveBack(handle);
    if (failure != 0) {
        errno = failure;
        return -1;
    }
    return static_cast<long long>(wanted);
}

extern "C" ZLIBWRAP_EXPORT void ZipReaderClose(ZipReader* reader)
{
    delete reader;
}
