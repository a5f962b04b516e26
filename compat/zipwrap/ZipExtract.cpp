// ZipExtract: a zip archive, usually made by another user, into a folder. Every entry is
// checked before anything is written; file data goes to temporary files first and is
// renamed into place only when the whole archive has been read without error. The
// temporary files live in private folders made by mkdtemp, one in each folder that receives
// files, so no entry name can meet one of them: an entry cannot be renamed over another
// entry's data, and a temporary folder an entry happened to be named after fails the rename.
//
// Large archives are inflated on a few threads (one per core and per 4 MiB of content, at
// most 8), each with its own libzip handle on the archive (a zip_t must not be shared between
// threads) and streaming its entry through a 64 KiB buffer, so no more than one buffer per
// thread of data is held at once.

#include "ZLibWrapLib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <zip.h>

#include "zipwrap-private.h"

namespace {

using zipwrap::FileEntry;
using zipwrap::Limits;
using zipwrap::parentOf;
using zipwrap::Plan;

constexpr unsigned MAX_THREADS = 8;
// Unpacked bytes per extra thread: below this, starting a thread and opening the archive
// again costs more than it saves.
constexpr zip_uint64_t BYTES_PER_THREAD = 4ULL * 1024ULL * 1024ULL;

// Closes a read-only archive on every way out.
struct ArchiveCloser
{
    zip_t* archive;
    ~ArchiveCloser() { zip_discard(archive); }
};

// What has been written so far, so a failure can take it back.
struct Written
{
    std::vector<std::string> createdFolders; // in creation order
    std::vector<std::string> temporaryFiles; // entry i of the plan -> its temporary file
    std::vector<char> temporaryCreated; // entry i's temporary file exists (set by its one worker)
    std::map<std::string, std::string> temporaryFolders; // receiving folder -> its private folder

    void removeTemporaryFolders()
    {
        for (const auto& folder : temporaryFolders) {
            ::rmdir(folder.second.c_str());
        }
        temporaryFolders.clear();
    }

    // Removes the temporary files from entry first on, then everything else that was made.
    void rollBack(std::size_t first = 0)
    {
        for (std::size_t i = first; i < temporaryFiles.size(); ++i) {
            if (temporaryCreated[i] != 0) {
                ::unlink(temporaryFiles[i].c_str());
            }
        }
        removeTemporaryFolders();
        for (auto it = createdFolders.rbegin(); it != createdFolders.rend(); ++it) {
            ::rmdir(it->c_str());
        }
    }
};

// Whether the files fit in the free space of the file system that would receive them (that of
// the target, or of its nearest folder that exists), with ZLIBWRAP_SPARE_BYTES left over.
bool roomFor(const std::string& target, zip_uint64_t bytes)
{
    std::string folder = target;
    struct statvfs space;
    while (::statvfs(folder.c_str(), &space) != 0) {
        const std::string::size_type slash = folder.find_last_of('/');
        if (errno != ENOENT || slash == std::string::npos) {
            return false;
        }
        folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
    }
    const zip_uint64_t available = static_cast<zip_uint64_t>(space.f_bavail) * space.f_frsize;
    return available >= ZLIBWRAP_SPARE_BYTES && bytes <= available - ZLIBWRAP_SPARE_BYTES;
}

// Checks what is already in the target folder: a needed folder must be a real folder
// (not a link to somewhere else), a file to replace must be a regular file.
bool targetAccepts(const std::string& target, const Plan& plan)
{
    struct stat info;
    if (::stat(target.c_str(), &info) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(info.st_mode)) {
        return false;
    }
    // The set's order puts every folder after its parents, so a link met on the way is
    // refused before anything below it is looked at.
    for (const std::string& folder : plan.folders) {
        if (::lstat((target + "/" + folder).c_str(), &info) != 0) {
            if (errno != ENOENT) {
                return false;
            }
        } else if (!S_ISDIR(info.st_mode)) {
            return false;
        }
    }
    for (const FileEntry& file : plan.files) {
        if (::lstat((target + "/" + file.name).c_str(), &info) != 0) {
            if (errno != ENOENT) {
                return false;
            }
        } else if (!S_ISREG(info.st_mode)) {
            return false;
        }
    }
    return true;
}

// Creates the folder unless it is there; a created one is recorded for the roll-back.
bool makeFolder(const std::string& path, bool followLinks, Written* written)
{
    if (::mkdir(path.c_str(), 0777) == 0) {
        written->createdFolders.push_back(path);
        return true;
    }
    if (errno != EEXIST) {
        return false;
    }
    struct stat info;
    const int result = followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    return result == 0 && S_ISDIR(info.st_mode);
}

// The target folder with its missing parents. The caller's own path may pass through links.
bool makeTarget(const std::string& target, Written* written)
{
    for (std::string::size_type slash = target.find('/', 1); slash != std::string::npos;
         slash = target.find('/', slash + 1)) {
        if (!makeFolder(target.substr(0, slash), true, written)) {
            return false;
        }
    }
    return makeFolder(target, true, written);
}

bool writeAll(int fd, const char* data, zip_int64_t size)
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, static_cast<size_t>(size));
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += done;
        size -= done;
    }
    return true;
}

