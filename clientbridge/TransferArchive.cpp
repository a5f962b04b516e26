// The archived forms of the library: boost writes them, TextArchiveReader reads them back.

#include "TransferArchive.h"

namespace bridge {

namespace {

    template <typename Write>
    std::string archiveText(const Write& write)
    {
        // The archive is scoped so its destructor finishes writing before str() is taken.
        std::ostringstream text;
        {
            boost::archive::text_oarchive archive(text);
            write(archive);
        }
        return text.str();
    }

    bool refuse(std::string* error, const std::string& reason)
    {
        // error may be null; the reason is then dropped.
        if (error)
            *error = reason;
        return false;
    }

    // Reader problems first, then a wrong tag.
    bool finish(const TextArchiveReader& reader, const std::string& tag, std::string* error)
    {
        if (!reader.ok())
            return refuse(error, reader.error());
        if (tag != kArchiveTag)
            return refuse(error, "not a transfer message");
        return true;
    }

} // namespace

std::string writeMessageType(int number)
{
    // Written as the tag followed by the int.
    return archiveText([number](boost::archive::text_oarchive& archive) {
        const std::string tag = kArchiveTag;
        archive << tag << number;
    });
}

bool readMessageType(const std::string& text, int* number, std::string* error)
{
    std::int32_t value = 0;
    // Read as one 32-bit number after the tag; *number is set only on success.
    if (!readResumeMessage(text, error, value))
        return false;
    *number = value;
    return true;
}

std::string writeTransferMessage(const KV_File_Transfer_Data& data, const std::string& name)
{
    return archiveText([&data, &name](boost::archive::text_oarchive& archive) {
        const std::string tag = kArchiveTag;
        archive << tag << data << name;
    });
}

bool readTransferMessage(const std::string& text, KV_File_Transfer_Data* data, std::string* name, std::string* error)
{
    // Over-long text is refused before any parsing.
    if (text.size() > kMessageText)
        return refuse(error, "message of " + std::to_string(text.size()) + " bytes");
    TextArchiveReader reader(text);
    std::string tag;
    // The tag may be at most as long as kArchiveTag; finish compares it afterwards.
    reader.read(tag, sizeof(kArchiveTag) - 1);
    // The same fields in the same order as the serialize function above.
    KV_File_Transfer_Data read;
    reader.readClassHeader();
    for (std::string* field :
        { &read.prefixText1, &read.prefixText2, &read.localPath, &read.remotePath, &read.hostText1, &read.hostText2 })
        reader.read(*field, kFieldText);
    std::int32_t isFolder = 0;
    std::int32_t spare = 0;
    reader.read(isFolder);
    reader.read(spare);
    reader.read(read.mode);
    // Narrowed to char, as serialize does.
    read.isFolder = static_cast<char>(isFolder);
    // The peer fields are read only when both prefix texts are empty, the same condition serialize
    // writes them under.
    if (read.prefixText1.empty() && read.prefixText2.empty()) {
        for (std::string* field : { &read.peerText1, &read.peerText2, &read.lanAddresses, &read.peerMac })
            reader.read(*field, kFieldText);
    }
    std::string readName;
    reader.read(readName, kFieldText);
    if (!finish(reader, tag, error))
        return false;
    // Fields the archive does not carry keep their values, as boost leaves them.
    read.userValue = data->userValue;
    if (!(read.prefixText1.empty() && read.prefixText2.empty())) {
        read.peerText1 = data->peerText1;
        read.peerText2 = data->peerText2;
        read.lanAddresses = data->lanAddresses;
        read.peerMac = data->peerMac;
    }
    *data = std::move(read);
    *name = std::move(readName);
    return true;
}

std::string writeRecord(const Tran_Record& record)
{
    return archiveText([&record](boost::archive::text_oarchive& archive) { archive << record; });
}

bool readRecord(const std::string& text, Tran_Record* record, std::string* error)
{
    // A resume record carries no tag; it is bounded by kRecordBytes instead of the message size.
    if (text.size() > kRecordBytes)
        return refuse(error, "record of " + std::to_string(text.size()) + " bytes");
    TextArchiveReader reader(text);
    Tran_Record read;
    reader.readClassHeader();
    reader.read(read.name, kFieldText);
    reader.read(read.fileNumber);
    reader.read(read.blockNumber);
    reader.read(read.size);
    if (!reader.ok())
        return refuse(error, reader.error());
    *record = std::move(read);
    return true;
}

} // namespace bridge
