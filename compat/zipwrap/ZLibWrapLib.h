#pragma once

// ZLibWrapLib - packs a folder into one zip archive and unpacks such an archive again, or reads
// its files into memory where they are.
//
// The main program loads this library by name from its install folder and looks each
// function up by name at the moment of the call, so the program keeps working (and reports
// a failure) when the library or one of its functions is missing.
//
// Texts: every path is UTF-16 ("wide" text, one char16_t per unit, surrogate pairs for
// characters beyond the BMP), terminated by a 0 unit. "\" and "/" are both accepted as
// separators; file and folder names reach the file system as UTF-8.
//
// Results: the packing and unpacking functions return 0 on failure, a non-zero value on
// success; the reader's functions say what they return.
//
// The functions are reentrant: apart from a reader, which holds its archive until it is
// closed, they keep no state between calls, and they may run at the same time on different
// threads.

#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(ZLIBWRAP_BUILDING)
#define ZLIBWRAP_EXPORT __attribute__((visibility("default")))
#else
#define ZLIBWRAP_EXPORT
#endif

// Limits that ZipExtract enforces before it writes anything.
#define ZLIBWRAP_MAX_ENTRIES 100000 // entries in one archive
#define ZLIBWRAP_MAX_TOTAL_SIZE (1024ULL * 1024ULL * 1024ULL) // bytes of all files, unpacked (1 GiB)
#define ZLIBWRAP_SPARE_BYTES (64ULL * 1024ULL * 1024ULL) // free space an unpacking leaves (64 MiB)

