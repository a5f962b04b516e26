// The archived forms the library exchanges with peers and keeps in resume records: written by
// boost as before, read back by the bounded reader exactly as boost reads them, and anything
// else refused before a length is trusted.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <boost/archive/text_iarchive.hpp>

#include "TransferArchive.h"
#include "TransferFieldsText.h"

namespace {

using bridge::Tran_Record;

// "22 serialization::archive <this build's library version> " and the rest.
std::string archive(const std::string& rest)
{
    // Boost writes its signature as a length-prefixed string, where 22 is the character count of
    // "serialization::archive", followed by the library version. The expected texts therefore
    // follow the version this build's boost reports rather than a fixed number.
    return "22 serialization::archive " + std::to_string(static_cast<unsigned>(boost::archive::BOOST_ARCHIVE_VERSION()))
        + " " + rest;
}

// What boost's own reader takes from a first message.
void boostReadTransferMessage(const std::string& text, KV_File_Transfer_Data& data, std::string& name)
{
    // Constructing the text_iarchive reads and checks the signature and version itself. The first
    // string read afterwards is the tag, which is discarded, and then the fields and the name
    // follow in the writer's order.
    std::istringstream stream(text);
    boost::archive::text_iarchive in(stream);
    std::string tag;
    in >> tag >> data >> name;
}

// The wire and record forms stay exactly what boost writes.
TEST(TransferArchive, WritesTheTextArchiveFormPeersRead)
{
    // A message type is the header, the tag with its length prefix, and the number.
    EXPECT_EQ(bridge::writeMessageType(3000), archive("6 fenwar 3000\n"));
    KV_File_Transfer_Data data;
    data.localPath = "/a b";
    data.isFolder = 1;
    data.mode = 100;
    // Each string is written as its length, a space, then its characters. An empty field therefore
    // reads "0 " plus the separator, which gives the double spaces. "4 /a b" keeps its inner space
    // because the length, not the space, ends the field. The "0 0" after the tag is what the cases
    // below call class tracking and class version.
    EXPECT_EQ(bridge::writeTransferMessage(data, "nm"),
        archive("6 fenwar 0 0 0  0  4 /a b 0  0  0  1 0 100 0  0  0  0  2 nm\n"));
    data.prefixText1 = "x";
    // Once prefixText1 is non-empty, the four empty text fields that followed mode in the previous
    // archive are no longer written.
    EXPECT_EQ(bridge::writeTransferMessage(data, "nm"), archive("6 fenwar 0 0 1 x 0  4 /a b 0  0  0  1 0 100 2 nm\n"));
    // The flag true is written as 1, and 1 << 40 is 1099511627776.
    EXPECT_EQ(bridge::writeResumeMessage(true, std::int32_t(-1), std::int32_t(7), std::int64_t(1) << 40),
        archive("6 fenwar 1 -1 7 1099511627776\n"));
    Tran_Record record;
    record.name = "abc";
    record.size = 5;
    // Only name and size were set, so fileNumber and blockNumber show their default of -1.
    EXPECT_EQ(bridge::writeRecord(record), archive("0 0 3 abc -1 -1 5\n"));
}

TEST(TransferArchive, ReadsBackWhatTheWriterWritesAsBoostDoes)
{
    const std::string longest(800, 'L'); // as long as a message leaves room for
    // This value holds a space, a newline, a tab, an embedded NUL (kept by the length-7
    // constructor), UTF-8 bytes, and a " 12 x" tail that looks like a length and text. A reader
    // that splits on whitespace or stops at NUL would differ from boost here.
    const std::string awkward = std::string("a b\n\t\0c", 7) + "\xe6\x89\x93\xe5\x8d\xb0 12 x";
    std::vector<std::pair<KV_File_Transfer_Data, std::string>> messages;
    KV_File_Transfer_Data d;
    d.localPath = awkward;
    d.remotePath = "/home/u/Downloads";
    d.hostText1 = longest;
    d.peerText1 = "peer";
    d.lanAddresses = "192.168.1.2|10.0.0.5";
    d.peerMac = "@C++0a:0b";
    d.isFolder = 1;
    d.mode = 1201;
    messages.push_back({ d, "t1" });
    d.prefixText2 = "prefix"; // the peer fields are left out of the archive
    d.hostText1.clear();
    // The minimum int32 is spelled this way because 2147483648 alone does not fit in an int.
    d.mode = -2147483647 - 1;
    messages.push_back({ d, awkward });
    messages.push_back({ KV_File_Transfer_Data(), std::string(900, 'n') });

    for (const auto& message : messages) {
        const std::string text = bridge::writeTransferMessage(message.first, message.second);
        // Every written message must fit within kMessageText, the bound the reader enforces.
        ASSERT_LE(text.size(), bridge::kMessageText);
        KV_File_Transfer_Data ours;
        KV_File_Transfer_Data theirs;
        // These fields are not carried by the archive. Presetting them equally on both targets
        // checks that the reader leaves them untouched.
        ours.userValue = theirs.userValue = 42; // not in the archive: kept
        ours.peerMac = theirs.peerMac = "kept";
        std::string ourName;
        std::string theirName;
        std::string error;
        ASSERT_TRUE(bridge::readTransferMessage(text, &ours, &ourName, &error)) << error;
        boostReadTransferMessage(text, theirs, theirName);
        // The comparison text includes each field's length, so a value cut at the NUL would not
        // compare equal.
        EXPECT_EQ(transferFieldsText(ours), transferFieldsText(theirs));
        EXPECT_EQ(ourName, theirName);
        EXPECT_EQ(ourName, message.second);
    }

    int number = 0;
    ASSERT_TRUE(bridge::readMessageType(bridge::writeMessageType(4000), &number));
    EXPECT_EQ(number, 4000);

    const std::int32_t low32 = std::numeric_limits<std::int32_t>::min();
    const std::int64_t low64 = std::numeric_limits<std::int64_t>::min();
    const std::int64_t high64 = std::numeric_limits<std::int64_t>::max();
    bool found = false;
    std::int32_t file = 0;
    std::int32_t block = 0;
    std::int64_t size = 0;
    // Both int32 extremes and the minimum int64 must survive the round trip unchanged.
    ASSERT_TRUE(bridge::readResumeMessage(
        bridge::writeResumeMessage(true, low32, 2147483647, low64), nullptr, found, file, block, size));
    EXPECT_EQ(std::make_tuple(found, file, block, size), std::make_tuple(true, low32, 2147483647, low64));
    // A resume written with false carries no numbers, and the overload that takes only the flag
    // reads it.
    ASSERT_TRUE(bridge::readResumeMessage(bridge::writeResumeMessage(false), nullptr, found));
    EXPECT_FALSE(found);

    Tran_Record record;
    // 1024 characters is accepted here, while the 1025-character name in the record cases below is
    // refused.
    record.name = std::string(1024, 'r');
    record.fileNumber = 3;
    record.blockNumber = 0;
    record.size = high64;
    Tran_Record read;
    ASSERT_TRUE(bridge::readRecord(bridge::writeRecord(record), &read));
    EXPECT_EQ(std::tie(read.name, read.fileNumber, read.blockNumber, read.size),
        std::tie(record.name, record.fileNumber, record.blockNumber, record.size));
}

// A forged length used to be allocated and zero-filled before anything was checked.
TEST(TransferArchive, ForgedLengthIsRefusedAtOnceWithLittleMemory)
{
    // The leading length claims 4000000000 characters inside a 47-byte text. The reader must
    // refuse it from the length alone.
    const std::string forged = "4000000000 serialization::archive 19 6 fenwar 1";
    ASSERT_EQ(forged.size(), 47u);
    // ru_maxrss is the peak resident size in kilobytes, so the check below allows at most 16 MiB
    // of growth across all four reads.
    rusage before {};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();

    bool found = false;
    int number = 0;
    KV_File_Transfer_Data data;
    std::string name;
    Tran_Record record;
    std::string error;
    EXPECT_FALSE(bridge::readResumeMessage(forged, &error, found));
    // The error text quotes the refused length.
    EXPECT_NE(error.find("4000000000"), std::string::npos) << error;
    EXPECT_FALSE(bridge::readMessageType(forged, &number));
    EXPECT_FALSE(bridge::readTransferMessage(forged, &data, &name));
    EXPECT_FALSE(bridge::readRecord(forged, &record));

    rusage after {};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024); // kilobytes
}

