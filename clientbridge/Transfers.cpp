// Peer file transfers: the transfer packets, the sender and the receiver, resume records,
// the speed meter, and the workers behind the transfer exports.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/string.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <list>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "TransferArchive.h"
#include "bridge-private.h"

namespace {

constexpr int kPacket = 6144;
constexpr int kBlock = 6112;
constexpr int kBufferBlocks = 1024;
using Packet = std::array<char, kPacket>;

// ---- Resume record ----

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

std::mutex g_recordFilesLock;

struct RecordFilesLock
{
    RecordFilesLock()
    {
        g_recordFilesLock.lock();
        std::cout << "修改编码并且上锁" << std::endl;
    }
    ~RecordFilesLock()
    {
        std::cout << "修改编码并且解锁" << std::endl;
        g_recordFilesLock.unlock();
    }
};

// Transfer names name record files and received files: no separators, no "..".
bool isSafeName(const std::string& name)
{
    return !name.empty() && name.size() <= 1024 && name.find('/') == std::string::npos
        && name.find('\\') == std::string::npos && name.find("..") == std::string::npos;
}

std::string lastComponent(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

// The name under which a receiver stores an item.
std::string storedName(int mode, const std::string& transferName, const std::string& item)
{
    if (mode == 201 || mode == 202)
        return transferName + "-_-" + item;
    if (mode == 1101) {
        const size_t mark = item.find("-_-");
        return mark == std::string::npos ? item : item.substr(mark + 3);
    }
    return item;
}

// destination + "/" + name confined to root: an absolute destination must lie in root, and
// neither may hold "..". Empty when the peer's path leaves the root.
std::string confinedPath(std::string root, const std::string& destination, const std::string& name)
{
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (root.empty() || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::string();
    std::string relative = destination;
    if (!destination.empty() && destination[0] == '/') {
        if (destination == root)
            relative.clear();
        else if (destination.compare(0, root.size() + 1, root + "/") == 0)
            relative = destination.substr(root.size() + 1);
        else
            return std::string();
    }
    std::string path = root;
    std::stringstream parts(relative);
    for (std::string part; std::getline(parts, part, '/');) {
        if (part == "..")
            return std::string();
        if (!part.empty() && part != ".")
            path += "/" + part;
    }
    return path + "/" + name;
}

// Creates folder and its missing parents.
bool makeFolders(const std::string& folder)
{
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        mkdir(folder.substr(0, slash).c_str(), 0755);
    return mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}

void putInt32(Packet& p, size_t offset, std::int32_t value)
{
    std::memcpy(p.data() + offset, &value, sizeof(value));
}
void putInt64(Packet& p, size_t offset, std::int64_t value)
{
    std::memcpy(p.data() + offset, &value, sizeof(value));
}
std::int32_t int32At(const Packet& p, size_t offset)
{
    std::int32_t value;
    std::memcpy(&value, p.data() + offset, sizeof(value));
    return value;
}
std::int64_t int64At(const Packet& p, size_t offset)
{
    std::int64_t value;
    std::memcpy(&value, p.data() + offset, sizeof(value));
    return value;
}

Packet headerPacket(bool folder,
    bool end,
    int item,
    std::int64_t size,
    const std::string& name,
    const std::string& destination)
{
    Packet p {};
    p[0] = folder ? 1 : 0;
    p[1] = end ? 1 : 0;
    putInt32(p, 4, 1);
    putInt32(p, 8, kPacket);
    putInt32(p, 12, item);
    putInt64(p, 16, size);
    std::memcpy(p.data() + 24, name.data(), std::min<size_t>(name.size(), 511));
    std::memcpy(p.data() + 536, destination.data(), std::min<size_t>(destination.size(), 2559));
    return p;
}

// ---- Transfer objects ----

class KV_File_Tran_Object : public std::enable_shared_from_this<KV_File_Tran_Object>
{
public:
    KV_File_Tran_Object(const std::string& name,
        const KV_File_Transfer_Data& parameters,
        std::shared_ptr<KV_Cont_Objet> conn)
        : transferName(name)
        , fileName(fileNameForMode(parameters))
        , isFolder(parameters.isFolder != 0)
        , data(parameters)
        , connection(std::move(conn))
    {
        record.name = name;
        if (connection)
            connections.push_back(connection);
    }
    virtual ~KV_File_Tran_Object() = default;

    virtual bool StartTran() { return false; }
    virtual bool ResumeTran() { return false; }
    virtual bool EndTran() { return false; }

    std::string recordPath() const { return bridge::appPath() + "LOG_TEXT/" + transferName; }

    bool saveRecord()
    {
        try {
            const std::string path = recordPath().substr(0, 1024);
            std::FILE* file = nullptr;
            {
                RecordFilesLock lock;
                makeFolders(bridge::appPath() + "LOG_TEXT");
                file = std::fopen(path.c_str(), "wb");
            }
            if (!file)
                return false;
            std::ostringstream text;
            {
                boost::archive::text_oarchive archive(text);
                archive << record;
            }
            const std::string bytes = text.str();
            const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
            return std::fclose(file) == 0 && ok;
        } catch (...) {
            return false;
        }
    }

    bool loadRecord()
    {
        std::FILE* file = nullptr;
        {
            RecordFilesLock lock;
            file = std::fopen(recordPath().c_str(), "rb");
        }
        if (!file) {
            saveRecord();
            return false;
        }
        std::string bytes;
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0;)
            bytes.append(chunk, n);
        std::fclose(file);
        try {
            std::istringstream text(bytes);
            boost::archive::text_iarchive archive(text);
            archive >> record;
        } catch (...) {
            return false;
        }
        resumeFileNumber = record.fileNumber;
        resumeBlockNumber = record.blockNumber;
        resumeSize = record.size;
        std::cout << "读取断点续传文件——读取文件编号" << record.fileNumber << "文件片编号" << record.blockNumber
                  << "文件大小" << record.size << std::endl;
        return true;
    }

    void startSpeedMeter()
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

    void stopSpeedMeter()
    {
        {
            std::lock_guard<std::mutex> lock(meterLock);
            running = false;
        }
        meterWake.notify_all();
    }

    void speedTick()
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
        if (auto callback = bridge::callbacks().speed.load())
            callback(transferName.c_str(), static_cast<long long>(totalBytes.load()), speed, percent.load());
    }

    void finish(bool completed)
    {
        stopSpeedMeter();
        if (completed) {
            RecordFilesLock lock;
            if (std::remove(recordPath().c_str()) == 0)
                std::cout << "File successfully deleted" << std::endl;
            else
                std::cerr << "Error deleting file" << std::strerror(errno) << std::endl;
        }
        if (auto callback = bridge::callbacks().finished.load())
            callback(completed ? 1 : 0,
                data.mode,
                data.hostText1.c_str(),
                data.hostText2.c_str(),
                fileName.c_str(),
                transferName.c_str(),
                data.userValue);
    }

    bool sendPacket(const Packet& p) { return connection && connection->send(p.data(), kPacket); }
    bool recvPacket(Packet& p) { return connection && connection->recvExact(p.data(), kPacket); }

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

int percentOf(std::int64_t done, std::int64_t size)
{
    if (size <= 0)
        return 100;
    return static_cast<int>(std::clamp<std::int64_t>(done * 100 / size, 0, 100));
}

std::int64_t fileSizeOf(const std::string& path)
{
    struct stat st
    {
    };
    return stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

struct FolderEntry
{
    std::string name;
    bool folder;
};

// One level of a folder, sorted by name; symbolic links to folders are left out.
std::vector<FolderEntry> listFolder(const std::string& folder)
{
    std::vector<FolderEntry> entries;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return entries;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st
        {
        };
        const std::string path = folder + "/" + name;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            struct stat target
            {
            };
            if (stat(path.c_str(), &target) != 0 || S_ISDIR(target.st_mode))
                continue;
        }
        entries.push_back({ name, S_ISDIR(st.st_mode) });
    }
    closedir(dir);
    std::sort(
        entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return entries;
}

class KV_File_Send : public KV_File_Tran_Object
{
public:
    using KV_File_Tran_Object::KV_File_Tran_Object;

    bool StartTran() override { return walk(false); }
    bool ResumeTran() override { return walk(true); }

    bool EndTran() override
    {
        ++itemNumber;
        const bool sent
            = connection && sendPacket(headerPacket(true, true, itemNumber, 0, std::string(), std::string()));
        finish(true);
        return sent;
    }

    int itemNumber = 0;

private:
    bool walk(bool resuming)
    {
        ++itemNumber;
        const std::string path = data.localPath;
        const std::string item = lastComponent(path);
        const bool folder = data.isFolder != 0;
        const std::int64_t size = folder ? 0 : fileSizeOf(path);
        if (!connection)
            return false;
        if ((!resuming || resumeFileNumber <= itemNumber)
            && !sendPacket(headerPacket(folder, false, itemNumber, size, item, data.remotePath)))
            return false;
        if (!folder) {
            if (resuming && itemNumber < resumeFileNumber)
                return true;
            return sendFile(path, size, resuming);
        }
        const std::vector<FolderEntry> entries = listFolder(path);
        if (entries.empty()) {
            std::cout << "文件目录为空" << std::endl;
            return true;
        }
        const std::string destination = data.remotePath + "/" + item;
        for (const FolderEntry& entry : entries) {
            data.isFolder = entry.folder ? 1 : 0;
            data.localPath = path + "/" + entry.name;
            data.remotePath = destination;
            if (!walk(resuming))
                return false;
        }
        return true;
    }

    bool sendFile(const std::string& path, std::int64_t size, bool resuming)
    {
        percent = 0;
        if (!isFolder)
            totalBytes = size;
        std::int64_t startBlock = 0;
        if (resuming && resumeFileNumber == itemNumber) {
            std::cout << "断线重连文件发送：文件编号" << itemNumber << "文件片编号" << resumeBlockNumber << "文件大小"
                      << resumeSize << std::endl;
            totalBytes = resumeSize;
            startBlock = std::max(resumeBlockNumber, 0);
        }
        std::FILE* file = nullptr;
        {
            RecordFilesLock lock;
            file = std::fopen(path.c_str(), "rb");
        }
        if (!file) {
            std::cout << "文件打开失败" << path << std::endl;
            return false;
        }
        if (startBlock > 0 && fseeko(file, static_cast<off_t>(startBlock * kBlock), SEEK_SET) != 0) {
            std::fclose(file);
            return false;
        }
        std::int64_t block = startBlock > 0 ? startBlock : 1;
        std::int64_t sentBefore = 0;
        std::int64_t blocksBefore = 0;
        for (;;) {
            Packet p {};
            const size_t count = std::fread(p.data() + 32, 1, kBlock, file);
            const bool end = count < static_cast<size_t>(kBlock);
            p[1] = end ? 1 : 0;
            putInt32(p, 4, 2);
            putInt32(p, 8, kPacket);
            putInt32(p, 12, itemNumber);
            putInt32(p, 16, static_cast<std::int32_t>(block));
            putInt32(p, 20, static_cast<std::int32_t>(count));
            putInt64(p, 24, sentBefore);
            if (!sendPacket(p)) {
                std::fclose(file);
                return false;
            }
            if (isFolder)
                totalBytes += static_cast<std::int64_t>(count);
            bytesSinceTick += static_cast<std::int64_t>(count);
            percent = percentOf((startBlock + blocksBefore) * kBlock + static_cast<std::int64_t>(count), size);
            sentBefore += static_cast<std::int64_t>(count);
            ++blocksBefore;
            ++block;
            if (end)
                break;
        }
        std::fclose(file);
        return true;
    }
};

class KV_File_Recv : public KV_File_Tran_Object
{
public:
    using KV_File_Tran_Object::KV_File_Tran_Object;

    bool StartTran() override { return loop(false); }
    bool ResumeTran() override { return loop(true); }

    bool EndTran() override
    {
        std::cout << "结束接收" << std::endl;
        finish(true);
        return true;
    }

private:
    bool loop(bool resuming)
    {
        for (;;) {
            Packet p;
            if (!recvPacket(p)) {
                if (connection)
                    connection->socket = 0;
                return false;
            }
            const int type = int32At(p, 4);
            if (resuming)
                std::cout << "进入接收" << type << std::endl;
            record.fileNumber = int32At(p, 12);
            record.blockNumber = resuming && record.fileNumber == resumeFileNumber ? resumeBlockNumber : 0;
            if (type != 1)
                continue;
            if (p[1]) {
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                return true;
            }
            p[24 + 511] = '\0';
            p[536 + 2559] = '\0';
            const std::string item(p.data() + 24);
            const std::string destination(p.data() + 536);
            const bool folder = p[0] != 0;
            const std::string path
                = confinedPath(data.localPath, destination, folder ? item : storedName(data.mode, transferName, item));
            if (path.empty()) {
                std::cout << "拒绝的路径" << destination << "/" << item << std::endl;
                return false;
            }
            if (folder) {
                std::cout << path << (makeFolders(path) ? "_mkdir_OK" : "_mkdir_error") << std::endl;
                continue;
            }
            if (!receiveFile(path, int64At(p, 16), resuming && resumeFileNumber == record.fileNumber))
                return false;
        }
    }

    bool flushBlocks(int fd, size_t& buffered, int& blocks)
    {
        bool ok = true;
        size_t written = 0;
        while (written < buffered) {
            const ssize_t n = ::write(fd, blockBuffer.data() + written, buffered - written);
            if (n <= 0) {
                ok = false;
                break;
            }
            written += static_cast<size_t>(n);
        }
        if (ok) {
            record.blockNumber += blocks;
            record.size = totalBytes;
            std::cout << "写入文件编号:" << record.fileNumber << "   文件片编号:" << record.blockNumber << "文件大小"
                      << totalBytes.load() << std::endl;
            saveRecord();
        }
        buffered = 0;
        blocks = 0;
        return ok;
    }

    bool receiveFile(const std::string& path, std::int64_t size, bool resuming)
    {
        percent = 0;
        if (!isFolder)
            totalBytes = size;
        std::int64_t blockCounter = 0;
        if (resuming) {
            std::cout << "重连文件编号yyy" << resumeFileNumber << "---当前文件编号" << resumeBlockNumber << "文件大小："
                      << resumeSize << std::endl;
            totalBytes = resumeSize;
            blockCounter = std::max(record.blockNumber, 0);
            std::cout << "初始化文件记录位置" << record.blockNumber << std::endl;
        }
        if (blockBuffer.empty())
            blockBuffer.assign(static_cast<size_t>(kBufferBlocks) * kBlock, '\0');
        int fd = -1;
        {
            RecordFilesLock lock;
            makeFolders(path.substr(0, path.rfind('/')));
            if (!resuming)
                ::unlink(path.c_str());
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        }
        if (fd < 0) {
            std::cout << "文件打开失败" << path << std::endl;
            return false;
        }
        if (resuming) {
            // Bytes written after the record was last saved are not counted: drop them.
            std::cout << "重连文件编号" << resumeFileNumber << "---当前文件编号" << record.blockNumber << std::endl;
            struct stat st
            {
            };
            const off_t recorded = static_cast<off_t>(blockCounter) * kBlock;
            if (fstat(fd, &st) != 0 || (st.st_size > recorded && ftruncate(fd, recorded) != 0)) {
                ::close(fd);
                return false;
            }
        }
        size_t buffered = 0;
        int blocks = 0;
        for (;;) {
            Packet p;
            if (!connection || connection->isClosed() || !recvPacket(p)) {
                flushBlocks(fd, buffered, blocks);
                ::close(fd);
                return false;
            }
            const int count = int32At(p, 20);
            if (int32At(p, 4) != 2 || count < 0 || count > kBlock) {
                std::cout << "错误的数据包" << std::endl;
                flushBlocks(fd, buffered, blocks);
                ::close(fd);
                return false;
            }
            if (isFolder)
                totalBytes += count;
            bytesSinceTick += count;
            percent = percentOf(blockCounter * kBlock + count, size);
            std::memcpy(blockBuffer.data() + buffered, p.data() + 32, static_cast<size_t>(count));
            buffered += static_cast<size_t>(count);
            ++blocks;
            ++blockCounter;
            const bool end = p[1] != 0;
            if ((blocks == kBufferBlocks || end) && !flushBlocks(fd, buffered, blocks)) {
                ::close(fd);
                return false;
            }
            if (end)
                break;
        }
        ::close(fd);
        if (data.mode == 201 || data.mode == 202) {
            if (auto callback = bridge::callbacks().fileReceived.load())
                callback(transferName.c_str());
        }
        return true;
    }

    std::vector<char> blockBuffer;
};

// ---- Transfers ----

struct Transfer
{
    std::string name;
    KV_File_Transfer_Data data;
    std::mutex lock; // guards connection and tranObject against the exports
    std::shared_ptr<KV_Cont_Objet> connection;
    std::shared_ptr<KV_File_Tran_Object> tranObject;
    bool isSender = false;
};

std::mutex g_transferNamesLock;
std::map<std::string, std::shared_ptr<Transfer>> g_transferNames;

std::string messageTypeText(int number)
{
    std::ostringstream text;
    {
        boost::archive::text_oarchive archive(text);
        const std::string tag = "fenwar";
        archive << tag << number;
    }
    return text.str();
}

std::string firstMessage(const Transfer& transfer)
{
    std::ostringstream text;
    {
        boost::archive::text_oarchive archive(text);
        const std::string tag = "fenwar";
        const KV_File_Transfer_Data& data = transfer.data;
        archive << tag << data << transfer.name;
    }
    return text.str();
}

void failStart(Transfer& transfer, int code)
{
    std::shared_ptr<KV_Cont_Objet> connection;
    std::shared_ptr<KV_File_Tran_Object> object;
    {
        std::lock_guard<std::mutex> lock(transfer.lock);
        connection = transfer.connection;
        object = transfer.tranObject;
    }
    if (object)
        object->stopSpeedMeter();
    if (connection)
        connection->close();
    if (auto callback = bridge::callbacks().failed.load())
        callback(transfer.name.c_str(), code);
}

// Connects the initiator (with the message type of number); false after reporting code 1.
bool connectInitiator(Transfer& transfer, int number)
{
    auto connection = std::make_shared<KV_Cont_Objet>();
    {
        std::lock_guard<std::mutex> lock(transfer.lock);
        transfer.connection = connection;
    }
    if (!connection->connectTo(transfer.data.lanAddresses, transfer.data.peerMac, messageTypeText(number))) {
        failStart(transfer, 1);
        return false;
    }
    return true;
}

std::shared_ptr<KV_File_Tran_Object> createObject(Transfer& transfer, bool sender)
{
    std::shared_ptr<KV_File_Tran_Object> object;
    if (sender)
        object = std::make_shared<KV_File_Send>(transfer.name, transfer.data, transfer.connection);
    else
        object = std::make_shared<KV_File_Recv>(transfer.name, transfer.data, transfer.connection);
    std::lock_guard<std::mutex> lock(transfer.lock);
    transfer.tranObject = object;
    transfer.isSender = sender;
    return object;
}

void endData(const std::shared_ptr<KV_File_Tran_Object>& object, bool ok)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    if (ok) {
        object->EndTran();
    } else {
        if (object->connection)
            object->connection->close();
        object->finish(false);
    }
}

void runFresh(std::shared_ptr<Transfer> transfer)
{
    const int mode = transfer->data.mode;
    bool sender;
    if (!transfer->connection) {
        if (!connectInitiator(*transfer, 3000))
            return;
        const std::string message = firstMessage(*transfer);
        std::cout << "打印输出" << message << std::endl;
        // A longer message would arrive cut and unreadable.
        if (message.size() > 1024 || !transfer->connection->sendMessage(message)) {
            failStart(*transfer, 2);
            return;
        }
        sender = mode < 200;
    } else {
        if (mode <= 1000) {
            failStart(*transfer, 3);
            return;
        }
        sender = mode >= 1200;
    }
    auto object = createObject(*transfer, sender);
    object->startSpeedMeter();
    endData(object, object->StartTran());
}

// Sends a resume message (1025 bytes); false after reporting code 2.
bool sendResumeMessage(Transfer& transfer, const std::string& text)
{
    if (text.size() > 1024 || !transfer.connection->sendMessage(text)) {
        failStart(transfer, 2);
        return false;
    }
    return true;
}

template <typename... Values>
std::string resumeArchive(const Values&... values)
{
    std::ostringstream text;
    {
        boost::archive::text_oarchive archive(text);
        const std::string tag = "fenwar";
        archive << tag;
        (archive << ... << values);
    }
    return text.str();
}

// Receives a resume message and reads the tag and values; reports code 2 or 3 on failure.
template <typename... Values>
bool readResumeMessage(Transfer& transfer, Values&... values)
{
    std::string text;
    if (!transfer.connection->recvMessage(text)) {
        failStart(transfer, 2);
        return false;
    }
    try {
        std::istringstream stream(text);
        boost::archive::text_iarchive archive(stream);
        std::string tag;
        archive >> tag;
        if (tag != "fenwar") {
            failStart(transfer, 3);
            return false;
        }
        (archive >> ... >> values);
    } catch (...) {
        failStart(transfer, 3);
        return false;
    }
    return true;
}

void runResume(std::shared_ptr<Transfer> transfer)
{
    const bool initiator = !transfer->connection;
    if (initiator && !connectInitiator(*transfer, 4000))
        return;
    const int mode = transfer->data.mode;
    const bool receiver = (mode >= 200 && mode <= 999) || (mode >= 1001 && mode <= 1199);
    auto object = createObject(*transfer, !receiver);
    const std::string message = firstMessage(*transfer);
    object->startSpeedMeter();

    const KV_File_Transfer_Data& data = transfer->data;
    std::string local = data.localPath;
    if (receiver && !data.isFolder)
        local += "/" + storedName(mode, transfer->name, lastComponent(data.remotePath));
    else if (receiver)
        local += "/" + lastComponent(data.remotePath);
    if (receiver && initiator)
        std::cout << "断线重连对象" << local << std::endl;
    if (access(local.c_str(), F_OK) != 0) {
        failStart(*transfer, 4);
        return;
    }

    if (initiator) {
        if (!sendResumeMessage(*transfer, message))
            return;
        bool found = false;
        std::int32_t fileNumber = -1, blockNumber = -1;
        std::int64_t size = 0;
        if (!receiver) {
            if (!readResumeMessage(*transfer, found, fileNumber, blockNumber, size))
                return;
        } else if (!readResumeMessage(*transfer, found)) {
            return;
        }
        if (!found) {
            failStart(*transfer, 4);
            return;
        }
        if (!receiver) {
            object->resumeFileNumber = fileNumber;
            object->resumeBlockNumber = blockNumber;
            object->resumeSize = size;
        } else {
            if (!object->loadRecord()) {
                failStart(*transfer, 4);
                return;
            }
            if (!sendResumeMessage(*transfer,
                    resumeArchive(object->record.fileNumber, object->record.blockNumber, object->record.size)))
                return;
        }
    } else if (!receiver) {
        if (!sendResumeMessage(*transfer, resumeArchive(true)))
            return;
        std::int32_t fileNumber = -1, blockNumber = -1;
        std::int64_t size = 0;
        if (!readResumeMessage(*transfer, fileNumber, blockNumber, size))
            return;
        object->resumeFileNumber = fileNumber;
        object->resumeBlockNumber = blockNumber;
        object->resumeSize = size;
    } else {
        const bool found = object->loadRecord();
        if (!sendResumeMessage(*transfer,
                resumeArchive(found, object->record.fileNumber, object->record.blockNumber, object->record.size)))
            return;
        if (!found) {
            failStart(*transfer, 4);
            return;
        }
    }
    endData(object, object->ResumeTran());
}

KV_File_Transfer* startTransfer(bool resume,
    const char* peerText1,
    const char* peerText2,
    const char* lanAddresses,
    const char* peerMac,
    const char* localPath,
    const char* remotePath,
    const char* hostText1,
    const char* hostText2,
    char isFolder,
    int mode,
    const char* name,
    KV_Cont_Objet* connection,
    int userValue)
{
    auto text = [](const char* value) { return std::string(value ? value : ""); };
    auto transfer = std::make_shared<Transfer>();
    transfer->name = text(name);
    transfer->connection = bridge::adoptConnection(connection);
    if (!isSafeName(transfer->name)) {
        std::cout << "非法的传输名称" << transfer->name << std::endl;
        if (transfer->connection)
            transfer->connection->close();
        return nullptr;
    }
    KV_File_Transfer_Data& data = transfer->data;
    data.peerText1 = text(peerText1);
    data.peerText2 = text(peerText2);
    data.lanAddresses = text(lanAddresses);
    data.peerMac = text(peerMac);
    data.localPath = text(localPath);
    data.remotePath = text(remotePath);
    data.hostText1 = text(hostText1);
    data.hostText2 = text(hostText2);
    data.isFolder = isFolder;
    data.mode = mode;
    data.userValue = userValue;
    std::thread(resume ? runResume : runFresh, transfer).detach();
    {
        std::lock_guard<std::mutex> lock(g_transferNamesLock);
        g_transferNames.emplace(transfer->name, transfer);
    }
    return reinterpret_cast<KV_File_Transfer*>(transfer.get());
}

} // namespace