// Makes the private folder of every receiving folder and names each entry's temporary file
// in it (on the same file system as its place, so the final rename cannot need a copy).
bool prepareTemporaries(const std::string& target, const Plan& plan, Written* written)
{
    written->temporaryFiles.reserve(plan.files.size());
    written->temporaryCreated.assign(plan.files.size(), 0);
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        const std::string parent = parentOf(plan.files[i].name);
        const std::string folder = parent.empty() ? target : target + "/" + parent;
        auto privateFolder = written->temporaryFolders.find(folder);
        if (privateFolder == written->temporaryFolders.end()) {
            std::string pattern = folder + "/.zipwrap-XXXXXX";
            if (::mkdtemp(&pattern[0]) == nullptr) {
                return false;
            }
            privateFolder = written->temporaryFolders.emplace(folder, pattern).first;
        }
        written->temporaryFiles.push_back(privateFolder->second + "/" + std::to_string(i));
    }
    return true;
}

// Unpacks one entry into its temporary file. libzip checks the CRC when the data ends; the
// byte count is checked here as well, so an entry cannot grow beyond the size the limits were
// checked against. archive may be another handle on the file than the one the plan was made
// from, so the entry must still be the one planned.
bool noRoomError(int code)
{
    return code == ENOSPC || code == EDQUOT;
}

bool unpackToTemporary(zip_t* archive,
    const FileEntry& entry,
    const std::string& temporary,
    char* created,
    std::atomic<bool>* noRoom)
{
    if (!zipwrap::holdsPlannedEntry(archive, entry)) {
        return false;
    }
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (noRoomError(errno)) {
            noRoom->store(true);
        }
        return false;
    }
    *created = 1;

    zip_file_t* data = zip_fopen_index(archive, entry.index, 0);
    if (data == nullptr) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    zip_uint64_t total = 0;
    char buffer[65536];
    for (;;) {
        const zip_int64_t got = zip_fread(data, buffer, sizeof(buffer));
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<zip_uint64_t>(got);
        if (total > entry.size) {
            ok = false;
            break;
        }
        if (!writeAll(fd, buffer, got)) {
            if (noRoomError(errno)) {
                noRoom->store(true);
            }
            ok = false;
            break;
        }
    }
    if (zip_fclose(data) != 0 || total != entry.size) {
        ok = false;
    }
    if (::close(fd) != 0) {
        if (noRoomError(errno)) {
            noRoom->store(true);
        }
        ok = false;
    }
    return ok;
}

// How many threads unpack the plan: one per BYTES_PER_THREAD of data, at most one per core,
// per file and MAX_THREADS.
unsigned threadCount(const Plan& plan)
{
    const unsigned cores = std::max(1u, std::min(MAX_THREADS, std::thread::hardware_concurrency()));
    const zip_uint64_t bySize = std::max<zip_uint64_t>(1, plan.total / BYTES_PER_THREAD);
    return static_cast<unsigned>(std::min<zip_uint64_t>({ cores, bySize, plan.files.size() }));
}

