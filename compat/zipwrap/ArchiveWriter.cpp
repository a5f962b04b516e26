/*
 * Writes a zip archive in one pass. open() creates a temporary file; each add call writes a local
 * header through addEntry, followed by the entry's data. finish() builds the central directory and
 * end record from the Central entries recorded on the way, then closes and renames the file.
 * m_offset counts every byte written or still pending, so it always equals the position of the
 * next header, which each Central entry records. Headers and small data gather in m_pending, while
 * large data is written directly after a flush, keeping the bytes on disk in call order. The first
 * failure stays in m_error and makes every later add and finish fail.
 */
#include "ArchiveWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

namespace zipwrap {

namespace {

    constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
    constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
    constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
    constexpr std::uint32_t END64_SIGNATURE = 0x06064b50;
    constexpr std::uint32_t LOCATOR64_SIGNATURE = 0x07064b50;
    constexpr std::uint16_t MADE_BY = (3 << 8) | 63; // Unix, 6.3
    constexpr std::uint16_t NEEDED = 20;
    constexpr std::uint16_t NEEDED_ZIP64 = 45;
    constexpr std::uint16_t ZIP64_FIELD = 0x0001;
    constexpr std::uint16_t UTF8_NAME = 1 << 11;
    // The fixed sizes of the local header, central record and end record, before the name and any
    // extra field.
    constexpr std::uint64_t LOCAL_BYTES = 30;
    constexpr std::uint64_t CENTRAL_BYTES = 46;
    constexpr std::uint64_t END_BYTES = 22;
    constexpr std::uint64_t END64_BYTES = 56 + 20; // the ZIP64 end record and its locator
    // Pending bytes go out once they reach this; data larger than it is written directly.
    constexpr std::size_t BLOCK = 1024 * 1024;

    // Appends the low bytes first (little-endian), as every zip field is stored. For example,
    // LOCAL_SIGNATURE in 4 bytes gives 50 4b 03 04.
    void put(std::vector<unsigned char>* out, std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i) {
            out->push_back(static_cast<unsigned char>(value >> (8 * i)));
        }
    }

    // As libzip stores a time: local time, 2-second steps, nothing before 1980.
    std::uint32_t dosTime(time_t when)
    {
        struct tm parts {};
        // When conversion fails or the year is before 1980, the earliest DOS value is used:
        // tm_year 80, day 1, zero time.
        if (::localtime_r(&when, &parts) == nullptr || parts.tm_year < 80) {
            parts = {};
            parts.tm_year = 80;
            parts.tm_mday = 1;
        }
        // Seconds are halved into bits 0 to 4, minutes go into bits 5 to 10 and hours into bits 11
        // to 15. A tm_sec of 59 is stored as 29 and reads back as 58.
        const std::uint32_t time = static_cast<std::uint32_t>((parts.tm_sec / 2) | (parts.tm_min << 5) | (parts.tm_hour << 11));
        // Day in bits 0 to 4, month (1 to 12) in bits 5 to 8, and years since 1980 from bit 9.
        const std::uint32_t date
            = static_cast<std::uint32_t>(parts.tm_mday | ((parts.tm_mon + 1) << 5) | ((parts.tm_year - 80) << 9));
        // The date goes in the high half, so the little-endian field holds the time first and the
        // date second, as the headers expect.
        return (date << 16) | (time & 0xFFFF);
    }

    // Loops over short writes and retries on EINTR. A write that returns 0 is recorded as ENOSPC,
    // so the caller always gets a nonzero error.
    bool writeAll(int fd, const unsigned char* data, std::size_t size, int* error)
    {
        while (size > 0) {
            const ssize_t written = ::write(fd, data, size);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                *error = written < 0 ? errno : ENOSPC;
                return false;
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    // A name no other call is likely to pick at the same moment (the file is created only where
    // none is, so a name met twice costs another try, nothing more).
    std::string temporarySuffix()
    {
        // Atomic, so writers on different threads get distinct values; it is masked to 20 bits,
        // giving 5 hex digits.
        static std::atomic<unsigned> counter { 0 };
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        char suffix[40];
        std::snprintf(suffix,
            sizeof suffix,
            ".%08lx%05x",
            static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(::getpid()) << 12),
            counter.fetch_add(1) & 0xFFFFF);
        return suffix;
    }

} // namespace

// Walks the text by lead byte. Pure ASCII gives false. A stray continuation byte, a lead from 0xF8
// up, or a sequence cut short or followed by a non-continuation byte also gives false, so such a
// name gets no UTF-8 flag. For example, C3 A9 gives true, and a lone C3 gives false.
bool isUtf8BeyondAscii(const std::string& text)
{
    bool beyond = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t follow = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            follow = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            follow = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            follow = 3;
        } else {
            return false;
        }
        if (i + follow >= text.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= follow; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        beyond = true;
        i += follow + 1;
    }
    return beyond;
}