extern "C" {

CLIENTBRIDGE_EXPORT KV_File_Transfer* DLL_FileSendorRecv(const char* peerText1,
    const char* peerText2,
    const char* lanAddresses,
    const char* peerMac,
    const char* localPath,
    const char* remotePath,
    const char* hostText1,
    const char* hostText2,
    char isFolder,
    int /*ignored*/,
    int mode,
    const char* name,
    KV_Cont_Objet* connection,
    int userValue)
{
    return startTransfer(false,
        peerText1,
        peerText2,
        lanAddresses,
        peerMac,
        localPath,
        remotePath,
        hostText1,
        hostText2,
        isFolder,
        mode,
        name,
        connection,
        userValue);
}

CLIENTBRIDGE_EXPORT KV_File_Transfer* DLL_Reconnect(const char* peerText1,
    const char* peerText2,
    const char* lanAddresses,
    const char* peerMac,
    const char* localPath,
    const char* remotePath,
    const char* hostText1,
    const char* hostText2,
    char isFolder,
    int /*ignored*/,
    int mode,
    const char* name,
    KV_Cont_Objet* connection)
{
    return startTransfer(true,
        peerText1,
        peerText2,
        lanAddresses,
        peerMac,
        localPath,
        remotePath,
        hostText1,
        hostText2,
        isFolder,
        mode,
        name,
        connection,
        0);
}

CLIENTBRIDGE_EXPORT int DLL_Close_socket(const char* name)
{
    const std::string key = name ? name : "";
    std::cout << "结束的UUId" << key << std::endl;
    std::shared_ptr<Transfer> transfer;
    {
        std::lock_guard<std::mutex> lock(g_transferNamesLock);
        auto it = g_transferNames.find(key);
        if (it == g_transferNames.end())
            return 1;
        transfer = it->second;
        g_transferNames.erase(it);
    }
    std::shared_ptr<KV_Cont_Objet> connection;
    {
        std::lock_guard<std::mutex> lock(transfer->lock);
        connection = transfer->connection;
    }
    if (connection)
        connection->close();
    return 0;
}

CLIENTBRIDGE_EXPORT int DLL_Recv_add_socket(const char* name, KV_Cont_Objet* connection)
{
    std::shared_ptr<Transfer> transfer;
    {
        std::lock_guard<std::mutex> lock(g_transferNamesLock);
        auto it = g_transferNames.find(name ? name : "");
        if (it == g_transferNames.end())
            return 1;
        transfer = it->second;
    }
    std::shared_ptr<KV_File_Tran_Object> object;
    bool sender = false;
    {
        std::lock_guard<std::mutex> lock(transfer->lock);
        object = transfer->tranObject;
        sender = transfer->isSender;
    }
    if (object && !sender) {
        std::shared_ptr<KV_Cont_Objet> added = bridge::adoptConnection(connection);
        {
            std::lock_guard<std::mutex> lock(object->connectionsLock);
            object->connections.push_back(added);
        }
        object->stopSpeedMeter();
    }
    return 0;
}

} // extern "C"
