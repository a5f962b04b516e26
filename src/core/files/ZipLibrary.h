#pragma once

#include <memory>

#include <QByteArray>

class QLibrary;
struct ZipReader;

// The zip library "libZLibWrapLib.so" in the install folder (g_appDir) and the program's
// wrappers around its exports. The library is loaded once and never unloaded; each
// call looks its export up by name at that moment, so a library without the export only
// fails that call. Nothing is reported when the library or an export is missing: the
// wrapper returns its failure value and the caller's own checks take over.
//
// Paths are UTF-16 texts terminated by a 0 unit, with "\" or "/" separators, as the
// library's own header (compat/zipwrap/ZLibWrapLib.h) declares them.

using ZipCompressFunction = int (*)(const char16_t* sourceFolder, const char16_t* archiveFile, int level);
using ZipCompressWithinFunction = int (*)(const char16_t* sourceFolder,
    const char16_t* archiveFile,
    int level,
    unsigned long long maxArchiveBytes,
    unsigned long long* packedBytes,
    unsigned long long* packedFiles);
using ZipCompressAssembledFunction = int (*)(const char16_t* sourceFolder,
    const char16_t* archiveFile,
    int level,
    unsigned long long maxArchiveBytes,
    const char16_t* entryDataFolder,
    unsigned long long* packedBytes,
    unsigned long long* packedFiles,
    unsigned long long* preparedFiles);
using ZipExtractFunction = int (*)(const char16_t* archiveFile, const char16_t* targetFolder);
using ZipExtractWithinFunction = int (*)(const char16_t* archiveFile,
    const char16_t* targetFolder,
    unsigned long long maxEntries,
    unsigned long long maxFileBytes,
    unsigned long long maxTotalBytes);

// The library handle, loaded on the first call from g_appDir (so call it only after
// g_appDir is set). Always the same non-null object until ResetZipLibraryForTests; when
// the library could not be loaded its isLoaded() is false and it is not tried again.
// Thread-safe.
QLibrary* ZipLibrary();

// Forgets the loaded handle so the next call loads from the current g_appDir again. The
// old library stays in memory. For tests only; not safe while another thread zips.
void ResetZipLibraryForTests();

// The export of that name from the loaded library; null when the library is not loaded or
// lacks the name.
ZipCompressFunction ResolveZipCompress();
ZipCompressWithinFunction ResolveZipCompressWithin();
ZipCompressAssembledFunction ResolveZipCompressAssembled();
ZipExtractFunction ResolveZipExtract();
ZipExtractWithinFunction ResolveZipExtractWithin();

// "ZipCompress" (source folder, archive file, level: the program passes 1): the export's
// result, 1 packed and 0 failed; 0 when the library or the export is missing.
int CallZipCompress(const char16_t* sourceFolder, const char16_t* archiveFile, int level);

// "ZipExtract" (archive file, target folder): the export's result, 1 unpacked and 0 failed
// (nothing written); 0 without calling anything when the library or the export is missing.
int CallZipExtract(const char16_t* archiveFile, const char16_t* targetFolder);

// The caller's limits on an archive to unpack: entries (folders included), bytes of any one
// file and of all files, unpacked.
struct ZipExtractLimits
{
    unsigned long long entries = 0;
    unsigned long long fileBytes = 0;
    unsigned long long totalBytes = 0;
};

// "ZipExtractWithin" (archive file, target folder, the limits): as CallZipExtract, with the
// caller's limits instead of the library's own; an archive over them, or one whose files would
// not fit on the disk, is refused with nothing written. 0 when the library or the export is
// missing. After a 0, errno says why: ENOSPC no room on the disk, EFBIG over the limits, ENOSYS
// no library, EINVAL anything else.
int CallZipExtractWithin(const char16_t* archiveFile, const char16_t* targetFolder, const ZipExtractLimits& limits);

// An archive opened through the library's reader ("ZipReaderOpen" and the other "ZipReader"
// exports): its files read where they are, unpacked into memory, nothing written to disk. The
// entries are the files and folders the archive would unpack to, sorted by name; a folder's name
// ends with "/". Closed when the object goes. read() may run on several threads at once.
class ZipArchiveReader
{
public:
    struct Functions;

    ~ZipArchiveReader();
    ZipArchiveReader(const ZipArchiveReader&) = delete;
    ZipArchiveReader& operator=(const ZipArchiveReader&) = delete;

    qint64 count() const;
    // The entry's name as it would be placed, relative to the folder it unpacks into ("/"
    // separators, the stored bytes); empty for an index out of range.
    QByteArray name(qint64 index) const;
    // The index of the entry of that name, or -1.
    qint64 find(const QByteArray& name) const;
    // A file's bytes, unpacked, as the archive declares them; 0 for a folder.
    qint64 size(qint64 index) const;
    // Unpacks min(capacity, size) bytes of a file into buffer; the whole file, checked against its
    // size and CRC, when capacity is at least its size. The bytes written, or -1.
    qint64 read(qint64 index, void* buffer, qint64 capacity) const;

private:
    friend std::unique_ptr<ZipArchiveReader> OpenZipArchiveReader(const char16_t*, const ZipExtractLimits&);
    ZipArchiveReader(const Functions& functions, ZipReader* reader);

    std::unique_ptr<Functions> m_functions;
    ZipReader* m_reader;
};

// Whether the loaded library has every export of the reader: without them (an older library)
// a job's files are unpacked to disk before they are read.
bool ZipLibraryHasReader();

// "ZipReaderOpen" (archive file, the limits): the archive with every entry checked as
// CallZipExtractWithin checks it. Null when the library lacks any of the reader's exports (an
// older library; errno ENOSYS), or when the archive was refused (errno EFBIG over the limits,
// EINVAL anything else).
std::unique_ptr<ZipArchiveReader> OpenZipArchiveReader(const char16_t* archiveFile, const ZipExtractLimits& limits);