ArchiveWriter::ArchiveWriter()
    : ArchiveWriter(Zip64From {})
{
}

ArchiveWriter::ArchiveWriter(Zip64From zip64From)
    : m_zip64From(zip64From)
{
}

// finish() sets m_fd to -1 before closing, so the file is never closed twice. Any run that does
// not reach a successful rename, a failed finish included, removes the temporary file.
ArchiveWriter::~ArchiveWriter()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (!m_finished && !m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
    }
}

// Tries up to 100 suffixes. O_EXCL never opens an existing file, and any error other than EEXIST
// stops at once. The target name is kept for the rename in finish().
bool ArchiveWriter::open(const std::string& target)
{
    m_target = target;
    // Created as any new file (the umask applies), never over one that exists.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = target + temporarySuffix();
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_temporary = name;
            // Room for a full block plus a header that pushes the pending bytes past it.
            m_pending.reserve(BLOCK + 4096);
            return true;
        }
        if (errno != EEXIST) {
            return fail(errno);
        }
    }
    return fail(EEXIST);
}

// Must match putCentral byte for byte: 8 bytes for each value that reaches the threshold, plus a
// 4-byte extra header when there is any. A 3-byte name gives 49 bytes, or 61 when only the offset
// is large.
std::uint64_t ArchiveWriter::centralBytes(const std::string& name,
    std::uint64_t size,
    std::uint64_t dataSize,
    std::uint64_t offset) const
{
    const std::uint64_t fields = (size >= m_zip64From.bytes ? 8 : 0) + (dataSize >= m_zip64From.bytes ? 8 : 0)
        + (offset >= m_zip64From.bytes ? 8 : 0);
    return CENTRAL_BYTES + name.size() + (fields > 0 ? 4 + fields : 0);
}

// Uses the current m_offset as the entry's offset, so the result holds only for the very next add.
// The local header carries both sizes when either is large. For example, a 3-byte name with both
// sizes large costs 53 + 69 = 122 bytes.
std::uint64_t ArchiveWriter::entryOverhead(const std::string& name, std::uint64_t size, std::uint64_t dataSize) const
{
    const bool localZip64 = size >= m_zip64From.bytes || dataSize >= m_zip64From.bytes;
    return LOCAL_BYTES + name.size() + (localZip64 ? 4 + 16 : 0) + centralBytes(name, size, dataSize, m_offset);
}

// Applies the same three tests as finish(), with the current m_offset standing for the central
// directory's offset. The result is 22 bytes, or 98 with the ZIP64 end record and its locator; the
// central records themselves are counted by entryOverhead.
std::uint64_t ArchiveWriter::endBytes() const
{
    std::uint64_t central = 0;
    for (const Central& entry : m_entries) {
        central += centralBytes(entry.name, entry.size, entry.dataSize, entry.offset);
    }
    const bool zip64 = m_entries.size() >= m_zip64From.entries || m_offset >= m_zip64From.bytes
        || central >= m_zip64From.bytes;
    return END_BYTES + (zip64 ? END64_BYTES : 0);
}

// A folder is stored with method 0, no data, and a zero CRC and sizes.
bool ArchiveWriter::addFolder(const std::string& name, time_t mtime, mode_t mode)
{
    FileData none;
    none.method = 0;
    // The Unix mode goes into the high 16 bits of the external attributes.
    return addEntry(name, mtime, static_cast<std::uint32_t>(mode) << 16, none);
}

bool ArchiveWriter::addFile(
    const std::string& name, time_t mtime, mode_t mode, const FileData& file, const unsigned char* data)
{
    if (!addEntry(name, mtime, static_cast<std::uint32_t>(mode) << 16, file)) {
        return false;
    }
    // Small data joins the pending bytes. Otherwise the pending bytes, this header among them, are
    // flushed first, so that the data follows its header on disk.
    if (file.dataSize < BLOCK) {
        return append(data, static_cast<std::size_t>(file.dataSize));
    }
    if (!flush() || !writeAll(m_fd, data, static_cast<std::size_t>(file.dataSize), &m_error)) {
        return fail(m_error);
    }
    // The direct write bypasses append, so the offset has to be advanced here.
    m_offset += file.dataSize;
    return true;
}

bool ArchiveWriter::addFileFrom(
    const std::string& name, time_t mtime, mode_t mode, const FileData& file, int fd, off_t offset)
{
    // copy_file_range writes at m_fd's file position, so the buffered header must reach the file
    // before the copy. A failed step skips the ones after it.
    return addEntry(name, mtime, static_cast<std::uint32_t>(mode) << 16, file) && flush()
        && copyFrom(fd, offset, file.dataSize);
}

