// Peer file transfers between this process and a bridge_peer process over loopback UDT:
// files and folders both ways, a resume after the transfer was cut, and a peer that names a
// folder outside the receiver's own.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/archive/text_oarchive.hpp>

#include "ClientBridgeExports.h"
#include "TransferArchive.h"

namespace {

using namespace std::chrono_literals;

// A file that cannot be opened reads as empty.
std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file << bytes;
}

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// The same seed always gives the same bytes; each generator value is cut to one char.
std::string randomBytes(size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

// Polls every 5 ms and gives false once the limit has passed without done() turning true.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class TempFolder
{
public:
    TempFolder()
    {
        // mkdtemp makes a new folder only its user can enter; the destructor removes the whole
        // tree.
        char pattern[] = "/tmp/clientbridge-test-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempFolder() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Binding port 0 on loopback lets the kernel pick a free UDP port, read back with getsockname
// before the socket closes.
int freeUdpPort()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// The callbacks of this process's transfers.
struct Events
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;

    // Wakes the waiters after the lock is released, so they can take it at once.
    void add(const std::string& line)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            lines.push_back(line);
        }
        changed.notify_all();
    }
    // Each test waits for its own transfers' lines: a repeated test names its transfers as
    // before, and must not take the last run's lines for its own.
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        lines.clear();
    }
    // Lines that arrived before the wait count too, so an event that comes early is not missed.
    bool waitFor(const std::string& line, std::chrono::milliseconds limit = 60s)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, limit, [&] {
            for (const std::string& l : lines)
                if (l == line)
                    return true;
            return false;
        });
    }
};

// The callbacks are plain function pointers without context; a function-local static gives them
// one shared object.
Events& ownEvents()
{
    static Events events;
    return events;
}

void onFinished(int completed,
    int mode,
    const char*,
    const char*,
    const char* fileName,
    const char* name,
    int userValue)
{
    // For example "finished 1 100 tree tree1 5": completed, mode, file name, transfer name, last
    // value; tests expect 5 after start and 0 after DLL_Reconnect.
    ownEvents().add("finished " + std::to_string(completed) + " " + std::to_string(mode) + " " + fileName + " " + name
        + " " + std::to_string(userValue));
}
void onReceived(const char* name)
{
    ownEvents().add(std::string("received ") + name);
}
// Speed reports are ignored.
void onSpeed(const char*, long long, const char*, int) { }
void onFailed(const char* name, int code)
{
    ownEvents().add(std::string("failed ") + name + " " + std::to_string(code));
}

