// The client bridge library's archive readers: the message type and the first message of a
// transfer, the resume messages and the resume record, all of which come from a peer or a
// file on disk.
//
// Input: one byte choosing the reader (0 message type, 1 first message, 2 resume flag,
// 3 resume position, 4 resume flag and position, 5 resume record), then the archive text.
//
// Checks (a broken one aborts): a message longer than 1024 bytes or a record longer than 2048
// is refused; a refused read leaves its outputs as they were; no accepted text is longer than
// 1024 bytes; what a reader accepts, written again by the library's writer, reads back the same.
// The memory limit of the run catches a length that is allocated before it is checked.

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#include "FuzzSupport.h"
#include "TransferArchive.h"
#include "TransferFieldsText.h"

namespace {

using Position = std::tuple<std::int32_t, std::int32_t, std::int64_t>;

void firstMessage(const std::string& text)
{
    KV_File_Transfer_Data data;
    data.peerMac = "unchanged";
    data.mode = 77;
    std::string name = "unchanged";
    if (!bridge::readTransferMessage(text, &data, &name)) {
        FUZZ_CHECK(data.peerMac == "unchanged" && data.mode == 77 && name == "unchanged");
        return;
    }
    FUZZ_CHECK(text.size() <= bridge::kMessageText);
    for (const std::string* field : { &data.prefixText1,
             &data.prefixText2,
             &data.localPath,
             &data.remotePath,
             &data.hostText1,
             &data.hostText2,
             &data.peerText1,
             &data.peerText2,
             &data.lanAddresses,
             &data.peerMac,
             &name })
        FUZZ_CHECK(field->size() <= bridge::kFieldText);
    // The writer's form may be a byte longer than the input (its closing new line).
    const std::string again = bridge::writeTransferMessage(data, name);
    if (again.size() <= bridge::kMessageText) {
        KV_File_Transfer_Data reread;
        reread.peerMac = "unchanged";
        std::string rereadName;
        FUZZ_CHECK(bridge::readTransferMessage(again, &reread, &rereadName));
        FUZZ_CHECK(transferFieldsText(reread) == transferFieldsText(data) && rereadName == name);
    }
}

template <typename... Values>
void resumeMessage(const std::string& text, std::tuple<Values...> values)
{
    const std::tuple<Values...> before = values;
    const bool read
        = std::apply([&text](auto&... value) { return bridge::readResumeMessage(text, nullptr, value...); }, values);
    if (!read) {
        FUZZ_CHECK(values == before);
        return;
    }
    FUZZ_CHECK(text.size() <= bridge::kMessageText);
    const std::string again
        = std::apply([](const auto&... value) { return bridge::writeResumeMessage(value...); }, values);
    std::tuple<Values...> reread = before;
    FUZZ_CHECK(
        std::apply([&again](auto&... value) { return bridge::readResumeMessage(again, nullptr, value...); }, reread));
    FUZZ_CHECK(reread == values);
}

void record(const std::string& text)
{
    bridge::Tran_Record read;
    read.name = "unchanged";
    if (!bridge::readRecord(text, &read)) {
        FUZZ_CHECK(read.name == "unchanged" && read.fileNumber == -1 && read.size == 0);
        return;
    }
    FUZZ_CHECK(text.size() <= bridge::kRecordBytes && read.name.size() <= bridge::kFieldText);
    bridge::Tran_Record reread;
    FUZZ_CHECK(bridge::readRecord(bridge::writeRecord(read), &reread));
    FUZZ_CHECK(std::tie(reread.name, reread.fileNumber, reread.blockNumber, reread.size)
        == std::tie(read.name, read.fileNumber, read.blockNumber, read.size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 6) {
    case 0: {
        int number = 5;
        if (!bridge::readMessageType(text, &number)) {
            FUZZ_CHECK(number == 5);
        } else {
            int reread = 0;
            FUZZ_CHECK(bridge::readMessageType(bridge::writeMessageType(number), &reread) && reread == number);
        }
        break;
    }
    case 1:
        firstMessage(text);
        break;
    case 2:
        resumeMessage(text, std::make_tuple(false));
        break;
    case 3:
        resumeMessage(text, Position { 1, 2, 3 });
        break;
    case 4:
        resumeMessage(text, std::tuple_cat(std::make_tuple(true), Position { 1, 2, 3 }));
        break;
    default:
        record(text);
        break;
    }
    return 0;
}