bool ArchiveWriter::addEntry(const std::string& name, time_t mtime, std::uint32_t attributes, const FileData& file)
{
    // The name must fit the 2-byte length field. An earlier failure keeps its errno, and a writer
    // that was never opened fails with EINVAL.
    if (m_fd < 0 || m_error != 0 || name.size() > 0xFFFF) {
        return fail(m_error != 0 ? m_error : EINVAL);
    }
    // The entry's offset is m_offset before its header is appended, which is where that header
    // starts.
    Central entry { name,
        static_cast<std::uint16_t>(file.flags | (isUtf8BeyondAscii(name) ? UTF8_NAME : 0)),
        file.method,
        dosTime(mtime),
        file.crc,
        file.size,
        file.dataSize,
        attributes,
        m_offset };
    // Only the sizes decide ZIP64 here, because a local header has no offset field.
    const bool zip64 = file.size >= m_zip64From.bytes || file.dataSize >= m_zip64From.bytes;
    std::vector<unsigned char> head;
    head.reserve(LOCAL_BYTES + name.size() + 20);
    put(&head, LOCAL_SIGNATURE, 4);
    put(&head, zip64 ? NEEDED_ZIP64 : NEEDED, 2);
    put(&head, entry.flags, 2);
    put(&head, entry.method, 2);
    put(&head, entry.dosTime, 4);
    put(&head, entry.crc, 4);
    // A local header with ZIP64 fields holds both sizes there.
    put(&head, zip64 ? 0xFFFFFFFFu : entry.dataSize, 4);
    put(&head, zip64 ? 0xFFFFFFFFu : entry.size, 4);
    put(&head, name.size(), 2);
    put(&head, zip64 ? 20 : 0, 2);
    head.insert(head.end(), name.begin(), name.end());
    if (zip64) {
        put(&head, ZIP64_FIELD, 2);
        put(&head, 16, 2);
        put(&head, entry.size, 8);
        put(&head, entry.dataSize, 8);
    }
    // The entry is recorded even if the append then fails; m_error stops finish() in that case.
    m_entries.push_back(std::move(entry));
    return append(head.data(), head.size());
}

void ArchiveWriter::putCentral(const Central& entry, std::vector<unsigned char>* out) const
{
    const bool bigSize = entry.size >= m_zip64From.bytes;
    const bool bigData = entry.dataSize >= m_zip64From.bytes;
    const bool farOffset = entry.offset >= m_zip64From.bytes;
    // 8 bytes for each value that reaches the threshold; each such classic field below holds
    // 0xFFFFFFFF.
    const std::uint16_t fields = static_cast<std::uint16_t>(8 * (int(bigSize) + int(bigData) + int(farOffset)));
    const bool zip64 = fields > 0;
    put(out, CENTRAL_SIGNATURE, 4);
    put(out, MADE_BY, 2);
    put(out, zip64 ? NEEDED_ZIP64 : NEEDED, 2);
    put(out, entry.flags, 2);
    put(out, entry.method, 2);
    put(out, entry.dosTime, 4);
    put(out, entry.crc, 4);
    put(out, bigData ? 0xFFFFFFFFu : entry.dataSize, 4);
    put(out, bigSize ? 0xFFFFFFFFu : entry.size, 4);
    put(out, entry.name.size(), 2);
    // The extra length is 4 + fields, the same count centralBytes uses.
    put(out, zip64 ? 4 + fields : 0, 2);
    put(out, 0, 2); // comment
    put(out, 0, 2); // disk
    put(out, 0, 2); // internal attributes
    put(out, entry.attributes, 4);
    put(out, farOffset ? 0xFFFFFFFFu : entry.offset, 4);
    out->insert(out->end(), entry.name.begin(), entry.name.end());
    if (zip64) {
        // The fields in their fixed order, each only when its classic field says so.
        put(out, ZIP64_FIELD, 2);
        put(out, fields, 2);
        if (bigSize) {
            put(out, entry.size, 8);
        }
        if (bigData) {
            put(out, entry.dataSize, 8);
        }
        if (farOffset) {
            put(out, entry.offset, 8);
        }
    }
}

