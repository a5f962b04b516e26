#pragma once

// Private helpers of ZLibWrapLib, shared by its exported functions.

#include <set>
#include <string>
#include <vector>

#include <zip.h>

namespace zipwrap {

// The terminated UTF-16 text as a UTF-8 path with every "\" turned into "/". False for a
// null pointer, an empty text or an unpaired surrogate (a name the file system could not
// hold as the sender meant it).
bool widePathToUtf8(const char16_t* text, std::string* path);

// The path without trailing "/" (a lone "/" stays).
std::string stripTrailingSlashes(std::string path);

// The caller's limits on one archive, all checked against what the archive declares.
struct Limits
{
    zip_uint64_t entries;
    zip_uint64_t fileBytes;
    zip_uint64_t totalBytes;
};

struct FileEntry
{
    zip_uint64_t index;
    std::string name; // relative to the target folder, "/" separators, no "." or ".." parts
    std::string rawName; // as stored, to recognise the entry in another handle on the archive
    zip_uint64_t size;
    zip_uint32_t crc; // 0 when the archive gave none
};

// What an archive asks to be written, once every entry has been checked.
struct Plan
{
    std::set<std::string> folders; // relative folders, each with all its parents
    std::vector<FileEntry> files;
    zip_uint64_t total = 0; // bytes of all files
};

// Adds the folder and each of its parents.
void addWithParents(const std::string& folder, std::set<std::string>* folders);

// The folder part of a relative name ("" for a name at the top).
std::string parentOf(const std::string& name);

// The entry name as a relative path without empty or "." parts. False for an absolute
// name, a drive prefix, a ".." part or a name with no part left.
bool normalisedName(std::string name, std::string* relative);

// Checks every entry of the archive and collects what it asks to be written. False when
// any entry is refused or the limits are exceeded (*overLimits then true).
bool planEntries(zip_t* archive, const Limits& limits, Plan* plan, bool* overLimits);

// Whether archive, which may be another handle on the file than the one the plan was made
// from, still holds the planned entry at its index: the same stored name, size and CRC.
bool holdsPlannedEntry(zip_t* archive, const FileEntry& entry);

} // namespace zipwrap
