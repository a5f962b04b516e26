#pragma once

// Writes a zip archive's container itself, for entries whose data is ready as it goes into the
// archive (a raw deflate stream with its CRC-32 and sizes, or no data for a folder): each local
// header, the entry's data (from memory, or copied from a file at an offset by the kernel in
// large blocks), the central directory and the end record, with ZIP64 records where a size, an
// offset or the count of entries needs them.
//
// The archive is written under a temporary name beside the target and renamed into place by
// finish(), so a failure leaves nothing behind (the temporary file is removed when the writer
// goes unfinished). Every write is checked; after a failure error() tells the errno.
//
// The headers are those libzip writes for the same entries (made by Unix, version 6.3; version
// 2.0 needed, 4.5 for an entry with ZIP64 fields; the DOS time in local time; the Unix mode in
// the external attributes; general purpose bit 11 for a name in UTF-8 that is not plain ASCII;
// no extra fields but ZIP64's; sizes in the local header, no data descriptor), so a reader of
// either sees the same archive.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zipwrap {

class ArchiveWriter
{
public:
    // From what value on a field is written in a ZIP64 record: what the classic fields cannot
    // hold. Lower values only serve tests, which reach the ZIP64 records with small archives.
    struct Zip64From
    {
        std::uint64_t bytes = 0xFFFFFFFFu; // sizes and offsets
        std::uint64_t entries = 0xFFFFu;
    };

    // The file entry's data, as deflated (method 8) or stored (method 0).
    struct FileData
    {
        std::uint32_t crc = 0;
        std::uint64_t size = 0; // the content's bytes
        std::uint64_t dataSize = 0; // the bytes that go into the archive
        std::uint16_t method = 8;
        std::uint16_t flags = 0; // general purpose bits beside bit 11 (the deflate speed hint)
    };

    ArchiveWriter();
    explicit ArchiveWriter(Zip64From zip64From);
    ~ArchiveWriter(); // removes the temporary file when finish() did not succeed
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // Creates the temporary file beside target (its folder must exist).
    bool open(const std::string& target);

    // The bytes an entry adds to the archive beside its data when it is added next (its local
    // header and central directory record, ZIP64 fields included).
    std::uint64_t entryOverhead(const std::string& name, std::uint64_t size, std::uint64_t dataSize) const;
    // The bytes finish() adds beyond the entries (the end record, with ZIP64's when needed).
    std::uint64_t endBytes() const;

    bool addFolder(const std::string& name, time_t mtime, mode_t mode);
    // The data from memory.
    bool addFile(const std::string& name, time_t mtime, mode_t mode, const FileData& file, const unsigned char* data);
    // The data from file descriptor fd, file.dataSize bytes at offset.
    bool addFileFrom(const std::string& name, time_t mtime, mode_t mode, const FileData& file, int fd, off_t offset);

    // Writes the central directory and the end record, closes the file and renames it into place.
    bool finish();

    // The archive's bytes so far.
    std::uint64_t bytes() const { return m_offset; }
    int error() const { return m_error; }

private:
    struct Central
    {
        std::string name;
        std::uint16_t flags;
        std::uint16_t method;
        std::uint32_t dosTime;
        std::uint32_t crc;
        std::uint64_t size;
        std::uint64_t dataSize;
        std::uint32_t attributes;
        std::uint64_t offset;
    };

    std::uint64_t centralBytes(const std::string& name, std::uint64_t size, std::uint64_t dataSize, std::uint64_t offset) const;
    bool addEntry(const std::string& name, time_t mtime, std::uint32_t attributes, const FileData& file);
    bool append(const unsigned char* data, std::size_t size);
    bool flush();
    bool copyFrom(int fd, off_t offset, std::uint64_t size);
    bool fail(int error);
    void putCentral(const Central& entry, std::vector<unsigned char>* out) const;

    const Zip64From m_zip64From;
    int m_fd = -1;
    std::string m_target;
    std::string m_temporary;
    std::uint64_t m_offset = 0; // the archive's bytes, those still pending included
    std::vector<unsigned char> m_pending; // headers and small data, written out in large blocks
    std::vector<Central> m_entries;
    bool m_finished = false;
    int m_error = 0;
};

// Whether the bytes are UTF-8 with at least one character beyond ASCII, as libzip judges a name
// it marks so.
bool isUtf8BeyondAscii(const std::string& text);

} // namespace zipwrap