TEST(TransferArchive, RefusesTruncatedAndOversizedArchives)
{
    // With the 6 characters "1 1 1 " added, this archive comes to 1031 characters.
    const std::string tooLong = std::string(1025 - archive("6 fenwar ").size(), '1');
    // 18446744073709551638 is 2^64 + 22, which would wrap to exactly the signature's true length,
    // so the reader must detect overflow instead of wrapping. Version 65536 and numbers one past
    // each integer range probe the bounds.
    const struct
    {
        const char* what;
        std::string text;
    } resumes[] = {
        { "empty", "" },
        { "signature cut", "22 serialization::archiv" },
        { "no library version", "22 serialization::archive" },
        { "no tag", archive("") },
        { "tag cut", archive("6 fenw") },
        { "no values", archive("6 fenwar") },
        { "values missing", archive("6 fenwar 1 -1 -1") },
        { "signature length forged", "4000000000 serialization::archive 19 6 fenwar 1" },
        { "signature length beyond 64 bits", "18446744073709551638 serialization::archive 18 6 fenwar 1" },
        { "negative signature length", "-1 serialization::archive 18 6 fenwar 1" },
        { "tag length forged", archive("4000000000 fenwar 1 1 1 1") },
        { "tag length past the end", archive("60 fenwar 1 1 1 1") },
        { "other tag", archive("6 fenwaR 1 1 1 1") },
        { "library version 0", "22 serialization::archive 0 6 fenwar 1 1 1 1" },
        { "library version too new", "22 serialization::archive 65536 6 fenwar 1 1 1 1" },
        { "flag other than 0 or 1", archive("6 fenwar 2 1 1 1") },
        { "32-bit number too large", archive("6 fenwar 1 2147483648 1 1") },
        { "32-bit number too small", archive("6 fenwar 1 -2147483649 1 1") },
        { "64-bit number too large", archive("6 fenwar 1 1 1 9223372036854775808") },
        { "not a number", archive("6 fenwar 1 x 1 1") },
        { "longer than a message", archive("6 fenwar 1 1 1 " + tooLong) },
    };
    // All outputs start at values no archive here would give. Seeing them unchanged after a
    // refusal shows nothing is stored from a partly read archive.
    for (const auto& c : resumes) {
        bool found = true;
        std::int32_t file = 5;
        std::int32_t block = 6;
        std::int64_t size = 7;
        EXPECT_FALSE(bridge::readResumeMessage(c.text, nullptr, found, file, block, size)) << c.what;
        EXPECT_EQ(std::make_tuple(found, file, block, size), std::make_tuple(true, 5, 6, std::int64_t(7))) << c.what;
    }

    // A first message ends with the transfer's name, so every cut of it is refused.
    KV_File_Transfer_Data data;
    data.localPath = "/home/u/a.bin";
    data.peerMac = "@C++peer";
    data.mode = 100;
    const std::string first = bridge::writeTransferMessage(data, "name1");
    // Cut lengths stop at two below the full size. The cut that drops only the final newline, and
    // still holds the whole name, is not among them.
    for (size_t length = 0; length + 1 < first.size(); ++length) {
        KV_File_Transfer_Data read;
        read.mode = 9;
        std::string name = "kept";
        EXPECT_FALSE(bridge::readTransferMessage(first.substr(0, length), &read, &name)) << length;
        EXPECT_EQ(read.mode, 9);
        EXPECT_EQ(name, "kept");
    }
    // 1025 characters exceeds a text field, 900 runs past the end, and a 1 in the tracking or
    // class version slot is refused.
    const struct
    {
        const char* what;
        std::string text;
    } firsts[] = {
        { "field longer than a text field",
            archive("6 fenwar 0 0 0  0  1025 " + std::string(1025, 'a') + " 0  0  0  0 0 1") },
        { "field length past the end", archive("6 fenwar 0 0 0  0  900 /a 0  0  0  0 0 100 0  0  0  0  2 nm") },
        { "tracked class", archive("6 fenwar 1 0 0  0  0  0  0  0  0 0 100 0  0  0  0  2 nm") },
        { "newer class version", archive("6 fenwar 0 1 0  0  0  0  0  0  0 0 100 0  0  0  0  2 nm") },
    };
    for (const auto& c : firsts) {
        std::string name;
        EXPECT_FALSE(bridge::readTransferMessage(c.text, &data, &name)) << c.what;
    }

    // The last case is a valid record padded with 2048 spaces, refused for its size alone.
    const struct
    {
        const char* what;
        std::string text;
    } records[] = {
        { "name cut", archive("0 0 6 abc") },
        { "numbers missing", archive("0 0 3 abc 1") },
        { "name longer than a transfer name", archive("0 0 1025 " + std::string(1025, 'a') + " 1 1 1") },
        { "larger than a record", archive("0 0 3 abc 1 1 1" + std::string(2048, ' ')) },
    };
    for (const auto& c : records) {
        Tran_Record record;
        record.name = "kept";
        EXPECT_FALSE(bridge::readRecord(c.text, &record)) << c.what;
        // A refused record leaves the target's name as it was.
        EXPECT_EQ(record.name, "kept") << c.what;
    }
}

} // namespace
