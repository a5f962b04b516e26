/*
 * Loads the zip wrapper library once into a process-wide QLibrary handle, guarded by one mutex,
 * and looks each export up by name on every call, so a library that failed to load or lacks an
 * export only makes that call return null or its failure value. The Call wrappers turn a missing
 * export into 0; the limited extract and the reader also set errno to ENOSYS so callers can tell
 * that case from a refused archive. OpenZipArchiveReader resolves all seven reader exports, opens
 * the archive, and only then builds a ZipArchiveReader. That object keeps a copy of the export
 * table with the library's handle and closes the handle through the same table when destroyed.
 * Negative indexes and capacities are refused before they are cast to the library's unsigned
 * types.
 */
#include "ZipLibrary.h"

#include <cerrno>
#include <limits>
#include <mutex>

#include <QLibrary>
#include <QString>

#include "ProcessGlobals.h"

namespace {

using ZipReaderOpenFunction = ZipReader* (*)(const char16_t* archiveFile,
    unsigned long long maxEntries,
    unsigned long long maxFileBytes,
    unsigned long long maxTotalBytes);
using ZipReaderCountFunction = unsigned long long (*)(const ZipReader* reader);
using ZipReaderNameFunction = const char* (*)(const ZipReader* reader, unsigned long long index);
using ZipReaderFindFunction = long long (*)(const ZipReader* reader, const char* name);
using ZipReaderSizeFunction = unsigned long long (*)(const ZipReader* reader, unsigned long long index);
using ZipReaderReadFunction
    = long long (*)(ZipReader* reader, unsigned long long index, void* buffer, unsigned long long capacity);
using ZipReaderCloseFunction = void (*)(ZipReader* reader);

// Guards g_zipLibrary for ZipLibrary and ResetZipLibraryForTests, so two first calls on different
// threads create and load only one handle.
std::mutex g_zipLibraryMutex;
QLibrary* g_zipLibrary = nullptr;

} // namespace

QLibrary* ZipLibrary()
{
    std::lock_guard<std::mutex> lock(g_zipLibraryMutex);
    // Only the first call, or the first after a reset, creates and loads the handle; every later
    // call returns that same object whether or not its load succeeded.
    if (g_zipLibrary == nullptr) {
        // Never deleted: the handle must stay valid for calls made while the process shuts
        // down, and a library that failed to load is not tried again.
        g_zipLibrary = new QLibrary(g_appDir + QStringLiteral("libZLibWrapLib.so"));
        g_zipLibrary->load();
    }
    return g_zipLibrary;
}

void ResetZipLibraryForTests()
{
    std::lock_guard<std::mutex> lock(g_zipLibraryMutex);
    // The old object is left alone (a caller may still hold it); QLibrary's destructor
    // would not unload the library anyway.
    g_zipLibrary = nullptr;
}

ZipCompressFunction ResolveZipCompress()
{
    QLibrary* library = ZipLibrary();
    // resolve() would try to load a library that failed to load; the load happens once.
    if (!library->isLoaded()) {
        return nullptr;
    }
    // The cast gives the resolved symbol the signature declared for ZipCompressFunction; resolve()
    // yields null when the export is absent, and that null is returned as is.
    return reinterpret_cast<ZipCompressFunction>(library->resolve("ZipCompress"));
}

ZipCompressWithinFunction ResolveZipCompressWithin()
{
    QLibrary* library = ZipLibrary();
    if (!library->isLoaded()) {
        return nullptr;
    }
    return reinterpret_cast<ZipCompressWithinFunction>(library->resolve("ZipCompressWithin"));
}

ZipCompressAssembledFunction ResolveZipCompressAssembled()
{
    QLibrary* library = ZipLibrary();
    if (!library->isLoaded()) {
        return nullptr;
    }
    return reinterpret_cast<ZipCompressAssembledFunction>(library->resolve("ZipCompressAssembled"));
}

ZipExtractFunction ResolveZipExtract()
{
    QLibrary* library = ZipLibrary();
    if (!library->isLoaded()) {
        return nullptr;
    }
    return reinterpret_cast<ZipExtractFunction>(library->resolve("ZipExtract"));
}

ZipExtractWithinFunction ResolveZipExtractWithin()
{
    QLibrary* library = ZipLibrary();
    if (!library->isLoaded()) {
        return nullptr;
    }
    return reinterpret_cast<ZipExtractWithinFunction>(library->resolve("ZipExtractWithin"));
}

int CallZipCompress(const char16_t* sourceFolder, const char16_t* archiveFile, int level)
{
    const ZipCompressFunction compress = ResolveZipCompress();
    // A missing export yields 0, the same value as a failed compression, and errno is left
    // untouched.
    return compress != nullptr ? compress(sourceFolder, archiveFile, level) : 0;
}

int CallZipExtract(const char16_t* archiveFile, const char16_t* targetFolder)
{
    const ZipExtractFunction extract = ResolveZipExtract();
    return extract != nullptr ? extract(archiveFile, targetFolder) : 0;
}

int CallZipExtractWithin(const char16_t* archiveFile, const char16_t* targetFolder, const ZipExtractLimits& limits)
{
    const ZipExtractWithinFunction extract = ResolveZipExtractWithin();
    // Unlike CallZipExtract, this sets ENOSYS, so a 0 from a missing export can be told apart from
    // a 0 of the export itself, whose errno the library sets.
    if (extract == nullptr) {
        errno = ENOSYS;
        return 0;
    }
    // The limits go in the order the export declares them: entries, then bytes of one file, then
    // bytes of all files.
    return extract(archiveFile, targetFolder, limits.entries, limits.fileBytes, limits.totalBytes);
}