// Unpacks every planned file into its temporary file: the caller's thread with the archive
// it opened, and up to threadCount - 1 more threads, each with an archive handle of its own,
// take the entries in turn. After the first failure no entry is started; false then.
bool unpackAll(zip_t* archive, const std::string& source, const Plan& plan, Written* written, std::atomic<bool>* noRoom)
{
    std::atomic<std::size_t> next { 0 };
    std::atomic<bool> failed { false };
    auto work = [&](zip_t* handle) {
        for (;;) {
            if (failed.load()) {
                return;
            }
            const std::size_t i = next.fetch_add(1);
            if (i >= plan.files.size()) {
                return;
            }
            bool ok = false;
            try {
                ok = unpackToTemporary(
                    handle, plan.files[i], written->temporaryFiles[i], &written->temporaryCreated[i], noRoom);
            } catch (...) {
            }
            if (!ok) {
                failed.store(true);
                return;
            }
        }
    };

    const unsigned threads = threadCount(plan);
    std::vector<std::thread> helpers;
    helpers.reserve(threads > 0 ? threads - 1 : 0);
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back([&] {
                int error = 0;
                zip_t* own = zip_open(source.c_str(), ZIP_RDONLY, &error);
                if (own == nullptr) {
                    return; // the other threads take its share
                }
                ArchiveCloser closer { own };
                work(own);
            });
        } catch (const std::system_error&) {
            break; // fewer threads
        }
    }
    work(archive);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    return !failed.load();
}

// 0 when unpacked, else why not, as an errno value: ENOSPC no room, EFBIG over the limits,
// EINVAL anything else.
int extract(const char16_t* archiveFile, const char16_t* targetFolder, const Limits& limits)
{
    std::string source;
    std::string target;
    if (!zipwrap::widePathToUtf8(archiveFile, &source) || !zipwrap::widePathToUtf8(targetFolder, &target)) {
        return EINVAL;
    }
    target = zipwrap::stripTrailingSlashes(target);

    int error = 0;
    zip_t* archive = zip_open(source.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        return EINVAL;
    }
    ArchiveCloser closer { archive };

    Plan plan;
    bool overLimits = false;
    if (!zipwrap::planEntries(archive, limits, &plan, &overLimits)) {
        return overLimits ? EFBIG : EINVAL;
    }
    if (!targetAccepts(target, plan)) {
        return EINVAL;
    }
    if (!roomFor(target, plan.total)) {
        return ENOSPC;
    }

    Written written;
    std::atomic<bool> noRoom { false };
    const auto noted = [&noRoom](bool ok) {
        if (!ok && noRoomError(errno)) {
            noRoom.store(true);
        }
        return ok;
    };
    bool ok = noted(makeTarget(target, &written));
    for (auto it = plan.folders.begin(); ok && it != plan.folders.end(); ++it) {
        ok = noted(makeFolder(target + "/" + *it, false, &written));
    }
    ok = ok && noted(prepareTemporaries(target, plan, &written)) && unpackAll(archive, source, plan, &written, &noRoom);
    if (!ok) {
        written.rollBack();
        return noRoom.load() ? ENOSPC : EINVAL;
    }

    // Every file arrived whole: put them under their names. Entry i's temporary file is
    // written.temporaryFiles[i].
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        if (::rename(written.temporaryFiles[i].c_str(), (target + "/" + plan.files[i].name).c_str()) != 0) {
            written.createdFolders.clear();
            written.rollBack(i);
            return EINVAL;
        }
    }
    written.removeTemporaryFolders();
    return 0;
}

// The exports' result: 1 unpacked; 0 failed, with errno saying why.
int reported(int failure)
{
    if (failure == 0) {
        return 1;
    }
    errno = failure;
    return 0;
}

} // namespace

extern "C" ZLIBWRAP_EXPORT int ZipExtract(const char16_t* archiveFile, const char16_t* targetFolder)
{
    return reported(
        extract(archiveFile, targetFolder, { ZLIBWRAP_MAX_ENTRIES, ZLIBWRAP_MAX_TOTAL_SIZE, ZLIBWRAP_MAX_TOTAL_SIZE }));
}

extern "C" ZLIBWRAP_EXPORT int ZipExtractWithin(const char16_t* archiveFile,
    const char16_t* targetFolder,
    unsigned long long maxEntries,
    unsigned long long maxFileBytes,
    unsigned long long maxTotalBytes)
{
    return reported(extract(archiveFile, targetFolder, { maxEntries, maxFileBytes, maxTotalBytes }));
}
