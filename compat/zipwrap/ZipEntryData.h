#pragma once

// An archive entry's data prepared ahead of the archive: a file's content as the raw deflate
// stream a zip entry of method 8 holds, with what the entry's headers need (the content's CRC-32
// and sizes), so an archive can be assembled from it without deflating the file again.
//
// One such file of entry data stands for one file of the folder being packed. It is a record of
// RECORD_BYTES, then the stream:
//   0  8 bytes  MAGIC
//   8  4 bytes  CRC-32 of the content
//  12  4 bytes  0
//  16  8 bytes  the content's bytes
//  24  8 bytes  the stream's bytes (the file holds exactly these after the record)
//  32  8 bytes  the content file's modification time when it was deflated, in ns since 1970
//  40  8 bytes  the content file's inode number
// every number little-endian. The time and inode tie the data to the one file it was made of: a
// file written again or replaced since no longer matches, and is deflated as any other.
//
// Header-only and free of any library, so the writer (the virtual printer's backend) and the
// reader (the zip library) share it.

#include <cstdint>
#include <cstring>

namespace zipentrydata {

inline constexpr char MAGIC[8] = { 'T', 'V', 'Z', 'E', 'N', 'T', 'R', '1' };
inline constexpr std::size_t RECORD_BYTES = 48;

struct Record
{
    std::uint32_t crc = 0;
    std::uint64_t size = 0; // of the content
    std::uint64_t deflatedSize = 0; // of the stream after the record
    std::int64_t mtimeNs = 0;
    std::uint64_t inode = 0;
};

namespace detail {
    inline void put(unsigned char* at, std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i) {
            at[i] = static_cast<unsigned char>(value >> (8 * i));
        }
    }
    inline std::uint64_t get(const unsigned char* at, int bytes)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= std::uint64_t(at[i]) << (8 * i);
        }
        return value;
    }
} // namespace detail

inline void encode(const Record& record, unsigned char out[RECORD_BYTES])
{
    std::memcpy(out, MAGIC, sizeof MAGIC);
    detail::put(out + 8, record.crc, 4);
    detail::put(out + 12, 0, 4);
    detail::put(out + 16, record.size, 8);
    detail::put(out + 24, record.deflatedSize, 8);
    detail::put(out + 32, static_cast<std::uint64_t>(record.mtimeNs), 8);
    detail::put(out + 40, record.inode, 8);
}

// False for bytes that are no record of this form.
inline bool decode(const unsigned char in[RECORD_BYTES], Record* record)
{
    if (std::memcmp(in, MAGIC, sizeof MAGIC) != 0 || detail::get(in + 12, 4) != 0) {
        return false;
    }
    record->crc = static_cast<std::uint32_t>(detail::get(in + 8, 4));
    record->size = detail::get(in + 16, 8);
    record->deflatedSize = detail::get(in + 24, 8);
    record->mtimeNs = static_cast<std::int64_t>(detail::get(in + 32, 8));
    record->inode = detail::get(in + 40, 8);
    return true;
}

} // namespace zipentrydata
