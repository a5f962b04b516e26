// ZipCompress: one folder into one zip archive, the folder itself as the top-level entry.

#include "ZLibWrapLib.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <zip.h>
#include <zlib.h>

#include "ArchiveWriter.h"
#include "DeflatedFiles.h"
#include "ZipEntryData.h"
#include "zipwrap-private.h"

namespace {

struct PackEntry
{
    std::string name; // entry name, "/" separators; folders end with "/"
    std::string path; // file-system path of a file entry
    bool isFolder;
    mode_t mode; // type and permission bits of a file entry
    time_t mtime; // of a file entry
};

struct FileCloser
{
    int fd;
    ~FileCloser() { ::close(fd); }
};

// Identity of the archive file when it already exists, so a walk that meets it can leave
// it out instead of packing the old archive into the new one.
struct FileId
{
    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// Collects the folder (entry prefix + "/") and everything below it in byte order of the
// names. Symbolic links and special files are skipped; a folder that cannot be listed, or
// an entry that cannot be examined, fails the whole walk.
bool collect(const std::string& folder,
    const std::string& prefix,
    const FileId& skip,
    const FileId& skipFolder,
    std::vector<PackEntry>* entries)
{
    entries->push_back({ prefix + "/", std::string(), true, 0, 0 });

    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0) {
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            if (skipFolder.valid && info.st_dev == skipFolder.device && info.st_ino == skipFolder.inode) {
                continue;
            }
            if (!collect(path, prefix + "/" + name, skip, skipFolder, entries)) {
                return false;
            }
        } else if (S_ISREG(info.st_mode)) {
            if (skip.valid && info.st_dev == skip.device && info.st_ino == skip.inode) {
                continue;
            }
            entries->push_back({ prefix + "/" + name, path, false, info.st_mode, info.st_mtime });
        }
    }
    return true;
}

// The end of central directory record that closes every archive.
constexpr unsigned long long END_RECORD_BYTES = 22;

// The archive's bytes so far against the caller's limit: the end record, which every archive
// has, and the entries in the order they are written, so once they pass it the archive can only
// be larger, and the writing stops there.
struct ArchiveBudget
{
    unsigned long long maxBytes = ~0ULL;
    unsigned long long bytes = END_RECORD_BYTES; // with entry data and headers written (or about to be)
    unsigned long long files = 0; // file entries among them
    unsigned long long prepared = 0; // file entries among them taken from their prepared data
    bool exceeded = false;

    // Counts more bytes; false once they pass the limit.
    bool take(unsigned long long more)
    {
        bytes += more;
        exceeded = exceeded || bytes > maxBytes;
        return !exceeded;
    }
};

// What one entry adds beside its data: the local header and the central directory record,
// each with the name.
unsigned long long entryOverhead(const std::string& name)
{
    return 30 + 46 + 2 * static_cast<unsigned long long>(name.size());
}

// A file entry whose content was deflated ahead by a worker: libzip is told the stream is
// already compressed (method, sizes, CRC) and copies it into the archive unchanged.
class DeflatedSource
{
public:
    DeflatedSource(zipwrap::DeflatedFiles* files,
        std::size_t index,
        mode_t mode,
        int level,
        ArchiveBudget* budget,
        unsigned long long overhead)
        : m_files(files)
        , m_index(index)
        , m_mode(mode)
        , m_level(level)
        , m_budget(budget)
        , m_overhead(overhead)
    {
        zip_error_init(&m_error);
    }
    ~DeflatedSource() { zip_error_fini(&m_error); }

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<DeflatedSource*>(state)->handle(data, length, command);
    }

