#pragma once

// The archived forms of the library (boost text archives, classes at version 0): the message
// type and the first message of a transfer, which describes it to the accepting host, the
// resume messages and the resume record file. They are written with boost, so peers and
// stored records keep the text archive form, and read with TextArchiveReader, which bounds
// every length; accepting hosts use the same read functions. The read functions are false,
// with the outputs unchanged and the reason in *error, for anything but the whole form.

#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/string.hpp>

#include <cstdint>
#include <sstream>
#include <string>
#include <tuple>

#include "ClientBridgeExports.h"
#include "TextArchiveReader.h"

namespace boost {
namespace serialization {

    template <class Archive>
    void serialize(Archive& archive, KV_File_Transfer_Data& data, const unsigned int /*version*/)
    {
        archive& data.prefixText1& data.prefixText2& data.localPath& data.remotePath& data.hostText1& data.hostText2;
        int isFolder = data.isFolder;
        int spare = 0;
        archive& isFolder& spare& data.mode;
        data.isFolder = static_cast<char>(isFolder);
        data.spareFlag = 0;
        if (data.prefixText1.empty() && data.prefixText2.empty())
            archive& data.peerText1& data.peerText2& data.lanAddresses& data.peerMac;
    }

} // namespace serialization
} // namespace boost

namespace bridge {

// The tag that opens every message of a transfer.
constexpr char kArchiveTag[] = "fenwar";
// Messages travel in 1025-byte units ending with a NUL: at most 1024 bytes of archive.
constexpr size_t kMessageText = 1024;
// Text fields and transfer names hold at most 1024 characters.
constexpr size_t kFieldText = 1024;
// A resume record: its name and three numbers.
constexpr size_t kRecordBytes = 2048;

// A transfer's resume record: the item (file number) and the blocks of it already written,
// and the bytes counted so far.
struct Tran_Record
{
    std::string name;
    std::int32_t fileNumber = -1;
    std::int32_t blockNumber = -1;
    std::int64_t size = 0;

    template <class Archive>
    void serialize(Archive& archive, const unsigned int /*version*/)
    {
        archive& name& fileNumber& blockNumber& size;
    }
};

// The message type that opens a connection for a transfer (3000 fresh, 4000 resumed).
std::string writeMessageType(int number);
bool readMessageType(const std::string& text, int* number, std::string* error = nullptr);

// The first message of a transfer: the description and the transfer's name.
std::string writeTransferMessage(const KV_File_Transfer_Data& data, const std::string& name);
bool readTransferMessage(const std::string& text,
    KV_File_Transfer_Data* data,
    std::string* name,
    std::string* error = nullptr);

// The resume record file's content.
std::string writeRecord(const Tran_Record& record);
bool readRecord(const std::string& text, Tran_Record* record, std::string* error = nullptr);

// A resume message: the tag, then the values (bool, 32- and 64-bit numbers) in order.
template <typename... Values>
std::string writeResumeMessage(const Values&... values)
{
    std::ostringstream text;
    {
        boost::archive::text_oarchive archive(text);
        const std::string tag = kArchiveTag;
        archive << tag;
        (archive << ... << values);
    }
    return text.str();
}

template <typename... Values>
bool readResumeMessage(const std::string& text, std::string* error, Values&... values)
{
    if (text.size() > kMessageText) {
        if (error)
            *error = "message of " + std::to_string(text.size()) + " bytes";
        return false;
    }
    TextArchiveReader reader(text);
    std::string tag;
    reader.read(tag, sizeof(kArchiveTag) - 1);
    std::tuple<Values...> read;
    std::apply([&reader](auto&... value) { (reader.read(value), ...); }, read);
    if (!reader.ok() || tag != kArchiveTag) {
        if (error)
            *error = reader.ok() ? "not a transfer message" : reader.error();
        return false;
    }
    std::tie(values...) = read;
    return true;
}

} // namespace bridge
