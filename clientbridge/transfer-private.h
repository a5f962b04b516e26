#pragma once

// The transfer objects shared by the transfer workers, the sender and the receiver: packet
// sizes and the base of the sender and the receiver with its record
// file, speed meter and closing step.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TransferArchive.h"
#include "bridge-private.h"

namespace bridge {

constexpr int kPacket = 6144;
// A data packet's bytes follow its 32-byte header: at most this many.
constexpr int kBlock = 6112;
static_assert(kBlock == kPacket - 32, "data packets carry a 32-byte header");
constexpr int kBufferBlocks = 1024;
using Packet = std::array<char, kPacket>;

// Held while a transfer file is opened or a record file deleted.
class RecordFilesLock
{
public:
    RecordFilesLock();
    ~RecordFilesLock();
    RecordFilesLock(const RecordFilesLock&) = delete;
    RecordFilesLock& operator=(const RecordFilesLock&) = delete;
};

// Transfer names name record files and received files: no separators, no "..".
bool isSafeName(const std::string& name);
// The part after the last "/" (trailing ones ignored).
std::string lastComponent(std::string path);
// Creates folder and its missing parents.
bool makeFolders(const std::string& folder);
// The name under which a receiver stores an item.
std::string storedName(int mode, const std::string& transferName, const std::string& item);

class KV_File_Tran_Object : public std::enable_shared_from_this<KV_File_Tran_Object>
{
public:
    KV_File_Tran_Object(const std::string& name,
        const KV_File_Transfer_Data& parameters,
        std::shared_ptr<KV_Cont_Objet> conn);
    virtual ~KV_File_Tran_Object() = default;

    virtual bool StartTran() { return false; }
    virtual bool ResumeTran() { return false; }
    virtual bool EndTran() { return false; }

    std::string recordPath() const;
    bool saveRecord();
    // Reads the record into the resume fields; a missing record is written new (false).
    bool loadRecord();
    void startSpeedMeter();
    void stopSpeedMeter();
    void speedTick();
    // Stops the meter, deletes the record of a completed transfer and reports the end.
    void finish(bool completed);
    bool sendPacket(const Packet& p);
    bool recvPacket(Packet& p);

    std::atomic<bool> running { false };
    std::string transferName;
    std::string fileName;
    int sampleCount = 0;
    std::array<std::int64_t, 10> speedSamples {};
    std::atomic<int> percent { 0 };
    std::int32_t resumeFileNumber = -1;
    std::int32_t resumeBlockNumber = -1;
    std::int64_t resumeSize = 0;
    bool isFolder = false;
    std::atomic<std::int64_t> totalBytes { 0 };
    std::atomic<std::int64_t> bytesSinceTick { 0 };
    Tran_Record record;
    KV_File_Transfer_Data data;
    std::shared_ptr<KV_Cont_Objet> connection;
    std::mutex connectionsLock;
    std::vector<std::shared_ptr<KV_Cont_Objet>> connections;

private:
    std::mutex meterLock;
    std::condition_variable meterWake;
};

// The sender or the receiver of a transfer.
std::shared_ptr<KV_File_Tran_Object> makeTransferObject(bool sender,
    const std::string& name,
    const KV_File_Transfer_Data& data,
    std::shared_ptr<KV_Cont_Objet> connection);

} // namespace bridge