private:
    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN,
                ZIP_SOURCE_READ,
                ZIP_SOURCE_CLOSE,
                ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR,
                ZIP_SOURCE_FREE,
                ZIP_SOURCE_GET_FILE_ATTRIBUTES,
                -1);
        case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
            // What libzip records for a file it reads and deflates itself: the Unix mode,
            // and the deflate speed hint of general purpose bits 1-2 (maximum, fast).
            zip_file_attributes_t* attributes = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, length, &m_error);
            if (attributes == nullptr) {
                return -1;
            }
            attributes->valid |= ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES
                | ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
            attributes->host_system = ZIP_OPSYS_UNIX;
            attributes->external_file_attributes = static_cast<zip_uint32_t>(m_mode) << 16;
            const bool fast = m_level >= 1 && m_level < 3;
            const bool maximum = m_level > 7;
            attributes->general_purpose_bit_flags = fast ? (2 << 1) : maximum ? (1 << 1) : 0;
            attributes->general_purpose_bit_mask = 0x6;
            return 0;
        }
        case ZIP_SOURCE_STAT: {
            const zipwrap::DeflatedFile& file = m_files->wait(m_index);
            zip_stat_t* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &m_error);
            if (stat == nullptr) {
                return -1;
            }
            if (!file.ok) {
                zip_error_set(&m_error, ZIP_ER_READ, file.error);
                return -1;
            }
            zip_stat_init(stat);
            stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_MTIME;
            stat->size = file.size;
            stat->comp_size = file.dataSize;
            stat->comp_method = ZIP_CM_DEFLATE;
            stat->crc = file.crc;
            stat->mtime = file.mtime;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN: {
            const zipwrap::DeflatedFile& file = m_files->wait(m_index);
            if (!file.ok || !file.data) {
                zip_error_set(&m_error, ZIP_ER_READ, file.ok ? EINVAL : file.error);
                return -1;
            }
            // libzip opens each entry's source once as it writes the entry, in entry order.
            if (!m_counted) {
                m_counted = true;
                m_budget->files += 1;
                m_budget->prepared += file.prepared ? 1 : 0;
                if (!m_budget->take(file.dataSize + m_overhead)) {
                    zip_error_set(&m_error, ZIP_ER_WRITE, EFBIG);
                    return -1;
                }
            }
            m_position = 0;
            return 0;
        }
        case ZIP_SOURCE_READ: {
            const zipwrap::DeflatedFile& file = m_files->wait(m_index);
            if (!file.data) {
                zip_error_set(&m_error, ZIP_ER_READ, EINVAL);
                return -1;
            }
            const std::size_t count
                = static_cast<std::size_t>(std::min<zip_uint64_t>(length, file.dataSize - m_position));
            std::memcpy(data, file.data.get() + m_position, count);
            m_position += count;
            return static_cast<zip_int64_t>(count);
        }
        case ZIP_SOURCE_CLOSE:
            // The stream went into the archive whole: its memory can go to the next page.
            if (m_position == m_files->wait(m_index).dataSize) {
                m_files->release(m_index);
            }
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&m_error, data, length);
        case ZIP_SOURCE_FREE:
            delete this;
            return 0;
        default:
            zip_error_set(&m_error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    zipwrap::DeflatedFiles* m_files;
    std::size_t m_index;
    mode_t m_mode;
    int m_level;
    ArchiveBudget* m_budget;
    unsigned long long m_overhead;
    bool m_counted = false;
    std::size_t m_position = 0;
    zip_error_t m_error;
};

// Sets the entry's Unix type and mode.
bool setMode(zip_t* archive, zip_int64_t index, mode_t mode)
{
    return zip_file_set_external_attributes(
               archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(mode) << 16)
        == 0;
}

// Adds every collected entry; false at the first one libzip refuses. With deflate (level not
// 0), the files are deflated by `deflated` on its workers, in entry order; stored files
// (level 0) are read by libzip itself.
bool addEntries(zip_t* archive,
    const std::vector<PackEntry>& entries,
    int level,
    zipwrap::DeflatedFiles* deflated,
    ArchiveBudget* budget)
{
    std::size_t fileIndex = 0;
    for (const PackEntry& entry : entries) {
        if (entry.isFolder) {
            // A folder entry is headers only, and counts as soon as it is added.
            if (!budget->take(entryOverhead(entry.name))) {
                return false;
            }
            // libzip marks folders rwx for everyone, which unzip would recreate
            // world-writable; they get rwxr-xr-x instead.
            const zip_int64_t index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_GUESS);
            if (index < 0 || !setMode(archive, index, S_IFDIR | 0755)) {
                return false;
            }
            continue;
        }
        zip_source_t* source = nullptr;
        if (deflated != nullptr) {
            DeflatedSource* state
                = new DeflatedSource(deflated, fileIndex++, entry.mode, level, budget, entryOverhead(entry.name));
            source = zip_source_function(archive, &DeflatedSource::callback, state);
            if (source == nullptr) {
                delete state;
            }
        } else {
            source = zip_source_file(archive, entry.path.c_str(), 0, 0);
        }
        if (source == nullptr) {
            return false;
        }
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            zip_source_free(source);
            return false;
        }
        const zip_uint64_t at = static_cast<zip_uint64_t>(index);
        int result = 0;
        if (level == 0) {
            result = zip_set_file_compression(archive, at, ZIP_CM_STORE, 0);
        } else if (level >= 1 && level <= 9) {
            result = zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level));
        }
        if (result != 0) {
            return false;
        }
    }
    return true;
}

// The general purpose bits 1-2 of a deflated entry: the speed hint libzip records for the level.
std::uint16_t deflateHint(int level)
{
    const bool fast = level >= 1 && level < 3;
    const bool maximum = level > 7;
    return static_cast<std::uint16_t>(fast ? (2 << 1) : maximum ? (1 << 1) : 0);
}

enum class Assembled { done, failed, nothingPrepared };

