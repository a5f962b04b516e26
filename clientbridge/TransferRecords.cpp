// Resume records, the speed meter and the closing step of a transfer object.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "transfer-private.h"

namespace bridge {

namespace {

    // A single process-wide mutex, taken through RecordFilesLock.
    std::mutex g_recordFilesLock;

} // namespace

// Locks when built and unlocks when destroyed. std::mutex is not recursive, so nesting two of
// these on one thread deadlocks.
RecordFilesLock::RecordFilesLock()
{
    g_recordFilesLock.lock();
    std::cout << "修改编码并且上锁" << std::endl;
}

RecordFilesLock::~RecordFilesLock()
{
    std::cout << "修改编码并且解锁" << std::endl;
    g_recordFilesLock.unlock();
}

// The transfer name becomes a record file name. It must be non-empty, at most 1024 characters, and
// free of slashes, backslashes and "..", so "a..b" is refused as well.
bool isSafeName(const std::string& name)
{
    return !name.empty() && name.size() <= 1024 && name.find('/') == std::string::npos
        && name.find('\\') == std::string::npos && name.find("..") == std::string::npos;
}

// Trailing slashes are ignored except for a lone "/": "/a/b/" gives "b", "/" gives "/", and "name"
// gives "name".
std::string lastComponent(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates each prefix that ends before a '/', starting the search at index 1 so a leading root
// slash is not treated as a prefix. For "/a/b/c" it makes "/a", then "/a/b", then "/a/b/c".
// Failures on the prefixes are ignored, and only the last mkdir decides the result, which counts
// an already existing entry as success.
bool makeFolders(const std::string& folder)
{
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        mkdir(folder.substr(0, slash).c_str(), 0755);
    return mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}

namespace {

    // Modes 100, 101 and 1200–1202 name the transfer after the local path, modes 200–202, 1100 and
    // 1101 after the remote path, and any other mode gets an empty name.
    std::string fileNameForMode(const KV_File_Transfer_Data& data)
    {
        switch (data.mode) {
        case 100:
        case 101:
        case 1200:
        case 1201:
        case 1202:
            return lastComponent(data.localPath);
        case 200:
        case 201:
        case 202:
        case 1100:
        case 1101:
            return lastComponent(data.remotePath);
        default:
            return std::string();
        }
    }

} // namespace

KV_File_Tran_Object::KV_File_Tran_Object(const std::string& name,
    const KV_File_Transfer_Data& parameters,
    std::shared_ptr<KV_Cont_Objet> conn)
    : transferName(name)
    , fileName(fileNameForMode(parameters))
    , isFolder(parameters.isFolder != 0)
    , data(parameters)
    , connection(std::move(conn))
{
    record.name = name;
    // The first connection also starts the list that DLL_Recv_add_socket adds to.
    if (connection)
        connections.push_back(connection);
}

std::string KV_File_Tran_Object::recordPath() const
{
    return appPath() + "LOG_TEXT/" + transferName;
}

bool KV_File_Tran_Object::saveRecord()
{
    try {
        // Each save opens with "wb" and so replaces the whole record. Any exception turns into
        // false.
        const std::string path = recordPath().substr(0, 1024);
        std::FILE* file = nullptr;
        {
            RecordFilesLock lock;
            makeFolders(appPath() + "LOG_TEXT");
            file = std::fopen(path.c_str(), "wb");
        }
        if (!file)
            return false;
        const std::string bytes = writeRecord(record);
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // Success needs both a complete write and a clean close.
        return std::fclose(file) == 0 && ok;
    } catch (...) {
        return false;
    }
}

bool KV_File_Tran_Object::loadRecord()
{
    std::FILE* file = nullptr;
    {
        RecordFilesLock lock;
        file = std::fopen(recordPath().c_str(), "rb");
    }
    // With no record file, the current (fresh) record is written out and the call reports that
    // nothing was loaded.
    if (!file) {
        saveRecord();
        return false;
    }
    // A record is short; anything longer than a record can be is refused unread.
    std::string bytes(kRecordBytes + 1, '\0');
    // Reading one byte more than a record can hold lets readRecord notice an oversized file.
    bytes.resize(std::fread(&bytes[0], 1, bytes.size(), file));
    std::fclose(file);
    std::string error;
    if (!readRecord(bytes, &record, &error)) {
        std::cout << "无法读取的续传记录 " << recordPath() << ": " << error << std::endl;
        return false;
    }
    // The loaded position becomes the point the next ResumeTran continues from.
    resumeFileNumber = record.fileNumber;
    resumeBlockNumber = record.blockNumber;
    resumeSize = record.size;
    std::cout << "读取断点续传文件——读取文件编号" << record.fileNumber << "文件片编号" << record.blockNumber
              << "文件大小" << record.size << std::endl;
    return true;
}

// The object must already be owned by a shared_ptr (shared_from_this). The detached thread holds
// that pointer, so the object lives at least as long as the meter. The thread wakes every 500 ms
// to take a sample, and ends as soon as running is cleared.
void KV_File_Tran_Object::startSpeedMeter()
{
    sampleCount = 0;
    speedSamples.fill(0);
    totalBytes = 0;
    bytesSinceTick = 0;
    running = true;
    std::shared_ptr<KV_File_Tran_Object> self = shared_from_this();
    std::thread([self] {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(self->meterLock);
                self->meterWake.wait_for(lock, std::chrono::milliseconds(500), [&] { return !self->running; });
            }
            if (!self->running)
                return;
            self->speedTick();
        }
    }).detach();
}