#ifdef __cplusplus
extern "C" {
#endif

// 'ZipCompress()' - Pack a folder into a new zip archive.
//
// sourceFolder: the folder to pack; it must exist. The archive holds the folder itself,
//   under its own name, as its one top-level entry: packing "/tmp/job/abc" gives the
//   entries "abc/", "abc/img/", "abc/img/1.bmp" and so on. Sub-folders (empty ones too)
//   and regular files (empty ones too) are packed; symbolic links and special files are
//   left out, so nothing outside the folder is read.
// archiveFile: the archive to write; an existing file of that name is replaced. Its
//   folder must exist. The archive is written under a temporary name and renamed into
//   place, so a failed call leaves no partial archive behind. When the archive lies inside
//   the source folder, it is not packed into itself.
// level: deflate level of the file entries: 1 (fastest) to 9 (smallest); 0 stores them
//   uncompressed; any other value uses the default level. The program passes 1. Files are
//   deflated on up to 8 threads at once (one per core) and written in order; the archive is
//   the same as deflating them one after another.
//
// Returns 1 on success, 0 on failure: a null or malformed path (an unpaired surrogate),
// a source that is not a folder or cannot be read completely, an archive that cannot be
// written.
ZLIBWRAP_EXPORT int ZipCompress(const char16_t* sourceFolder, const char16_t* archiveFile, int level);

// 'ZipCompressWithin()' - Pack a folder into a new zip archive of at most so many bytes.
//
// As ZipCompress, for a level from 1 to 9 or the default (-1); level 0 fails. The entries are
// written in order, and the writing stops, with nothing left behind, as soon as the archive's
// bytes pass maxArchiveBytes (the entries' data, local headers and central directory records,
// folders' included, and the end record), so an archive too large for its destination costs
// only the part up to the limit; an archive left behind is never larger than maxArchiveBytes.
// packedBytes and packedFiles (either may be null) receive the archive's bytes counted and the
// file entries among them when the call ended; after a stop at the limit packedBytes is larger
// than maxArchiveBytes, after any other failure it is not.
//
// Returns 1 on success, 0 on failure.
ZLIBWRAP_EXPORT int ZipCompressWithin(const char16_t* sourceFolder,
    const char16_t* archiveFile,
    int level,
    unsigned long long maxArchiveBytes,
    unsigned long long* packedBytes,
    unsigned long long* packedFiles);

// 'ZipCompressAssembled()' - Pack a folder as ZipCompressWithin does, taking each file's
// entry data where it was prepared ahead rather than deflating the file.
//
// entryDataFolder: for a file at <sourceFolder>/<path>, its entry data, when there is any, is
// the file <entryDataFolder>/<path>, in the form ZipEntryData.h describes: the raw deflate
// stream with the file's CRC-32 and sizes, tied to the file's modification time and inode. Such
// data goes into the archive as the entry's data as it stands; a file without entry data, or
// whose data no longer matches it (written again since, replaced), is deflated at the level
// given. The folder is left out of the archive when it lies inside sourceFolder. The archive
// holds the same entries, under the same names and with method deflate, either way.
// preparedFiles (may be null) receives how many file entries were taken from their entry data.
//
// Returns 1 on success, 0 on failure (level 0 or a null entryDataFolder fail).
ZLIBWRAP_EXPORT int ZipCompressAssembled(const char16_t* sourceFolder,
    const char16_t* archiveFile,
    int level,
    unsigned long long maxArchiveBytes,
    const char16_t* entryDataFolder,
    unsigned long long* packedBytes,
    unsigned long long* packedFiles,
    unsigned long long* preparedFiles);

// 'ZipExtract()' - Unpack a zip archive into a folder.
//
// archiveFile: the archive to read (made by ZipCompress or by another zip program; "\"
//   separators in entry names count as "/").
// targetFolder: where the entries go; it and its missing parents are created. Entries
//   already there under the same names are replaced.
//
// The archive usually comes from another user, so every entry is checked before anything
// is written, and the archive is refused as a whole when any entry
//   - has an absolute name ("/x", "C:/x") or a ".." component, or names nothing but "." parts;
//   - is a symbolic link or another special file;
//   - is encrypted or uses a compression method this library cannot read;
//   - is an empty file whose CRC is not that of no bytes (0), which no reading of its data shows;
//   - collides with another entry (the same file twice, a file where a folder is needed);
//   - would be written through a symbolic link, or over a folder or special file, that
//     already exists in the target folder;
// or when the archive holds more than ZLIBWRAP_MAX_ENTRIES entries or more than
// ZLIBWRAP_MAX_TOTAL_SIZE bytes unpacked, when its files would not fit in the free space of
// the target's file system (with ZLIBWRAP_SPARE_BYTES to spare), or when it is not a readable
// zip archive. File contents
// are first written under temporary names, checked against their stored size and CRC, and
// renamed into place only when every file arrived whole, so a refused or damaged archive
// leaves the target folder as it was (folders created for it are removed again).
//
// Returns 1 on success, 0 on failure (nothing written), with errno set to why: ENOSPC when the
// files did not fit on the target's file system (the room check, or a write, close or folder
// that failed for want of room), EFBIG when the archive is over the limits, EINVAL otherwise.
ZLIBWRAP_EXPORT int ZipExtract(const char16_t* archiveFile, const char16_t* targetFolder);

// 'ZipExtractWithin()' - Unpack a zip archive into a folder, within the caller's limits.
//
// As ZipExtract, with the caller's limits in place of ZLIBWRAP_MAX_ENTRIES and
// ZLIBWRAP_MAX_TOTAL_SIZE: maxEntries entries (folders included), maxFileBytes bytes for any
// one file and maxTotalBytes for all files, unpacked, as the archive declares them; an archive
// over any of them is refused before anything is written. A file whose data runs past its
// declared size fails the whole archive, as its CRC check does.
//
// Returns 1 on success, 0 on failure (nothing written, errno as for ZipExtract).
ZLIBWRAP_EXPORT int ZipExtractWithin(const char16_t* archiveFile,
    const char16_t* targetFolder,
    unsigned long long maxEntries,
    unsigned long long maxFileBytes,
    unsigned long long maxTotalBytes);

// An archive opened for reading its files where they are, without unpacking them to disk.
typedef struct ZipReader ZipReader;

// 'ZipReaderOpen()' - Open a zip archive to read its files one by one.
//
// Every entry is checked, before the call returns, as ZipExtractWithin checks it with the same
// limits (names, links and special files, encryption and methods, the CRC of an empty file,
// collisions, entries and bytes), except what concerns a target folder or its disk: nothing is
// written anywhere.
//
// Returns the reader, or null with errno set to why: EFBIG when the archive is over the limits,
// ENOMEM when there was no memory, EINVAL otherwise. Close it with ZipReaderClose.
ZLIBWRAP_EXPORT ZipReader* ZipReaderOpen(const char16_t* archiveFile,
    unsigned long long maxEntries,
    unsigned long long maxFileBytes,
    unsigned long long maxTotalBytes);

// The reader's entries: every file and every folder the archive would unpack to (a folder its
// files imply included), sorted by their names' bytes. Index 0 to ZipReaderCount() - 1.
ZLIBWRAP_EXPORT unsigned long long ZipReaderCount(const ZipReader* reader);

// An entry's name as ZipExtract would place it, relative to the target folder: "/" separators,
// no empty, "." or ".." parts, the stored bytes otherwise (UTF-8 when the sender wrote UTF-8);
// a folder's name ends with "/". Null for an index out of range. Valid until ZipReaderClose.
ZLIBWRAP_EXPORT const char* ZipReaderName(const ZipReader* reader, unsigned long long index);

// The index of the entry of that name (a folder's with its "/"), or -1.
ZLIBWRAP_EXPORT long long ZipReaderFind(const ZipReader* reader, const char* name);

// The bytes of a file entry, unpacked, as the archive declares them; 0 for a folder or an index
// out of range.
ZLIBWRAP_EXPORT unsigned long long ZipReaderSize(const ZipReader* reader, unsigned long long index);

// 'ZipReaderRead()' - Unpack a file entry, or its first bytes, into the caller's buffer.
//
// Writes min(capacity, its size) bytes of the file to buffer. When capacity is at least its
// size, the whole file is read and checked: its data must be exactly its declared size and
// match its CRC, else the call fails (what reached the buffer is then not to be used). A
// shorter read only checks that its bytes arrive: the CRC covers the whole file, so a damaged
// file may still give its head.
//
// Returns the bytes written, or -1 with errno set to EINVAL (a folder, an index out of range,
// damaged data, an archive no longer there as it was opened) or ENOMEM. Any number of threads
// may read from one reader at once: each read uses a handle on the archive file of its own,
// opened when no other is free and kept open until ZipReaderClose.
ZLIBWRAP_EXPORT long long ZipReaderRead(ZipReader* reader,
    unsigned long long index,
    void* buffer,
    unsigned long long capacity);

// 'ZipReaderClose()' - Close the archive and free the reader (null is ignored). No read may be
// running on it.
ZLIBWRAP_EXPORT void ZipReaderClose(ZipReader* reader);

#ifdef __cplusplus
}
#endif
