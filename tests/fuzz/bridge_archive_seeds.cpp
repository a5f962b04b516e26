// Writes the seeds of the bridge_archive fuzz target with the library's own writers, so they
// hold exactly what peers send and the library stores: bridge_archive_seeds <folder>.
// tests/fuzz/make_seeds.py runs it from the fuzz build.

#include <cstdint>
#include <cstdio>
#include <string>

#include "TransferArchive.h"

namespace {

// Writes one seed file: the reader byte that bridge_archive takes from its first input byte, then
// the text. Returns false if the file cannot be opened, not every byte is written, or closing
// fails; the file is still closed after a short write.
bool write(const std::string& folder, const char* name, char reader, const std::string& text)
{
    std::FILE* file = std::fopen((folder + "/" + name).c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    // A char plus a std::string gives a string that starts with that char, so reader 0 becomes a
    // leading NUL byte.
    const std::string bytes = reader + text;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

} // namespace

// Exits with 2 on a wrong argument count, 1 if any seed fails, and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bridge_archive_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];

    KV_File_Transfer_Data fresh;
    fresh.peerText1 = "p1";
    fresh.peerText2 = "p2";
    fresh.lanAddresses = "192.168.1.20|10.0.0.7";
    fresh.peerMac = "@C++0a:1b:2c:3d:4e:5f";
    fresh.localPath = "/home/u/\xe6\x89\x93\xe5\x8d\xb0/report 1.pdf";
    fresh.remotePath = "/home/peer/Downloads";
    fresh.hostText1 = "h1";
    fresh.hostText2 = "h2";
    fresh.mode = 100;
    // A copy of fresh that differs in its prefix, folder flag and mode, so the two first-message
    // seeds cover both forms.
    KV_File_Transfer_Data prefixed = fresh;
    prefixed.prefixText1 = "prefix";
    prefixed.isFolder = 1;
    prefixed.mode = 1201;
    bridge::Tran_Record record;
    record.name = "4f1c9e2a-transfer";
    record.fileNumber = 2;
    record.blockNumber = 1024;
    // 3000000000 is above the 32-bit signed maximum of 2147483647, so round-tripping this size
    // needs its 64-bit field.
    record.size = 3000000000;

    // The && chain stops at the first failing write, so later seeds are not written. Reader bytes
    // 0 to 5 match the six cases of bridge_archive's switch, and "forged-length" reuses reader 2.
    const bool ok = write(folder, "message-type", 0, bridge::writeMessageType(3000))
        && write(folder, "first-message", 1, bridge::writeTransferMessage(fresh, "4f1c9e2a-transfer"))
        && write(folder, "first-message-prefixed", 1, bridge::writeTransferMessage(prefixed, "t2"))
        && write(folder, "resume-found", 2, bridge::writeResumeMessage(true))
        && write(folder,
            "resume-position",
            3,
            bridge::writeResumeMessage(std::int32_t(2), std::int32_t(1024), std::int64_t(3000000000)))
        && write(folder,
            "resume-answer",
            4,
            bridge::writeResumeMessage(true, std::int32_t(-1), std::int32_t(-1), std::int64_t(0)))
        && write(folder, "record", 5, bridge::writeRecord(record))
        && write(folder, "forged-length", 2, "4000000000 serialization::archive 19 6 fenwar 1");
    return ok ? 0 : 1;
}
