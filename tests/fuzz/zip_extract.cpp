// ZipExtract, which unpacks archives that usually come from another user, and the reader,
// which reads their files into memory after the same checks.
//
// Input: one byte of setup, then the archive. Setup bit 0 fills the target folder before the
// call with a file, a folder and a symbolic link to a folder outside it; bit 1 passes the
// target with a trailing "/".
//
// Checks (a broken one aborts): nothing appears beside the target folder or in the folder the
// link points to; the target holds only folders and regular files afterwards (the planted link
// stays as it was); a refused archive leaves the target as it was. Entries may carry any name,
// the library's temporary names included, so leftovers are not told apart by their names.
// The reader opens every archive ZipExtract unpacks (it checks nothing more), lists its names
// sorted and once each, finds each by its name, and reads each file as the unpacking wrote it;
// on any archive it opens, a read gives the size asked for or fails.
//
// The folders live in zip-fuzz-<pid> below TMPDIR; that folder stays behind, as libFuzzer ends the
// process without running exit handlers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "FuzzSupport.h"
#include "ZLibWrapLib.h"

namespace fs = std::filesystem;

namespace {

const char* const KEPT_TEXT = "kept";

struct Folders
{
    fs::path base; // private to this process
    fs::path area; // holds the target and nothing else
    fs::path target;
    fs::path outside; // where the planted link points
    fs::path archive;
};

const Folders& folders()
{
    static const Folders made = [] {
        const char* tmp = std::getenv("TMPDIR");
        Folders f;
        f.base = fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / ("zip-fuzz-" + std::to_string(::getpid()));
        fs::remove_all(f.base);
        f.area = f.base / "a";
        f.target = f.area / "target";
        f.outside = f.base / "outside";
        f.archive = f.base / "in.zip";
        fs::create_directories(f.area);
        fs::create_directories(f.outside);
        return f;
    }();
    return made;
}

std::u16string wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end()); // the paths here are ASCII
}

bool isEmptyFolder(const fs::path& path)
{
    return fs::is_directory(fs::symlink_status(path)) && fs::is_empty(path);
}

std::string contentOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The planted target: as it was before the call.
bool isPlantedTarget(const Folders& f)
{
    size_t count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(f.target)) {
        (void)entry;
        ++count;
    }
    return count == 3 && fs::is_symlink(f.target / "link") && fs::read_symlink(f.target / "link") == f.outside
        && isEmptyFolder(f.target / "folder") && fs::is_regular_file(fs::symlink_status(f.target / "kept.txt"))
        && contentOf(f.target / "kept.txt") == KEPT_TEXT;
}

// Files larger than this are read only in part when the unpacking did not vouch for them, so
// that a declared size cannot make the target allocate what the archive does not hold.
constexpr unsigned long long LARGEST_UNCHECKED_READ = 1ULL << 20;

// Checks the reader against the archive and, when it was unpacked (unpacked), against what
// the unpacking wrote into the target.
void checkReader(const Folders& f, const std::u16string& archive, bool unpacked, bool planted)
{
    ZipReader* reader
        = ZipReaderOpen(archive.c_str(), ZLIBWRAP_MAX_ENTRIES, ZLIBWRAP_MAX_TOTAL_SIZE, ZLIBWRAP_MAX_TOTAL_SIZE);
    if (reader == nullptr) {
        FUZZ_CHECK(!unpacked);
        return;
    }
    const unsigned long long count = ZipReaderCount(reader);
    FUZZ_CHECK(ZipReaderName(reader, count) == nullptr);
    std::string previous;
    for (unsigned long long i = 0; i < count; ++i) {
        const char* name = ZipReaderName(reader, i);
        FUZZ_CHECK(name != nullptr && *name != '\0' && *name != '/');
        FUZZ_CHECK(i == 0 || previous < name);
        previous = name;
        FUZZ_CHECK(ZipReaderFind(reader, name) == static_cast<long long>(i));
        const unsigned long long size = ZipReaderSize(reader, i);
        const bool folder = previous.back() == '/';
        const fs::path placed = f.target / previous;
        if (folder) {
            FUZZ_CHECK(size == 0);
            char byte = 0;
            FUZZ_CHECK(ZipReaderRead(reader, i, &byte, 1) == -1);
            FUZZ_CHECK(!unpacked || fs::is_directory(fs::symlink_status(placed)));
            continue;
        }
        const bool whole = unpacked || size <= LARGEST_UNCHECKED_READ;
        std::vector<char> buffer(static_cast<size_t>(whole ? size : LARGEST_UNCHECKED_READ));
        const long long got = ZipReaderRead(reader, i, buffer.data(), buffer.size());
        FUZZ_CHECK(got == -1 || got == static_cast<long long>(buffer.size()));
        if (unpacked) {
            FUZZ_CHECK(got == static_cast<long long>(size) && fs::is_regular_file(fs::symlink_status(placed)));
            const std::string content = contentOf(placed);
            FUZZ_CHECK(content == std::string(buffer.begin(), buffer.end()));
        }
    }
    if (unpacked && !planted) {
        unsigned long long placed = 0;
        for (auto it = fs::recursive_directory_iterator(f.target); it != fs::recursive_directory_iterator(); ++it) {
            ++placed;
        }
        FUZZ_CHECK(placed == count);
    }
    ZipReaderClose(reader);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const Folders& f = folders();
    const bool planted = (data[0] & 1) != 0;
    const bool trailingSlash = (data[0] & 2) != 0;

    fs::remove_all(f.target);
    if (planted) {
        fs::create_directories(f.target / "folder");
        fs::create_directory_symlink(f.outside, f.target / "link");
        std::ofstream(f.target / "kept.txt", std::ios::binary) << KEPT_TEXT;
    }
    std::ofstream(f.archive, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data) + 1, static_cast<std::streamsize>(size - 1));

    const std::u16string archive = wide(f.archive.string());
    const std::u16string target = wide(f.target.string() + (trailingSlash ? "/" : ""));
    const int result = ZipExtract(archive.c_str(), target.c_str());
    FUZZ_CHECK(result == 0 || result == 1);

    // Nothing outside the target.
    FUZZ_CHECK(isEmptyFolder(f.outside));
    for (const fs::directory_entry& entry : fs::directory_iterator(f.area)) {
        FUZZ_CHECK(entry.path() == f.target);
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(f.base)) {
        FUZZ_CHECK(entry.path() == f.area || entry.path() == f.outside || entry.path() == f.archive);
    }

    // Inside it: folders and regular files only, besides the planted link.
    if (fs::exists(fs::symlink_status(f.target))) {
        FUZZ_CHECK(fs::is_directory(fs::symlink_status(f.target)));
        for (auto it = fs::recursive_directory_iterator(f.target); it != fs::recursive_directory_iterator(); ++it) {
            const fs::file_status status = it->symlink_status();
            if (planted && it->path() == f.target / "link") {
                FUZZ_CHECK(fs::is_symlink(status) && fs::read_symlink(it->path()) == f.outside);
                continue;
            }
            FUZZ_CHECK(fs::is_directory(status) || fs::is_regular_file(status));
        }
    }

    if (result == 0) {
        if (planted) {
            FUZZ_CHECK(isPlantedTarget(f));
        } else {
            FUZZ_CHECK(!fs::exists(fs::symlink_status(f.target)));
        }
    } else if (planted) {
        FUZZ_CHECK(fs::is_symlink(f.target / "link"));
    }

    checkReader(f, archive, result == 1, planted);
    return 0;
}