// Writes the archive's container itself: the entry data of every file prepared ahead goes from
// its file straight into the archive; the other files are deflated on workers as they are for
// libzip. The same entries, names, times, modes and headers as libzip's archive of the folder.
// nothingPrepared, with nothing written, when no file has entry data that matches it.
Assembled assembleFolder(const std::vector<PackEntry>& entries,
    const std::string& target,
    int level,
    const std::string& entryData,
    std::size_t folderNameBytes,
    ArchiveBudget* budget)
{
    // Which files have data that matches them, by their place among the files.
    std::vector<std::string> dataPaths;
    std::vector<bool> prepared;
    std::vector<std::string> others;
    for (const PackEntry& entry : entries) {
        if (entry.isFolder) {
            continue;
        }
        const std::string dataPath = entryData + entry.name.substr(folderNameBytes);
        zipwrap::EntryRecord record;
        const int fd = zipwrap::DeflatedFiles::openMatchingEntryData(entry.path, dataPath, &record);
        prepared.push_back(fd >= 0);
        dataPaths.push_back(dataPath);
        if (fd >= 0) {
            ::close(fd);
        } else {
            others.push_back(entry.path);
        }
    }
    if (others.size() == prepared.size()) {
        return Assembled::nothingPrepared;
    }
    std::unique_ptr<zipwrap::DeflatedFiles> deflated;
    if (!others.empty()) {
        deflated.reset(new zipwrap::DeflatedFiles(std::move(others), level >= 1 && level <= 9 ? level : Z_DEFAULT_COMPRESSION));
    }

    // A folder entry has the time of the packing, as libzip gives it.
    const time_t now = ::time(nullptr);
    zipwrap::ArchiveWriter writer;
    if (!writer.open(target)) {
        errno = writer.error();
        return Assembled::failed;
    }
    // errno tells why, for a failed write as for a refused file.
    const auto failed = [&writer]() {
        errno = writer.error() != 0 ? writer.error() : EFBIG;
        return Assembled::failed;
    };
    std::size_t file = 0;
    std::size_t other = 0;
    for (const PackEntry& entry : entries) {
        if (entry.isFolder) {
            if (!budget->take(writer.entryOverhead(entry.name, 0, 0))
                || !writer.addFolder(entry.name, now, S_IFDIR | 0755)) {
                return failed();
            }
            continue;
        }
        zipwrap::ArchiveWriter::FileData data;
        data.flags = deflateHint(level);
        const std::size_t index = file++;
        if (prepared[index]) {
            zipwrap::EntryRecord record;
            const int fd = zipwrap::DeflatedFiles::openMatchingEntryData(entry.path, dataPaths[index], &record);
            if (fd < 0) {
                errno = EINVAL; // changed while the archive was written
                return Assembled::failed;
            }
            const FileCloser closer { fd };
            data.crc = record.crc;
            data.size = record.size;
            data.dataSize = record.deflatedSize;
            budget->files += 1;
            budget->prepared += 1;
            if (!budget->take(data.dataSize + writer.entryOverhead(entry.name, data.size, data.dataSize))
                || !writer.addFileFrom(entry.name,
                    entry.mtime,
                    entry.mode,
                    data,
                    fd,
                    static_cast<off_t>(zipentrydata::RECORD_BYTES))) {
                return failed();
            }
            continue;
        }
        const std::size_t at = other++;
        const zipwrap::DeflatedFile& made = deflated->wait(at);
        if (!made.ok || !made.data) {
            errno = made.ok ? EINVAL : made.error;
            return Assembled::failed;
        }
        data.crc = made.crc;
        data.size = made.size;
        data.dataSize = made.dataSize;
        budget->files += 1;
        if (!budget->take(data.dataSize + writer.entryOverhead(entry.name, data.size, data.dataSize))
            || !writer.addFile(entry.name, made.mtime, entry.mode, data, made.data.get())) {
            return failed();
        }
        deflated->release(at);
    }
    // The end record is counted from the start; ZIP64's, when the archive needs it, here.
    if (!budget->take(writer.endBytes() - END_RECORD_BYTES) || !writer.finish()) {
        return failed();
    }
    return Assembled::done;
}

} // namespace