void KV_File_Tran_Object::stopSpeedMeter()
{
    {
        std::lock_guard<std::mutex> lock(meterLock);
        running = false;
    }
    // Waking the thread here ends it without waiting for its 500 ms timeout.
    meterWake.notify_all();
}

// Keeps the last 10 half-second byte counts in a ring, and the average times 2 is bytes per
// second. Example: samples 1000 and 3000 give 4000/2*2 = 4000, shown as "3K/s".
void KV_File_Tran_Object::speedTick()
{
    speedSamples[static_cast<size_t>(sampleCount % 10)] = bytesSinceTick.exchange(0);
    std::int64_t sum = 0;
    const int count = std::min(sampleCount + 1, 10);
    for (int i = 0; i < count; ++i)
        sum += speedSamples[static_cast<size_t>(i)];
    ++sampleCount;
    const std::int64_t rate = sum / count * 2;
    char speed[64];
    if (rate < 1024)
        std::snprintf(speed, sizeof(speed), "%lldB/s", static_cast<long long>(rate));
    else if (rate < 1048576)
        std::snprintf(speed, sizeof(speed), "%lldK/s", static_cast<long long>(rate / 1024));
    else
        std::snprintf(speed, sizeof(speed), "%.2fM/s", static_cast<double>(rate) / 1048576.0);
    if (auto callback = callbacks().speed.load())
        callback(transferName.c_str(), static_cast<long long>(totalBytes.load()), speed, percent.load());
}

// A completed transfer deletes its resume record so no stale position is reused. The finished
// callback runs in both cases.
void KV_File_Tran_Object::finish(bool completed)
{
    stopSpeedMeter();
    if (completed) {
        RecordFilesLock lock;
        if (std::remove(recordPath().c_str()) == 0)
            std::cout << "File successfully deleted" << std::endl;
        else
            std::cerr << "Error deleting file" << std::strerror(errno) << std::endl;
    }
    if (auto callback = callbacks().finished.load())
        callback(completed ? 1 : 0,
            data.mode,
            data.hostText1.c_str(),
            data.hostText2.c_str(),
            fileName.c_str(),
            transferName.c_str(),
            data.userValue);
}

// Always sends exactly one full packet, and reports false when there is no connection.
bool KV_File_Tran_Object::sendPacket(const Packet& p)
{
    return connection && connection->send(p.data(), kPacket);
}

bool KV_File_Tran_Object::recvPacket(Packet& p)
{
    return connection && connection->recvExact(p.data(), kPacket);
}

} // namespace bridge