// The seven reader exports; all are non-null in any table a ZipArchiveReader receives, because
// OpenZipArchiveReader checks each before constructing one.
struct ZipArchiveReader::Functions
{
    ZipReaderOpenFunction open = nullptr;
    ZipReaderCountFunction count = nullptr;
    ZipReaderNameFunction name = nullptr;
    ZipReaderFindFunction find = nullptr;
    ZipReaderSizeFunction size = nullptr;
    ZipReaderReadFunction read = nullptr;
    ZipReaderCloseFunction close = nullptr;
};

// The table is copied to the heap so that the header can leave Functions incomplete; the object
// takes over the library's reader handle.
ZipArchiveReader::ZipArchiveReader(const Functions& functions, ZipReader* reader)
    : m_functions(new Functions(functions))
    , m_reader(reader)
{
}

ZipArchiveReader::~ZipArchiveReader()
{
    // Runs once per handle, since copying is deleted; the handle is non-null because
    // OpenZipArchiveReader never constructs a reader from a null one.
    m_functions->close(m_reader);
}

qint64 ZipArchiveReader::count() const
{
    return static_cast<qint64>(m_functions->count(m_reader));
}

QByteArray ZipArchiveReader::name(qint64 index) const
{
    // A negative index returns empty without calling the library; a null name from the library,
    // for an index past the end, also gives empty.
    const char* name = index < 0 ? nullptr : m_functions->name(m_reader, static_cast<unsigned long long>(index));
    return name != nullptr ? QByteArray(name) : QByteArray();
}

qint64 ZipArchiveReader::find(const QByteArray& name) const
{
    // constData() is 0-terminated, so a name holding a 0 byte is looked up only up to that byte.
    return m_functions->find(m_reader, name.constData());
}

qint64 ZipArchiveReader::size(qint64 index) const
{
    if (index < 0) {
        return 0;
    }
    const unsigned long long size = m_functions->size(m_reader, static_cast<unsigned long long>(index));
    // A declared size above the qint64 maximum, such as 2^63, is clamped to that maximum instead
    // of wrapping to a negative value.
    return size > static_cast<unsigned long long>(std::numeric_limits<qint64>::max())
        ? std::numeric_limits<qint64>::max()
        : static_cast<qint64>(size);
}

qint64 ZipArchiveReader::read(qint64 index, void* buffer, qint64 capacity) const
{
    // Checked before the casts: -1 cast to unsigned long long becomes 2^64-1, which the library
    // would take as a huge index or capacity.
    if (index < 0 || capacity < 0) {
        return -1;
    }
    return m_functions->read(
        m_reader, static_cast<unsigned long long>(index), buffer, static_cast<unsigned long long>(capacity));
}

bool ZipLibraryHasReader()
{
    QLibrary* library = ZipLibrary();
    if (!library->isLoaded()) {
        return false;
    }
    for (const char* name : { "ZipReaderOpen",
             "ZipReaderCount",
             "ZipReaderName",
             "ZipReaderFind",
             "ZipReaderSize",
             "ZipReaderRead",
             "ZipReaderClose" }) {
        // The first export that cannot be resolved ends the check with false.
        if (library->resolve(name) == nullptr) {
            return false;
        }
    }
    return true;
}

std::unique_ptr<ZipArchiveReader> OpenZipArchiveReader(const char16_t* archiveFile, const ZipExtractLimits& limits)
{
    QLibrary* library = ZipLibrary();
    ZipArchiveReader::Functions functions;
    // When the library did not load, the table stays all null and the check below reports ENOSYS.
    if (library->isLoaded()) {
        functions.open = reinterpret_cast<ZipReaderOpenFunction>(library->resolve("ZipReaderOpen"));
        functions.count = reinterpret_cast<ZipReaderCountFunction>(library->resolve("ZipReaderCount"));
        functions.name = reinterpret_cast<ZipReaderNameFunction>(library->resolve("ZipReaderName"));
        functions.find = reinterpret_cast<ZipReaderFindFunction>(library->resolve("ZipReaderFind"));
        functions.size = reinterpret_cast<ZipReaderSizeFunction>(library->resolve("ZipReaderSize"));
        functions.read = reinterpret_cast<ZipReaderReadFunction>(library->resolve("ZipReaderRead"));
        functions.close = reinterpret_cast<ZipReaderCloseFunction>(library->resolve("ZipReaderClose"));
    }
    if (functions.open == nullptr || functions.count == nullptr || functions.name == nullptr
        || functions.find == nullptr || functions.size == nullptr || functions.read == nullptr
        || functions.close == nullptr) {
        errno = ENOSYS;
        return nullptr;
    }
    // Cleared so that a null from open can show whether the library set errno itself.
    errno = 0;
    ZipReader* reader = functions.open(archiveFile, limits.entries, limits.fileBytes, limits.totalBytes);
    if (reader == nullptr) {
        // A refusal without errno, or with ENOSYS, becomes EINVAL, so after a null from this
        // function ENOSYS only ever means a missing library or export.
        if (errno == 0 || errno == ENOSYS) {
            errno = EINVAL;
        }
        return nullptr;
    }
    return std::unique_ptr<ZipArchiveReader>(new ZipArchiveReader(functions, reader));
}
