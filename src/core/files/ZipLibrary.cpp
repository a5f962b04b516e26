#include "ZipLibrary.h"

#include <cerrno>
#include <mutex>

#include <QLibrary>
#include <QString>

#include "ProcessGlobals.h"

namespace {

std::mutex g_zipLibraryMutex;
QLibrary* g_zipLibrary = nullptr;

} // namespace

QLibrary* ZipLibrary()
{
    std::lock_guard<std::mutex> lock(g_zipLibraryMutex);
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
    if (extract == nullptr) {
        errno = ENOSYS;
        return 0;
    }
    return extract(archiveFile, targetFolder, limits.entries, limits.fileBytes, limits.totalBytes);
}