namespace {

int compressFolder(const char16_t* sourceFolder,
    const char16_t* archiveFile,
    int level,
    ArchiveBudget* budget,
    const char16_t* entryDataFolder = nullptr)
{
    std::string source;
    std::string target;
    std::string entryData;
    if (!zipwrap::widePathToUtf8(sourceFolder, &source) || !zipwrap::widePathToUtf8(archiveFile, &target)
        || (entryDataFolder != nullptr && !zipwrap::widePathToUtf8(entryDataFolder, &entryData))) {
        return 0;
    }
    entryData = entryData.empty() ? entryData : zipwrap::stripTrailingSlashes(entryData);
    source = zipwrap::stripTrailingSlashes(source);
    const std::string::size_type slash = source.rfind('/');
    const std::string folderName = slash == std::string::npos ? source : source.substr(slash + 1);
    struct stat info;
    if (folderName.empty() || folderName == "." || folderName == ".." || ::stat(source.c_str(), &info) != 0
        || !S_ISDIR(info.st_mode)) {
        return 0;
    }

    FileId existingArchive;
    if (::stat(target.c_str(), &info) == 0) {
        existingArchive = { true, info.st_dev, info.st_ino };
    }
    // The entry data stays out of the archive when it lies inside the folder.
    FileId entryDataId;
    if (!entryData.empty() && ::stat(entryData.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        entryDataId = { true, info.st_dev, info.st_ino };
    }
    std::vector<PackEntry> entries;
    if (!collect(source, folderName, existingArchive, entryDataId, &entries)) {
        return 0;
    }

    if (!entryData.empty()) {
        const Assembled assembled = assembleFolder(entries, target, level, entryData, folderName.size(), budget);
        if (assembled != Assembled::nothingPrepared) {
            return assembled == Assembled::done ? 1 : 0;
        }
    }

    // Deflating is what takes the time: the files are deflated on one thread per core while
    // libzip writes them out in order. It outlives the archive, whose sources use it.
    std::unique_ptr<zipwrap::DeflatedFiles> deflated;
    if (level != 0) {
        std::vector<std::string> files;
        std::vector<std::string> prepared;
        for (const PackEntry& entry : entries) {
            if (!entry.isFolder) {
                files.push_back(entry.path);
                // The file's place below the folder, below the entry data's folder.
                prepared.push_back(entryData.empty() ? std::string()
                                                     : entryData + entry.name.substr(folderName.size()));
            }
        }
        deflated.reset(new zipwrap::DeflatedFiles(std::move(files),
            level >= 1 && level <= 9 ? level : Z_DEFAULT_COMPRESSION,
            0,
            0,
            std::move(prepared)));
    }

    // libzip writes the archive under a temporary name on zip_close and renames it into
    // place, so a failure from here on leaves no partial archive behind.
    int error = 0;
    zip_t* archive = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        return 0;
    }
    if (!addEntries(archive, entries, level, deflated.get(), budget) || zip_close(archive) != 0) {
        zip_discard(archive);
        return 0;
    }
    // Whatever libzip added beyond the headers counted (extra fields), the archive is never
    // left larger than the limit.
    if (::stat(target.c_str(), &info) != 0) {
        return 0;
    }
    const unsigned long long written = static_cast<unsigned long long>(info.st_size);
    if (written > budget->maxBytes) {
        ::unlink(target.c_str());
        budget->bytes = std::max(budget->bytes, written);
        budget->exceeded = true;
        return 0;
    }
    return 1;
}

} // namespace

extern "C" ZLIBWRAP_EXPORT int ZipCompress(const char16_t* sourceFolder, const char16_t* archiveFile, int level)
{
    ArchiveBudget unlimited;
    return compressFolder(sourceFolder, archiveFile, level, &unlimited);
}

extern "C" ZLIBWRAP_EXPORT int ZipCompressWithin(const char16_t* sourceFolder,
    const char16_t* archiveFile,
    int level,
    unsigned long long maxArchiveBytes,
    unsigned long long* packedBytes,
    unsigned long long* packedFiles)
{
    ArchiveBudget budget;
    budget.maxBytes = maxArchiveBytes;
    const int result = level == 0 ? 0 : compressFolder(sourceFolder, archiveFile, level, &budget);
    if (packedBytes != nullptr) {
        *packedBytes = budget.bytes;
    }
    if (packedFiles != nullptr) {
        *packedFiles = budget.files;
    }
    return result;
}

extern "C" ZLIBWRAP_EXPORT int ZipCompressAssembled(const char16_t* sourceFolder,
    const char16_t* archiveFile,
    int level,
    unsigned long long maxArchiveBytes,
    const char16_t* entryDataFolder,
    unsigned long long* packedBytes,
    unsigned long long* packedFiles,
    unsigned long long* preparedFiles)
{
    ArchiveBudget budget;
    budget.maxBytes = maxArchiveBytes;
    const int result = level == 0 || entryDataFolder == nullptr
        ? 0
        : compressFolder(sourceFolder, archiveFile, level, &budget, entryDataFolder);
    if (packedBytes != nullptr) {
        *packedBytes = budget.bytes;
    }
    if (packedFiles != nullptr) {
        *packedFiles = budget.files;
    }
    if (preparedFiles != nullptr) {
        *preparedFiles = budget.prepared;
    }
    return result;
}
