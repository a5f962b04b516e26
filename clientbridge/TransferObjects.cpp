// The transfer packets, the sender (a file or a folder tree) and the receiver.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "transfer-private.h"

namespace bridge {

// Builds the name a received file is stored under. Modes 201 and 202 prefix the transfer name and
// "-_-": transfer "t1" with item "a.txt" gives "t1-_-a.txt". Mode 1101 drops everything up to and
// including the first "-_-": "t1-_-a.txt" gives "a.txt", and an item without the marker comes back
// unchanged. Every other mode keeps the item as it is.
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

namespace {

    // destination + "/" + name confined to root: an absolute destination must lie in root, and
    // neither may hold "..". Empty when the peer's path leaves the root.
    std::string confinedPath(std::string root, const std::string& destination, const std::string& name)
    {
        // Trailing slashes are trimmed so the prefix test below works, but a root of "/" is kept
        // whole: "/data/" becomes "/data".
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
        // The name must be exactly one path component, so a slash, "." or ".." in it is refused
        // outright.
        if (root.empty() || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            return std::string();
        std::string relative = destination;
        // An absolute destination counts only when it equals the root or starts with the root plus
        // "/". Root "/data" accepts "/data/in", which leaves "in", but refuses "/datax/in",
        // because the first six characters "/datax" differ from "/data/".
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
        // The remaining destination is split on '/'. Empty and "." segments are skipped and any
        // ".." ends the call, so "a/./b" under "/data" becomes "/data/a/b".
        for (std::string part; std::getline(parts, part, '/');) {
            if (part == "..")
                return std::string();
            if (!part.empty() && part != ".")
                path += "/" + part;
        }
        // Example: root "/data", destination "/data/in", name "f" gives "/data/in/f".
        return path + "/" + name;
    }

    // These four helpers copy values in the machine's own byte order. The memcpy avoids misaligned
    // access at the packet offsets.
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

    // Header packet (type 1) layout: byte 0 is the folder flag and byte 1 the end flag. Int32 at 4
    // holds the type, at 8 the packet size and at 12 the item number. Int64 at 16 holds the size,
    // the name starts at 24 and the destination at 536. The packet starts zeroed and each string
    // is cut one byte short of its field (511 of 512, 2559 of 2560), so a NUL always follows it.
    // The receiver writes the same two terminator bytes.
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

    // A size of zero or less counts as finished, so an empty file reports 100. The clamp keeps the
    // result within 0 to 100: done 50 of size 200 gives 25, and done past size gives 100.
    int percentOf(std::int64_t done, std::int64_t size)
    {
        if (size <= 0)
            return 100;
        return static_cast<int>(std::clamp<std::int64_t>(done * 100 / size, 0, 100));
    }

    // A file that cannot be stat'ed reports size 0 and is sent like an empty file.
    std::int64_t fileSizeOf(const std::string& path)
    {
        struct stat st
        {
        };
        return stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    }

    // The folder flag comes from lstat, so a symbolic link to a file is recorded as a plain file.
    struct FolderEntry
    {
        std::string name;
        bool folder;
    };

    // One level of a folder, sorted by name; symbolic links to folders are left out.
    std::vector<FolderEntry> listFolder(const std::string& folder)
    {
        // An unopenable folder yields an empty list, entries whose lstat fails are skipped, and a
        // link whose target cannot be stat'ed is dropped like a link to a folder. Sorting by name
        // gives each run the same order, and the sender's item numbering relies on that when a
        // transfer resumes.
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

    // Walks a file or folder tree depth first and sends one header per item. Every file's header
    // is followed by its data blocks. Items are numbered 1, 2, 3… in itemNumber, and that number
    // is what a resume record refers to.
    class KV_File_Send : public KV_File_Tran_Object
    {
    public:
        using KV_File_Tran_Object::KV_File_Tran_Object;

        bool StartTran() override { return walk(false); }
        bool ResumeTran() override { return walk(true); }

        // The closing header takes the next item number and carries both the folder and end flags.
        // finish(true) runs even if that send fails, and the return value reports only the send.
        bool EndTran() override
        {
            ++itemNumber;
            const bool sent
                = connection && sendPacket(headerPacket(true, true, itemNumber, 0, std::string(), std::string()));
            finish(true);
            return sent;
        }

        // Shared by the whole recursive walk, so numbering continues across nested folders.
        int itemNumber = 0;

    private:
        // When resuming, headers are sent only from item resumeFileNumber on. Earlier folders are
        // still descended into without a header so later items keep the numbers they had before.
        // Example: with resumeFileNumber 3, items 1 and 2 send nothing and item 3 sends its header
        // and its remaining blocks.
        bool walk(bool resuming)
        {
            ++itemNumber;
            // Path and item are copied because the loop below overwrites data.localPath and
            // data.remotePath for each child. These locals keep the parent's values for every
            // iteration.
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
                // Files numbered before the resume point are skipped without being opened.
                if (resuming && itemNumber < resumeFileNumber)
                    return true;
                return sendFile(path, size, resuming);
            }
            const std::vector<FolderEntry> entries = listFolder(path);
            // The folder's header has already gone out, so the receiver still creates the empty
            // folder.
            if (entries.empty()) {
                std::cout << "文件目录为空" << std::endl;
                return true;
            }
            // Children go under the parent's remote path plus the folder's own name. The receiver
            // joins destination and name in the same way.
            const std::string destination = data.remotePath + "/" + item;
            for (const FolderEntry& entry : entries) {
                // data serves as the argument for the recursive call and is left holding the last
                // child's values afterwards.
                data.isFolder = entry.folder ? 1 : 0;
                data.localPath = path + "/" + entry.name;
                data.remotePath = destination;
                if (!walk(resuming))
                    return false;
            }
            return true;
        }

        // Data packet (type 2) layout: byte 1 is the end flag. Int32 at 4 holds the type, at 8 the
        // packet size, at 12 the item number, at 16 the block number and at 20 the byte count.
        // Int64 at 24 holds the bytes sent earlier in this call. Up to kBlock payload bytes start
        // at 32.
        bool sendFile(const std::string& path, std::int64_t size, bool resuming)
        {
            percent = 0;
            // A single file reports its size as the total, while a folder transfer adds up the
            // bytes as they are sent.
            if (!isFolder)
                totalBytes = size;
            std::int64_t startBlock = 0;
            // Only the file named in the resume record starts mid-way, and every later file starts
            // from the beginning.
            if (resuming && resumeFileNumber == itemNumber) {
                std::cout << "断线重连文件发送：文件编号" << itemNumber << "文件片编号" << resumeBlockNumber
                          << "文件大小" << resumeSize << std::endl;
                totalBytes = resumeSize;
                // A negative saved block count is treated as 0.
                startBlock = std::max(resumeBlockNumber, 0);
            }
            std::FILE* file = nullptr;
            {
                // The open happens under the process-wide lock that also covers record writes and
                // the receiver's file creation.
                RecordFilesLock lock;
                file = std::fopen(path.c_str(), "rb");
            }
            if (!file) {
                std::cout << "文件打开失败" << path << std::endl;
                return false;
            }
            // The receiver's record counts whole blocks written, so the read restarts at that many
            // full blocks into the file.
            if (startBlock > 0 && fseeko(file, static_cast<off_t>(startBlock * kBlock), SEEK_SET) != 0) {
                std::fclose(file);
                return false;
            }
            // A fresh file numbers its blocks from 1. A resumed file gives its first block the
            // saved count itself: after 4 saved blocks it seeks to 4*kBlock and sends block number
            // 4.
            std::int64_t block = startBlock > 0 ? startBlock : 1;
            std::int64_t sentBefore = 0;
            std::int64_t blocksBefore = 0;
            for (;;) {
                Packet p {};
                const size_t count = std::fread(p.data() + 32, 1, kBlock, file);
                // Any short read, including 0 bytes or a read error, marks the last block. A file
                // of exactly 2*kBlock bytes is sent as two full packets and then a third, empty
                // one with the end flag set.
                const bool end = count < static_cast<size_t>(kBlock);
                p[1] = end ? 1 : 0;
                putInt32(p, 4, 2);
                putInt32(p, 8, kPacket);
                putInt32(p, 12, itemNumber);
                putInt32(p, 16, static_cast<std::int32_t>(block));
                putInt32(p, 20, static_cast<std::int32_t>(count));
                // On a resume this counts from the resume point, not from the start of the file.
                putInt64(p, 24, sentBefore);
                if (!sendPacket(p)) {
                    std::fclose(file);
                    return false;
                }
                if (isFolder)
                    totalBytes += static_cast<std::int64_t>(count);
                bytesSinceTick += static_cast<std::int64_t>(count);
                // Progress is the read position over the file size. With size 10*kBlock and a
                // resume at block 4, the first full block gives (4+0)*kBlock+kBlock = 5*kBlock,
                // which is 50.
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

    // Reads packets until the sender's closing header arrives. Folder headers create folders, and
    // file headers hand the connection to receiveFile, which reads that file's data packets.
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
        // Every packet's item number becomes the record's file number before its type is checked.
        // Packets other than headers are ignored at this level.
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
                // The saved block count carries over only to the file the resume record names, and
                // any other file starts its record at 0.
                record.blockNumber = resuming && record.fileNumber == resumeFileNumber ? resumeBlockNumber : 0;
                if (type != 1)
                    continue;
                // A header with the end flag is the sender's EndTran marker and ends the whole
                // transfer.
                if (p[1]) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(700));
                    return true;
                }
                // Forcing the NUL bytes keeps a peer that filled these fields from running the
                // strings past them.
                p[24 + 511] = '\0';
                p[536 + 2559] = '\0';
                const std::string item(p.data() + 24);
                const std::string destination(p.data() + 536);
                const bool folder = p[0] != 0;
                // Folder names are used as sent, while file names pass through storedName, so in
                // modes 201 and 202 files are stored as "transfer-_-name". Every path is confined
                // to data.localPath.
                const std::string path = confinedPath(
                    data.localPath, destination, folder ? item : storedName(data.mode, transferName, item));
                // A single refused path stops the whole transfer.
                if (path.empty()) {
                    std::cout << "拒绝的路径" << destination << "/" << item << std::endl;
                    return false;
                }
                if (folder) {
                    // A failed folder creation is only printed and the loop goes on.
                    std::cout << path << (makeFolders(path) ? "_mkdir_OK" : "_mkdir_error") << std::endl;
                    continue;
                }
                // The resume position applies only when this header's item number equals
                // resumeFileNumber.
                if (!receiveFile(path, int64At(p, 16), resuming && resumeFileNumber == record.fileNumber))
                    return false;
            }
        }

