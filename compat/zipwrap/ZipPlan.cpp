// The checks every entry of an archive passes before anything is unpacked or read from it,
// shared by ZipExtract and the reader.

#include "zipwrap-private.h"

#include <sys/stat.h>

#include <cctype>

namespace zipwrap {

// Adds every prefix of the folder that ends before a slash, then the folder itself, so "a/b/c"
// inserts "a", "a/b" and "a/b/c". The set ignores names it already holds, so shared parents are
// stored once.
void addWithParents(const std::string& folder, std::set<std::string>* folders)
{
    for (std::string::size_type slash = folder.find('/'); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        folders->insert(folder.substr(0, slash));
    }
    folders->insert(folder);
}

std::string parentOf(const std::string& name)
{
    const std::string::size_type slash = name.rfind('/');
    // Everything before the last slash, so "a/b/c.txt" gives "a/b"; a name with no slash gives the
    // empty string, which planEntries reads as "at the top".
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// Takes the name by value so it can turn backslashes into slashes first; a name such as "..\x" is
// then caught by the ".." check like "../x". Empty and "." parts are dropped, so "./a//b/" becomes
// "a/b".
bool normalisedName(std::string name, std::string* relative)
{
    for (char& c : name) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (name.empty() || name[0] == '/'
        || (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')) {
        return false;
    }
    std::string out;
    std::string::size_type start = 0;
    // The "<=" makes the loop also visit the part after the last slash, even when that part is
    // empty. Setting start to end + 1 past the size ends the loop.
    while (start <= name.size()) {
        std::string::size_type end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        const std::string part = name.substr(start, end - start);
        if (part == "..") {
            return false;
        }
        if (!part.empty() && part != ".") {
            if (!out.empty()) {
                out += '/';
            }
            out += part;
        }
        start = end + 1;
    }
    // A name made only of "." and empty parts, such as "./", leaves nothing and is refused.
    if (out.empty()) {
        return false;
    }
    *relative = out;
    return true;
}

// overLimits is set only for the entry count and byte limits; every other refusal returns false
// and leaves it as the caller set it. On failure, plan may already hold part of the entries.
bool planEntries(zip_t* archive, const Limits& limits, Plan* plan, bool* overLimits)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) {
        return false;
    }
    if (static_cast<zip_uint64_t>(count) > limits.entries) {
        *overLimits = true;
        return false;
    }
    std::set<std::string> fileNames;
    zip_uint64_t total = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t info;
        zip_stat_init(&info);
        // Raw encoding keeps the stored name byte for byte, which holdsPlannedEntry later compares
        // against.
        if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &info) != 0 || (info.valid & ZIP_STAT_NAME) == 0
            || (info.valid & ZIP_STAT_SIZE) == 0) {
            return false;
        }
        if ((info.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && info.encryption_method != ZIP_EM_NONE) {
            return false;
        }
        if ((info.valid & ZIP_STAT_COMP_METHOD) != 0 && !zip_compression_method_supported(info.comp_method, 0)) {
            return false;
        }

        // Unix archives carry the file type in the high half of the external attributes;
        // links and special files are refused, whatever their names say.
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
            return false;
        }
        // On a non-Unix system the type stays 0, so only a trailing separator in the name can make
        // the entry a folder.
        const mode_t type = system == ZIP_OPSYS_UNIX ? static_cast<mode_t>((attributes >> 16) & S_IFMT) : 0;
        if (type != 0 && type != S_IFREG && type != S_IFDIR) {
            return false;
        }

        const std::string rawName = info.name;
        std::string name;
        if (!normalisedName(rawName, &name)) {
            return false;
        }
        // rawName cannot be empty here, since normalisedName refused the empty name, so back() is
        // valid.
        const bool isFolder = type == S_IFDIR || rawName.back() == '/' || rawName.back() == '\\';
        if (isFolder) {
            if (info.size != 0) {
                return false;
            }
            addWithParents(name, &plan->folders);
            continue;
        }
        // With totalBytes 100, files of 60 and 50 bytes pass one by one, but 60 + 50 = 110 exceeds
        // the total and ends the plan as over limits.
        if (info.size > limits.fileBytes || info.size > limits.totalBytes || total + info.size > limits.totalBytes) {
            *overLimits = true;
            return false;
        }
        total += info.size;
        // Two stored names that normalise alike, such as "a/b" and "./a\b", count as a duplicate
        // and refuse the archive.
        if (!fileNames.insert(name).second) {
            return false;
        }
        const std::string parent = parentOf(name);
        if (!parent.empty()) {
            addWithParents(parent, &plan->folders);
        }
        // A missing CRC is kept as 0, the same way holdsPlannedEntry reads it.
        const zip_uint32_t crc = (info.valid & ZIP_STAT_CRC) != 0 ? info.crc : 0;
        // The CRC of no bytes is 0: an empty file that claims another is damaged, which its data
        // cannot show, since nothing of it is read.
        if (info.size == 0 && crc != 0) {
            return false;
        }
        plan->files.push_back({ index, name, rawName, info.size, crc });
    }
    plan->total = total;
    // Refuses a name used both as a file and as a folder, such as a file "a" beside a file "a/b",
    // whose parent adds "a".
    for (const std::string& name : fileNames) {
        if (plan->folders.count(name) != 0) {
            return false;
        }
    }
    return true;
}

bool holdsPlannedEntry(zip_t* archive, const FileEntry& entry)
{
    zip_stat_t info;
    zip_stat_init(&info);
    // Reads a missing CRC as 0, as planEntries recorded it, so an entry without a CRC still
    // matches.
    return zip_stat_index(archive, entry.index, ZIP_FL_ENC_RAW, &info) == 0 && (info.valid & ZIP_STAT_NAME) != 0
        && (info.valid & ZIP_STAT_SIZE) != 0 && entry.rawName == info.name && info.size == entry.size
        && ((info.valid & ZIP_STAT_CRC) != 0 ? info.crc : 0) == entry.crc;
}

} // namespace zipwrap