// The other peer: bridge_peer with its own folder, app folder and events file, on a port of
// its own; stopped by its process id.
class PeerProcess
{
public:
    PeerProcess()
    {
        // Made before the fork, so the folder exists for the peer as soon as it starts.
        mkdir(folder().c_str(), 0755);
        m_port = freeUdpPort();
        m_pid = fork();
        if (m_pid == 0) {
            const std::string port = std::to_string(m_port);
            // The peer listens on its chosen port; its stdout goes to the output file, and exit
            // code 127 marks a failed exec.
            setenv("CLIENTBRIDGE_LAN_PORT", port.c_str(), 1);
            const int output = open((m_home / "output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(output, 1);
            const std::string app = m_home.path() + "/";
            execl(BRIDGE_PEER, BRIDGE_PEER, folder().c_str(), app.c_str(), eventsPath().c_str(), nullptr);
            _exit(127);
        }
        // Once the peer reports "listening", this process points its own bridge at the same port.
        EXPECT_TRUE(waitForEvent("listening", 10s));
        setenv("CLIENTBRIDGE_LAN_PORT", std::to_string(m_port).c_str(), 1);
    }
    // SIGKILL needs no cooperation from the peer; waitpid reaps it.
    ~PeerProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    std::string folder() const { return m_home / "files"; }
    std::string recordPath(const std::string& name) const { return m_home / ("LOG_TEXT/" + name); }
    std::string eventsPath() const { return m_home / "events"; }
    // The peer writes its events to a file; the whole file is read again on every poll.
    bool waitForEvent(const std::string& line, std::chrono::milliseconds limit = 60s) const
    {
        return waitFor(
            [&] {
                std::istringstream lines(readFile(eventsPath()));
                for (std::string l; std::getline(lines, l);)
                    if (l == line)
                        return true;
                return false;
            },
            limit);
    }

private:
    TempFolder m_home;
    int m_port = 0;
    pid_t m_pid = -1;
};

class PeerTransferTest : public ::testing::Test
{
protected:
    // m_peer is constructed before SetUp, so the peer already listens when callbacks are set.
    void SetUp() override
    {
        ownEvents().clear();
        DLL_Set_All_CallBack(onFinished, onReceived, onSpeed, onFailed);
    }

    // Returns nullptr when the bridge refuses the transfer, as for a name leaving the record
    // folder.
    static KV_File_Transfer*
    start(const std::string& localPath, const std::string& remotePath, bool folder, int mode, const std::string& name)
    {
        return DLL_FileSendorRecv("p1",
            "p2",
            "127.0.0.1",
            "@C++peer",
            localPath.c_str(),
            remotePath.c_str(),
            "h1",
            "h2",
            folder ? 1 : 0,
            0,
            mode,
            name.c_str(),
            nullptr,
            5);
    }

    PeerProcess m_peer;
    TempFolder m_local;
};

TEST_F(PeerTransferTest, SendsAFolderTreeWithItsEmptyAndBlockSizedFiles)
{
    const std::string top = m_local / "tree";
    mkdir(top.c_str(), 0755);
    mkdir((top + "/sub").c_str(), 0755);
    mkdir((top + "/sub/empty").c_str(), 0755);
    // 6112 bytes fill exactly one block and 6113 spill one byte into a second; an empty file and
    // an empty folder are included.
    const std::vector<std::pair<std::string, std::string>> files = {
        { "a.bin", randomBytes(20000, 1) },
        { "zero", "" },
        { "sub/block", randomBytes(6112, 2) },
        { "sub/more", randomBytes(6113, 3) },
    };
    for (const auto& file : files)
        writeFile(top + "/" + file.first, file.second);

    ASSERT_NE(start(top, m_peer.folder(), true, 100, "tree1"), nullptr);
    ASSERT_TRUE(ownEvents().waitFor("finished 1 100 tree tree1 5"));
    // The peer reports the same transfer with mode 1100 and last value 9.
    ASSERT_TRUE(m_peer.waitForEvent("finished 1 1100 tree tree1 9"));
    for (const auto& file : files)
        EXPECT_EQ(readFile(m_peer.folder() + "/tree/" + file.first), file.second) << file.first;
    struct stat st
    {
    };
    EXPECT_EQ(stat((m_peer.folder() + "/tree/sub/empty").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // A completed transfer leaves no resume record behind.
    EXPECT_FALSE(exists(m_peer.recordPath("tree1")));
}

TEST_F(PeerTransferTest, PullsAFileFromThePeerUnderTheStoredName)
{
    const std::string content = randomBytes(100000, 4);
    writeFile(m_peer.folder() + "/report.pdf", content);

    ASSERT_NE(start(m_local.path(), m_peer.folder() + "/report.pdf", false, 201, "pull1"), nullptr);
    ASSERT_TRUE(ownEvents().waitFor("finished 1 201 report.pdf pull1 5"));
    EXPECT_TRUE(ownEvents().waitFor("received pull1", 1s));
    EXPECT_TRUE(m_peer.waitForEvent("finished 1 1201 report.pdf pull1 9"));
    EXPECT_EQ(readFile(m_local / "pull1-_-report.pdf"), content);
}

TEST_F(PeerTransferTest, ReceiverWritesNothingOutsideItsFolder)
{
    const std::string content = randomBytes(5000, 5);
    writeFile(m_local / "note.txt", content);
    TempFolder elsewhere;

    // The receiving host keeps its own folder; the sender names another one.
    ASSERT_NE(start(m_local / "note.txt", elsewhere.path(), false, 100, "escape1"), nullptr);
    // The peer ends the transfer as failed and writes the file in neither folder.
    ASSERT_TRUE(m_peer.waitForEvent("finished 0 1100 note.txt escape1 9"));
    EXPECT_FALSE(exists(elsewhere / "note.txt"));
    EXPECT_FALSE(exists(m_peer.folder() + "/note.txt"));

    // Names that leave the record folder are refused before anything starts.
    EXPECT_EQ(start(m_local / "note.txt", m_peer.folder(), false, 100, "../x"), nullptr);
}

TEST_F(PeerTransferTest, ResumesACutTransferWhereTheReceiversRecordStops)
{
    // The first run reads from a pipe, so the test decides how far it gets before the cut.
    const std::string content = randomBytes(2000 * 6112 + 77, 6);
    TempFolder pipeFolder;
    const std::string pipePath = pipeFolder / "big.bin";
    ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
    writeFile(m_local / "big.bin", content);

    // With SIGPIPE ignored, a write to a pipe whose reader is gone fails instead of killing the
    // test.
    signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        // Opening a FIFO for writing blocks until the sender opens it for reading, so this runs on
        // its own thread while start() proceeds.
        std::ofstream pipe(pipePath, std::ios::binary);
        pipe.write(content.data(), 1500 * 6112);
        pipe.flush();
        // The record appears after 1024 blocks; closing only then leaves a record to resume from.
        waitFor([&] { return exists(m_peer.recordPath("big1")); }, 30s);
        EXPECT_EQ(DLL_Close_socket("big1"), 0);
        // The first close reaches the transfer; a second close of the same name gives 1.
        EXPECT_EQ(DLL_Close_socket("big1"), 1);
    });
    ASSERT_NE(start(pipePath, m_peer.folder(), false, 100, "big1"), nullptr);
    writer.join();
    ASSERT_TRUE(m_peer.waitForEvent("finished 0 1100 big.bin big1 9"));
    ASSERT_TRUE(ownEvents().waitFor("finished 0 100 big.bin big1 5"));
    const std::string partial = readFile(m_peer.folder() + "/big.bin");
    // At least the 1024 blocks covered by a record (6258688 bytes), less than the whole, and equal
    // to the content's start.
    ASSERT_GE(partial.size(), 1024u * 6112u);
    ASSERT_LT(partial.size(), content.size());
    ASSERT_EQ(partial, content.substr(0, partial.size()));
    // Bytes on disk beyond the record (a crash between writing and saving) are dropped on resume.
    writeFile(m_peer.folder() + "/big.bin", partial + "garbage beyond the record");

    // The resume reads the full copy of the content, not the pipe.
    ASSERT_NE(DLL_Reconnect("p1",
                  "p2",
                  "127.0.0.1",
                  "@C++peer",
                  (m_local / "big.bin").c_str(),
                  m_peer.folder().c_str(),
                  "h1",
                  "h2",
                  0,
                  0,
                  100,
                  "big1",
                  nullptr),
        nullptr);
    ASSERT_TRUE(m_peer.waitForEvent("finished 1 1100 big.bin big1 0"));
    ASSERT_TRUE(ownEvents().waitFor("finished 1 100 big.bin big1 0"));
    EXPECT_EQ(readFile(m_peer.folder() + "/big.bin"), content);
    // The completed resume removes its record.
    EXPECT_FALSE(exists(m_peer.recordPath("big1")));
}

TEST_F(PeerTransferTest, ACloseReachesTheNewestTransferOfAName)
{
    // The first transfer under the name ends, and nobody closes the name, as after a cut by the
    // network.
    writeFile(m_local / "small.bin", randomBytes(5000, 8));
    ASSERT_NE(start(m_local / "small.bin", m_peer.folder(), false, 100, "again1"), nullptr);
    ASSERT_TRUE(m_peer.waitForEvent("finished 1 1100 small.bin again1 9"));

    // The second reads from a pipe that stays open: only the close by its name ends it.
    TempFolder pipeFolder;
    const std::string pipePath = pipeFolder / "endless.bin";
    ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
    signal(SIGPIPE, SIG_IGN);
    int closed = -1;
    std::thread writer([&] {
        std::ofstream pipe(pipePath, std::ios::binary);
        // 1100 * 6112 = 6723200 bytes, past the 1024 blocks, so a record appears while the pipe
        // stays open.
        const std::string blocks = randomBytes(1100 * 6112, 9); // the receiver saves its record every 1024 blocks
        pipe.write(blocks.data(), blocks.size());
        pipe.flush();
        waitFor([&] { return exists(m_peer.recordPath("again1")); }, 30s);
        closed = DLL_Close_socket("again1");
    });
    ASSERT_NE(start(pipePath, m_peer.folder(), false, 100, "again1"), nullptr);
    writer.join();
    // 0 shows the close reached the second, running transfer, not the first one that had ended.
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(m_peer.waitForEvent("finished 0 1100 endless.bin again1 9"));
    // After the transfer ended, the name is no longer known and the close gives 1.
    EXPECT_EQ(DLL_Close_socket("again1"), 1);
}

TEST_F(PeerTransferTest, ResumesFromARecordWhoseSizeNeedsSixtyFourBits)
{
    // 3 * 6112 + 5 = 18341 bytes; the peer already holds the first 6112.
    const std::string content = randomBytes(3 * 6112 + 5, 7);
    writeFile(m_local / "large.bin", content);
    writeFile(m_peer.folder() + "/large.bin", content.substr(0, 6112));
    // The receiver's record: item 1, one block on disk, a size over 2 GiB.
    mkdir(m_peer.recordPath("").c_str(), 0755);
    // 3000000000 is above 2147483647, the largest 32-bit signed value.
    writeFile(m_peer.recordPath("large1"), "22 serialization::archive 18 0 0 6 large1 1 1 3000000000\n");

    ASSERT_NE(DLL_Reconnect("p1",
                  "p2",
                  "127.0.0.1",
                  "@C++peer",
                  (m_local / "large.bin").c_str(),
                  m_peer.folder().c_str(),
                  "h1",
                  "h2",
                  0,
                  0,
                  100,
                  "large1",
                  nullptr),
        nullptr);
    ASSERT_TRUE(ownEvents().waitFor("finished 1 100 large.bin large1 0"));
    ASSERT_TRUE(m_peer.waitForEvent("finished 1 1100 large.bin large1 0"));
    EXPECT_EQ(readFile(m_peer.folder() + "/large.bin"), content);
}

TEST_F(PeerTransferTest, ResumeEndsWithCodeFourWithoutTheFileOrTheRecord)
{
    writeFile(m_local / "gone.bin", "x");
    // The sender's file is missing: nothing is sent.
    ASSERT_NE(DLL_Reconnect("p1",
                  "p2",
                  "127.0.0.1",
                  "@C++peer",
                  (m_local / "missing.bin").c_str(),
                  m_peer.folder().c_str(),
                  "h1",
                  "h2",
                  0,
                  0,
                  100,
                  "gone1",
                  nullptr),
        nullptr);
    // Only this side reports, since nothing was sent to the peer.
    EXPECT_TRUE(ownEvents().waitFor("failed gone1 4"));
    // The receiver has the file but no record of it.
    writeFile(m_peer.folder() + "/gone.bin", "x");
    ASSERT_NE(DLL_Reconnect("p1",
                  "p2",
                  "127.0.0.1",
                  "@C++peer",
                  (m_local / "gone.bin").c_str(),
                  m_peer.folder().c_str(),
                  "h1",
                  "h2",
                  0,
                  0,
                  100,
                  "gone2",
                  nullptr),
        nullptr);
    EXPECT_TRUE(ownEvents().waitFor("failed gone2 4"));
    EXPECT_TRUE(m_peer.waitForEvent("failed gone2 4"));
}

// A transfer packet as a sender writes it.
std::string packet(int type,
    bool folderOrEnd,
    bool end,
    int item,
    int count,
    const std::string& name = std::string(),
    const std::string& destination = std::string())
{
    // Each packet is 6144 bytes: flags in bytes 0 and 1, then three native-order int32 at byte 4
    // (type, 6144, item); a header (type 1) puts the name at 24 and the destination at 536, other
    // types put the count at 20.
    std::string p(6144, '\0');
    p[0] = folderOrEnd ? 1 : 0;
    p[1] = end ? 1 : 0;
    const int32_t fields[] = { type, 6144, item };
    std::memcpy(&p[4], fields, sizeof(fields));
    if (type == 1) {
        p.replace(24, name.size(), name);
        p.replace(536, destination.size(), destination);
    } else {
        std::memcpy(&p[20], &count, sizeof(count));
    }
    return p;
}

std::string archiveText(const std::function<void(boost::archive::text_oarchive&)>& write)
{
    std::ostringstream text;
    {
        // The archive writes its end when destroyed, so the block closes before str() is read.
        boost::archive::text_oarchive archive(text);
        write(archive);
    }
    return text.str();
}

// Opens a transfer to the peer by hand, as an initiator that sends a.bin into the peer's
// folder, and sends the given packets after the first message.
void sendByHand(const std::string& name, const std::string& peerFolder, const std::vector<std::string>& packets)
{
    const std::string type = archiveText([](auto& archive) { archive << std::string("fenwar") << 3000; });
    KV_Cont_Objet* connection = DLL_Cont_connect("127.0.0.1", "@C++peer", type.c_str());
    ASSERT_NE(connection, nullptr);
    KV_File_Transfer_Data data;
    data.localPath = "/src/a.bin";
    data.remotePath = peerFolder;
    data.mode = 100;
    std::string first = archiveText([&](auto& archive) { archive << std::string("fenwar") << data << name; });
    // The first message is padded with zeros to 1025 bytes and sent as one message of that size.
    first.resize(1025, '\0');
    EXPECT_TRUE(DLL_Cont_send(connection, first.data(), 1025));
    for (const std::string& p : packets)
        DLL_Cont_send(connection, p.data(), static_cast<int>(p.size()));
    // Gives the peer time to take the packets before the connection closes.
    std::this_thread::sleep_for(300ms);
    DLL_Cont_close(connection);
}

TEST_F(PeerTransferTest, ReceiverFailsOnMalformedPackets)
{
    const std::string root = m_peer.folder();
    // The peer's folder is "<home>/files", so this is the peer's home, just outside the folder.
    const std::string parent = root.substr(0, root.rfind('/'));
    // A type-2 data packet for item 1 with 3 bytes, and a type-1 packet with both flags set that
    // ends the transfer.
    const std::string data = packet(2, false, true, 1, 3);
    const std::string endPacket = packet(1, true, true, 2, 0);
    const struct
    {
        const char* name;
        std::vector<std::string> packets;
        std::string written; // a file outside the folder that the transfer must not write
    } cases[] = {
        // A data packet holds at most 6144 - 32 = 6112 bytes after its header.
        { "count-1",
            { packet(1, false, false, 1, 0, "a.bin", root), packet(2, false, false, 1, -1), data, endPacket },
            "" },
        { "count6113",
            { packet(1, false, false, 1, 0, "a.bin", root), packet(2, false, false, 1, 6113), data, endPacket },
            "" },
        { "count7000",
            { packet(1, false, false, 1, 0, "a.bin", root), packet(2, false, false, 1, 7000), data, endPacket },
            "" },
        { "header",
            { packet(1, false, false, 1, 0, "b.bin", root), packet(1, false, false, 2, 0, "c", root), data, endPacket },
            "" },
        { "up", { packet(1, false, false, 1, 0, "up.bin", "../"), data, endPacket }, parent + "/up.bin" },
        { "outside", { packet(1, false, false, 1, 0, "out.bin", parent), data, endPacket }, parent + "/out.bin" },
        { "itemname", { packet(1, false, false, 1, 0, "../item.bin", root), data, endPacket }, parent + "/item.bin" },
        { "folder", { packet(1, true, false, 1, 0, "..", root + "/x"), endPacket }, parent + "/x" },
    };
    for (const auto& c : cases) {
        sendByHand(c.name, root, c.packets);
        // Every case must end as failed on the peer, within 10 seconds.
        EXPECT_TRUE(m_peer.waitForEvent(std::string("finished 0 1100 a.bin ") + c.name + " 9", 10s)) << c.name;
        if (!c.written.empty()) {
            EXPECT_FALSE(exists(c.written)) << c.name;
        }
    }
}

TEST(PeerConnections, RefuseWhatTheyCannotUse)
{
    // An empty service name is refused.
    EXPECT_EQ(DLL_Cont_connect("127.0.0.1", "", "type"), nullptr);
    KV_Cont_Objet* unlisted = DLL_Cont_setsocket(0, 1);
    char byte = 'x';
    int received = 0;
    EXPECT_FALSE(DLL_Cont_send(unlisted, &byte, 1));
    EXPECT_FALSE(DLL_Cont_recv(unlisted, &byte, 1, &received));
    // A socket not on the list is not touched, yet the close reports true.
    EXPECT_TRUE(DLL_Cont_close(unlisted)); // unlisted: left alone
    EXPECT_TRUE(DLL_add_socket_list(unlisted));
    // Adding the same socket twice fails the second time.
    EXPECT_FALSE(DLL_add_socket_list(unlisted));
    EXPECT_TRUE(DLL_Cont_close(unlisted));
    // A null connection gives false.
    EXPECT_FALSE(DLL_Cont_close(nullptr));
}

} // namespace