        // Writes the buffered bytes completely and retries partial writes. Only after a full write
        // does the record advance by the buffered block count and get saved, so the record never
        // counts bytes that are not on disk. The buffer is emptied either way, so a failed flush
        // drops its bytes.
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
                std::cout << "写入文件编号:" << record.fileNumber << "   文件片编号:" << record.blockNumber
                          << "文件大小" << totalBytes.load() << std::endl;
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
            // Counts blocks from the start of the file, so a resumed file continues from its saved
            // block count.
            std::int64_t blockCounter = 0;
            if (resuming) {
                std::cout << "重连文件编号yyy" << resumeFileNumber << "---当前文件编号" << resumeBlockNumber
                          << "文件大小：" << resumeSize << std::endl;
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
                // A fresh file removes any old copy, because O_APPEND would otherwise add the new
                // bytes after it.
                if (!resuming)
                    ::unlink(path.c_str());
                // O_APPEND makes every write land at the current end, which after the truncation
                // below is the recorded position.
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
                // Example: with 4 recorded blocks and a file of 4.5*kBlock bytes, the file is cut
                // back to 4*kBlock.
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
                // Blocks already buffered are still flushed when the connection drops, so the next
                // resume starts from everything safely written.
                if (!connection || connection->isClosed() || !recvPacket(p)) {
                    flushBlocks(fd, buffered, blocks);
                    ::close(fd);
                    return false;
                }
                const int count = int32At(p, 20);
                // Only data packets whose count lies between 0 and kBlock are accepted. This
                // bounds the copy below and keeps the buffer from overflowing: at most
                // kBufferBlocks blocks of at most kBlock bytes before each flush.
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
                // The buffer is flushed each time it holds kBufferBlocks blocks, and again at the
                // end block.
                if ((blocks == kBufferBlocks || end) && !flushBlocks(fd, buffered, blocks)) {
                    ::close(fd);
                    return false;
                }
                if (end)
                    break;
            }
            ::close(fd);
            // Only modes 201 and 202 report each finished file, giving the callback the transfer's
            // name.
            if (data.mode == 201 || data.mode == 202) {
                if (auto callback = callbacks().fileReceived.load())
                    callback(transferName.c_str());
            }
            return true;
        }

        std::vector<char> blockBuffer;
    };

} // namespace

// Chooses the sending or receiving object, and the connection pointer is shared with it.
std::shared_ptr<KV_File_Tran_Object> makeTransferObject(bool sender,
    const std::string& name,
    const KV_File_Transfer_Data& data,
    std::shared_ptr<KV_Cont_Objet> connection)
{
    if (sender)
        return std::make_shared<KV_File_Send>(name, data, std::move(connection));
    return std::make_shared<KV_File_Recv>(name, data, std::move(connection));
}

} // namespace bridge