bool ArchiveWriter::finish()
{
    if (m_fd < 0 || m_error != 0) {
        return fail(m_error != 0 ? m_error : EINVAL);
    }
    // m_offset includes the pending bytes, so it is the central directory's true position.
    const std::uint64_t centralOffset = m_offset;
    std::vector<unsigned char> central;
    for (const Central& entry : m_entries) {
        putCentral(entry, &central);
    }
    const std::uint64_t centralBytes = central.size();
    const std::uint64_t count = m_entries.size();
    const bool manyEntries = count >= m_zip64From.entries;
    const bool farCentral = centralOffset >= m_zip64From.bytes;
    const bool bigCentral = centralBytes >= m_zip64From.bytes;
    // The end records are appended to the same buffer, so the central directory and everything
    // after it go out in one append.
    std::vector<unsigned char>& end = central;
    // The same three tests as endBytes. With Zip64From entries set to 3, an archive of 3 entries
    // gets the ZIP64 records, and both classic counts become 0xFFFF.
    if (manyEntries || farCentral || bigCentral) {
        const std::uint64_t end64Offset = centralOffset + centralBytes;
        put(&end, END64_SIGNATURE, 4);
        // 44 is the record's 56 bytes minus its signature and this 8-byte field.
        put(&end, 44, 8); // the record's bytes after this field
        put(&end, MADE_BY, 2);
        put(&end, NEEDED_ZIP64, 2);
        put(&end, 0, 4); // this disk
        put(&end, 0, 4); // the central directory's disk
        put(&end, count, 8);
        put(&end, count, 8);
        put(&end, centralBytes, 8);
        put(&end, centralOffset, 8);
        put(&end, LOCATOR64_SIGNATURE, 4);
        put(&end, 0, 4); // the ZIP64 end record's disk
        // The ZIP64 end record starts right after the central directory.
        put(&end, end64Offset, 8);
        put(&end, 1, 4); // disks
    }
    put(&end, END_SIGNATURE, 4);
    put(&end, 0, 2);
    put(&end, 0, 2);
    put(&end, manyEntries ? 0xFFFF : count, 2);
    put(&end, manyEntries ? 0xFFFF : count, 2);
    put(&end, bigCentral ? 0xFFFFFFFFu : centralBytes, 4);
    put(&end, farCentral ? 0xFFFFFFFFu : centralOffset, 4);
    put(&end, 0, 2); // comment
    if (!append(end.data(), end.size()) || !flush()) {
        return false;
    }
    // m_fd is cleared before the close, so a failing close is not retried by the destructor, which
    // still removes the temporary file.
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        return fail(errno);
    }
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        return fail(errno);
    }
    m_finished = true;
    return true;
}

// m_offset counts the bytes as soon as they are pending. For example, a 30-byte header added to 1
// MiB minus 10 pending bytes reaches BLOCK and triggers a flush.
bool ArchiveWriter::append(const unsigned char* data, std::size_t size)
{
    m_pending.insert(m_pending.end(), data, data + size);
    m_offset += size;
    return m_pending.size() < BLOCK || flush();
}

// After a failure it writes nothing and keeps returning false. On success the pending buffer is
// empty; an empty buffer writes nothing and succeeds.
bool ArchiveWriter::flush()
{
    if (m_error != 0) {
        return false;
    }
    if (!writeAll(m_fd, m_pending.data(), m_pending.size(), &m_error)) {
        return fail(m_error);
    }
    m_pending.clear();
    return true;
}

// copy_file_range advances `from` in the source, while the output uses m_fd's own position. Each
// call asks for at most 1 GiB.
bool ArchiveWriter::copyFrom(int fd, off_t offset, std::uint64_t size)
{
    // The kernel copies from file to file without the bytes passing through here; where it
    // cannot (another kind of file system, an older kernel), they are read and written in blocks.
    loff_t from = offset;
    std::uint64_t left = size;
    bool inKernel = true;
    while (left > 0 && inKernel) {
        const ssize_t copied
            = ::copy_file_range(fd, &from, m_fd, nullptr, static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 30)), 0);
        if (copied < 0 && errno == EINTR) {
            continue;
        }
        // The fallback is taken only when the very first call fails with one of these errors. A
        // failure after some bytes were copied ends the copy with that errno.
        if (copied < 0 && left == size
            && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
            inKernel = false;
            break;
        }
        if (copied < 0) {
            return fail(errno);
        }
        // Zero bytes copied means the source ended early.
        if (copied == 0) {
            return fail(EIO); // the data's file is shorter than its record said
        }
        left -= static_cast<std::uint64_t>(copied);
        m_offset += static_cast<std::uint64_t>(copied);
    }
    // In the fallback `from` still equals offset, because no bytes were copied. The blocks are
    // written straight to the file, since the pending bytes were flushed before the copy.
    if (left > 0) {
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[BLOCK]);
        while (left > 0) {
            const ssize_t got = ::pread(fd, buffer.get(), static_cast<std::size_t>(std::min<std::uint64_t>(left, BLOCK)), from);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return fail(got < 0 ? errno : EIO);
            }
            if (!writeAll(m_fd, buffer.get(), static_cast<std::size_t>(got), &m_error)) {
                return fail(m_error);
            }
            from += got;
            left -= static_cast<std::uint64_t>(got);
            m_offset += static_cast<std::uint64_t>(got);
        }
    }
    return true;
}

// Always returns false, so callers can return its result. An errno of 0 becomes EIO, so m_error is
// nonzero and blocks every later add and finish.
bool ArchiveWriter::fail(int error)
{
    m_error = error != 0 ? error : EIO;
    return false;
}

} // namespace zipwrap
