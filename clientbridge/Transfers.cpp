// Peer file transfers: the workers behind the transfer exports, with their first message
// and the resume handshake.

#include <unistd.h>

#include <iostream>
#include <map>
#include <thread>

#include "TransferArchive.h"
#include "transfer-private.h"

using namespace bridge;

namespace {

// State of one started transfer, shared by its worker thread and the exports through
// g_transferNames.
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
// Maps each transfer name to the most recently started transfer of that name.
std::map<std::string, std::shared_ptr<Transfer>> g_transferNames;

// The pointers are copied under the lock, and stopping and closing happen outside it. Codes: 1 for
// connect failure, 2 for a message that failed to go or arrive, 3 for an unreadable message or an
// adopted connection with the wrong mode, 4 for a missing local file or record.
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
    // The connection is stored before connecting so DLL_Close_socket can close it while connectTo
    // runs.
    auto connection = std::make_shared<KV_Cont_Objet>();
    {
        std::lock_guard<std::mutex> lock(transfer.lock);
        transfer.connection = connection;
    }
    if (!connection->connectTo(transfer.data.lanAddresses, transfer.data.peerMac, writeMessageType(number))) {
        failStart(transfer, 1);
        return false;
    }
    return true;
}

std::shared_ptr<KV_File_Tran_Object> createObject(Transfer& transfer, bool sender)
{
    std::shared_ptr<KV_File_Tran_Object> object
        = makeTransferObject(sender, transfer.name, transfer.data, transfer.connection);
    std::lock_guard<std::mutex> lock(transfer.lock);
    transfer.tranObject = object;
    transfer.isSender = sender;
    return object;
}

// Success sends the closing step through EndTran, while failure closes the connection and reports
// finish(false).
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

// Without an adopted connection this side connects with message type 3000, sends the transfer
// message, and is the sender when mode is below 200. An adopted connection needs a mode above 1000
// and sends when mode is 1200 or more. Example: mode 100 initiates a send, and an adopted mode
// 1101 receives.
void runFresh(std::shared_ptr<Transfer> transfer)
{
    const int mode = transfer->data.mode;
    bool sender;
    if (!transfer->connection) {
        if (!connectInitiator(*transfer, 3000))
            return;
        const std::string message = writeTransferMessage(transfer->data, transfer->name);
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

// Receives a resume message and reads the tag and values; reports code 2 or 3 on failure.
template <typename... Values>
bool receiveResumeMessage(Transfer& transfer, Values&... values)
{
    std::string text;
    if (!transfer.connection->recvMessage(text)) {
        failStart(transfer, 2);
        return false;
    }
    std::string error;
    if (!readResumeMessage(text, &error, values...)) {
        std::cout << "无法读取的续传消息 " << transfer.name << ": " << error << std::endl;
        failStart(transfer, 3);
        return false;
    }
    return true;
}

void runResume(std::shared_ptr<Transfer> transfer)
{
    // Initiator means no adopted connection was given, and the initiator connects with message
    // type 4000.
    const bool initiator = !transfer->connection;
    if (initiator && !connectInitiator(*transfer, 4000))
        return;
    const int mode = transfer->data.mode;
    // Example: mode 201 or 1101 receives, while 100, 1000 and 1200 send.
    const bool receiver = (mode >= 200 && mode <= 999) || (mode >= 1001 && mode <= 1199);
    auto object = createObject(*transfer, !receiver);
    const std::string message = writeTransferMessage(transfer->data, transfer->name);
    object->startSpeedMeter();

    const KV_File_Transfer_Data& data = transfer->data;
    std::string local = data.localPath;
    // A receiver checks for its partial file, named through storedName, or for its folder. A
    // sender checks its own local path. Example: mode 201, name "t1", remote "/x/a.txt", local
    // "/d" gives "/d/t1-_-a.txt".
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

    // The initiator sends its transfer message first. A sending initiator then receives "found"
    // and the position. A receiving initiator receives "found", loads its own record and sends the
    // position back.
    if (initiator) {
        if (!sendResumeMessage(*transfer, message))
            return;
        bool found = false;
        std::int32_t fileNumber = -1, blockNumber = -1;
        std::int64_t size = 0;
        if (!receiver) {
            if (!receiveResumeMessage(*transfer, found, fileNumber, blockNumber, size))
                return;
        } else if (!receiveResumeMessage(*transfer, found)) {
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
                    writeResumeMessage(object->record.fileNumber, object->record.blockNumber, object->record.size)))
                return;
        }
    } else if (!receiver) {
        // A responding sender confirms first and then waits for the receiver's saved position.
        if (!sendResumeMessage(*transfer, writeResumeMessage(true)))
            return;
        std::int32_t fileNumber = -1, blockNumber = -1;
        std::int64_t size = 0;
        if (!receiveResumeMessage(*transfer, fileNumber, blockNumber, size))
            return;
        object->resumeFileNumber = fileNumber;
        object->resumeBlockNumber = blockNumber;
        object->resumeSize = size;
    } else {
        // A responding receiver answers with its record even when none was found, and only then
        // stops with code 4.
        const bool found = object->loadRecord();
        if (!sendResumeMessage(*transfer,
                writeResumeMessage(found, object->record.fileNumber, object->record.blockNumber, object->record.size)))
            return;
        if (!found) {
            failStart(*transfer, 4);
            return;
        }
    }
    endData(object, object->ResumeTran());
}

// Null strings become empty. The connection is adopted before the name check so a refused name
// still closes it. The returned pointer is an opaque handle to a Transfer, which the worker thread
// and the map both keep alive.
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
        // The name reaches the newest transfer: an entry left by an ended transfer (a resume
        // after a cut reuses the cut transfer's name) must not keep the new one from a close.
        std::lock_guard<std::mutex> lock(g_transferNamesLock);
        // Registration happens after the worker has started, replacing any earlier entry of the
        // same name.
        g_transferNames[transfer->name] = transfer;
    }
    return reinterpret_cast<KV_File_Transfer*>(transfer.get());
}

} // namespace

extern "C" {

// Starts a fresh transfer, and the second int parameter is not used.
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

// Starts a resumed transfer, with userValue fixed at 0.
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

// Returns 1 for an unknown name. Otherwise it removes the entry and closes the connection outside
// both locks, returning 0.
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

// Returns 1 for an unknown name. Only a transfer that already has a receiving object gets the
// connection added to its list and its speed meter stopped. In every other case it returns 0
// without adopting the connection.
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
