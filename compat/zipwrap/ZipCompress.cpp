// ZipCompress: one folder into one zip archive, the folder itself as the top-level entry.

#include "ZLibWrapLib.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <dirent.h>
#include <zip.h>

#include "zipwrap-private.h"

namespace {

struct PackEntry
{
    std::string name; // entry name, "/" separators; folders end with "/"
    std::string path; // file-system path of a file entry
    bool isFolder;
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
bool collect(const std::string& folder, const std::string& prefix, const FileId& skip, std::vector<PackEntry>* entries)
{
    entries->push_back({ prefix + "/", std::string(), true });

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
            if (!collect(path, prefix + "/" + name, skip, entries)) {
                return false;
            }
        } else if (S_ISREG(info.st_mode)) {
            if (skip.valid && info.st_dev == skip.device && info.st_ino == skip.inode) {
                continue;
            }
            entries->push_back({ prefix + "/" + name, path, false });
        }
    }
    return true;
}

// Adds every collected entry; false at the first one libzip refuses.
bool addEntries(zip_t* archive, const std::vector<PackEntry>& entries, int level)
{
    for (const PackEntry& entry : entries) {
        if (entry.isFolder) {
            // libzip marks folders rwx for everyone, which unzip would recreate
            // world-writable; they get rwxr-xr-x instead.
            const zip_int64_t index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_GUESS);
            if (index < 0
                || zip_file_set_external_attributes(archive,
                       static_cast<zip_uint64_t>(index),
                       0,
                       ZIP_OPSYS_UNIX,
                       static_cast<zip_uint32_t>(S_IFDIR | 0755) << 16)
                    != 0) {
                return false;
            }
            continue;
        }
        zip_source_t* source = zip_source_file(archive, entry.path.c_str(), 0, 0);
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

} // namespace

extern "C" ZLIBWRAP_EXPORT int ZipCompress(const char16_t* sourceFolder, const char16_t* archiveFile, int level)
{
    std::string source;
    std::string target;
    if (!zipwrap::widePathToUtf8(sourceFolder, &source) || !zipwrap::widePathToUtf8(archiveFile, &target)) {
        return 0;
    }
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
    std::vector<PackEntry> entries;
    if (!collect(source, folderName, existingArchive, &entries)) {
        return 0;
    }

    // libzip writes the archive under a temporary name on zip_close and renames it into
    // place, so a failure from here on leaves no partial archive behind.
    int error = 0;
    zip_t* archive = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        return 0;
    }
    if (!addEntries(archive, entries, level) || zip_close(archive) != 0) {
        zip_discard(archive);
        return 0;
    }
    return 1;
}
