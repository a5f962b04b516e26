// The operations of SYSTEM_KZ on the client bridge library: they prepare the library's
// fixed text buffers, convert texts, retry and start the transfer workers.

#include "SYSTEM_KZ.h"

#include <array>
#include <cstring>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

#include <QByteArray>

#include "ClientBridgeBinding.h"
#include "TextHelpers.h"

namespace {

// The library's text fields: 1024 characters and a terminator.
const int TEXT_FIELD_SIZE = 1025;
// Replies of the client core library take up to 65535 bytes.
const int REPLY_SIZE = 65535;
// Every picture is passed to the library in a zero-filled buffer of exactly this size, whatever
// its length; longer pictures are refused before the call.
const int PICTURE_BUFFER_SIZE = 65536;
// One byte more than REPLY_SIZE, so the machine list written by the library always leaves room for
// a terminator in the last byte.
const int MAC_LIST_BUFFER_SIZE = 65536;
// SendAddFriend calls the library at most this many times and stops at the first 0.
const int ADD_FRIEND_ATTEMPTS = 3;
// A machine list entry shorter than this holds no MAC text.
const size_t MIN_MAC_ENTRY_LENGTH = 11;

using TextField = std::array<char, TEXT_FIELD_SIZE>;

TextField textField(const std::string& text)
{
    // The field starts zero-filled, so SafeStrCat appends from position 0 and every byte after the
    // copied text is a terminator.
    TextField field {};
    SafeStrCat(field.data(), text.c_str(), TEXT_FIELD_SIZE);
    return field;
}

// Wraps SplitString to return the parts by value; the separators used below are "#", ",", "|" and
// "@C++".
std::vector<std::string> split(const std::string& text, const std::string& delimiter)
{
    std::vector<std::string> parts;
    SplitString(text, delimiter, &parts);
    return parts;
}

// Runs on a detached thread with its own copies of everything; its result goes nowhere.
void reconnectWorker(KV_File_Transfer_Data data, std::string name, std::intptr_t connection)
{
    // Each text is copied into a field on this thread's own stack, and the fields live until
    // DLL_Reconnect returns, so the pointers the library gets stay valid for the whole call.
    const TextField peerText1 = textField(data.peerText1);
    const TextField peerText2 = textField(data.peerText2);
    const TextField lanAddresses = textField(data.lanAddresses);
    const TextField peerMac = textField(data.peerMac);
    const TextField localPath = textField(data.localPath);
    const TextField remotePath = textField(data.remotePath);
    const TextField hostText1 = textField(data.hostText1);
    const TextField hostText2 = textField(data.hostText2);
    const TextField transferName = textField(name);
    bridge::DLL_Reconnect(peerText1.data(),
        peerText2.data(),
        lanAddresses.data(),
        peerMac.data(),
        localPath.data(),
        remotePath.data(),
        hostText1.data(),
        hostText2.data(),
        data.isFolder,
        data.spareFlag,
        data.mode,
        transferName.data(),
        connection);
}

// Starts the reconnect worker; false when the system gives no thread.
bool startReconnectWorker(KV_File_Transfer_Data data, const std::string& name, std::intptr_t connection)
{
    try {
        // The std::thread constructor throws std::system_error when no thread can be started;
        // detaching lets the temporary thread object be destroyed while the worker runs on. data
        // is moved into the thread and name is copied.
        std::thread(reconnectWorker, std::move(data), name, connection).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace

bool SYSTEM_KZ::AddSocketList(std::intptr_t connection)
{
    return bridge::DLL_add_socket_list(connection);
}

int SYSTEM_KZ::UserClientLogout(char* user, char* second, int value)
{
    return bridge::DLL_userClientLogout(user, second, value);
}

bool SYSTEM_KZ::UploadImageData(const std::string& user, const QByteArray& data)
{
    // Example: a 70000-byte picture returns false without calling the library; one of exactly
    // 65536 bytes fills the buffer with no trailing zero, and its length is passed separately.
    if (data.size() > PICTURE_BUFFER_SIZE) {
        return false;
    }
    std::vector<char> picture(PICTURE_BUFFER_SIZE, '\0');
    std::memcpy(picture.data(), data.constData(), static_cast<size_t>(data.size()));
    TextField userField = textField(user);
    // Only the library's 0 counts as success.
    return bridge::DLL_upimagedata(userField.data(), picture.data(), data.size()) == 0;
}

bool SYSTEM_KZ::LoginUser(const std::string& text)
{
    // Only the first field carries the text; the other two reach the library as empty, zero-filled
    // fields.
    TextField first = textField(text);
    TextField second {};
    TextField third {};
    // 0 is the library's only code for an accepted login; 1 to 4, -2 and -3 are refusals or
    // failures, -1 a missing library.
    return bridge::DLL_login_user(first.data(), second.data(), third.data()) == 0;
}

int SYSTEM_KZ::GetUserAllMac(char* user, char* reply)
{
    return bridge::DLL_getuserAllMac(user, reply);
}

int SYSTEM_KZ::IsHaveThisEmail(char* email)
{
    return bridge::DLL_isHaveThisEML(email);
}

std::intptr_t SYSTEM_KZ::ContConnect(const char* lanAddresses, const char* peerMac, const char* messageType)
{
    return bridge::DLL_Cont_connect(lanAddresses, peerMac, messageType);
}

int SYSTEM_KZ::ContSend(std::intptr_t connection, const char* data, int length)
{
    // The library's true becomes 0 and its false becomes 1.
    return bridge::DLL_Cont_send(connection, data, length) ? 0 : 1;
}

int SYSTEM_KZ::ContRecv(std::intptr_t connection, char* buffer, int capacity, int* received)
{
    // Same mapping as ContSend: 0 when the library reports true; received is filled by the
    // library.
    return bridge::DLL_Cont_recv(connection, buffer, capacity, received) ? 0 : 1;
}

int SYSTEM_KZ::ContClose(std::intptr_t* connection)
{
    // A null pointer or an already cleared handle returns 1 without calling the library.
    if (connection == nullptr || *connection == 0) {
        return 1;
    }
    // The caller's variable is cleared before the library frees the connection, so a second
    // close finds it empty.
    const std::intptr_t closing = *connection;
    *connection = 0;
    // Here the library's true becomes 1 and its false 0.
    return bridge::DLL_Cont_close(closing) ? 1 : 0;
}

std::intptr_t SYSTEM_KZ::FileSendOrRecv(const char* peerText1,
    const char* peerText2,
    const char* lanAddresses,
    const char* peerMac,
    const char* localPath,
    const char* remotePath,
    const char* hostText1,
    const char* hostText2,
    char isFolder,
    int ignored,
    int mode,
    const char* name,
    std::intptr_t connection,
    int userValue)
{
    return bridge::DLL_FileSendorRecv(peerText1,
        peerText2,
        lanAddresses,
        peerMac,
        localPath,
        remotePath,
        hostText1,
        hostText2,
        isFolder,
        ignored,
        mode,
        name,
        connection,
        userValue);
}

int SYSTEM_KZ::RecvAddSocket(const char* name, std::intptr_t connection)
{
    return bridge::DLL_Recv_add_socket(name, connection);
}

int SYSTEM_KZ::UserAddBatchFriends(char* user, char* friendList, char* third, char* reply, int* length)
{
    return bridge::DLL_userAddBatchFriends(user, friendList, third, reply, length);
}

int SYSTEM_KZ::UploadOfflineFile(char* user,
    char* toEmail,
    char* fileName,
    unsigned int fileLengthLow,
    int fileLengthHigh,
    int value,
    int* socket)
{
    bridge::DLL_Cont_ClientUploadOfflineFile(user, toEmail, fileName, fileLengthLow, fileLengthHigh, value, socket);
    return -1;
}

int SYSTEM_KZ::SetAllCallBack(TransferFinishedCallback finished,
    FileReceivedCallback fileReceived,
    TransferSpeedCallback speed,
    TransferFailedCallback failed)
{
    return bridge::DLL_Set_All_CallBack(finished, fileReceived, speed, failed);
}

int SYSTEM_KZ::LogIn(char* user,
    char* password,
    char* thirdText,
    char* machinePrefix,
    char* ownMac,
    char* userDataReply,
    char* friendsReply,
    char* messagesReply,
    char* pendingFriendsReply,
    char* macListReply)
{
    // A null prefix is printed as empty text, so the stream is never given a null pointer.
    std::cout << "当前登录mac" << (machinePrefix != nullptr ? machinePrefix : "") << std::endl;
    return bridge::DLL_LOG_in(user,
        password,
        thirdText,
        machinePrefix,
        ownMac,
        userDataReply,
        friendsReply,
        messagesReply,
        pendingFriendsReply,
        macListReply);
}

int SYSTEM_KZ::SendAddFriend(char* user, char* friendEmail, const std::string& note, int type)
{
    // Stays -1 when the conversion throws before the first attempt.
    int result = -1;
    // The conversion can only fail for want of memory; the call is then given up with the
    // last answer. (The console trace that would note it is switched off in this program.)
    try {
        const std::string utf8Note = ToUtf8String(note);
        for (int attempt = 0; attempt < ADD_FRIEND_ATTEMPTS; ++attempt) {
            // A fresh field is built from the converted note for every attempt.
            TextField noteField = textField(utf8Note);
            result = bridge::DLL_sendAddfriend(user, friendEmail, noteField.data(), type);
            if (result == 0) {
                break;
            }
        }
    } catch (const std::exception&) {
    }
    return result;
}

int SYSTEM_KZ::GetUserMsg(char* user, char* buffer, int size)
{
    // The library writes its reply without being told the buffer's size, so a null buffer or one
    // smaller than REPLY_SIZE is rejected with -2 before the call.
    if (buffer == nullptr || size < REPLY_SIZE) {
        return -2;
    }
    const int result = bridge::DLL_getGetUserMsg(user, buffer);
    // The reply is converted from UTF-8 in place, within REPLY_SIZE bytes, before the library's
    // own result is handed back.
    FromUtf8InBuffer(buffer, REPLY_SIZE);
    return result;
}

std::intptr_t SYSTEM_KZ::SendFileRecord(KV_File_Transfer_Data data, const std::string& name, std::intptr_t connection)
{
    // The same copying as reconnectWorker, but synchronous on the caller's thread and returning
    // the library's handle; the last argument is 0 where FileSendOrRecv passes userValue.
    const TextField peerText1 = textField(data.peerText1);
    const TextField peerText2 = textField(data.peerText2);
    const TextField lanAddresses = textField(data.lanAddresses);
    const TextField peerMac = textField(data.peerMac);
    const TextField localPath = textField(data.localPath);
    const TextField remotePath = textField(data.remotePath);
    const TextField hostText1 = textField(data.hostText1);
    const TextField hostText2 = textField(data.hostText2);
    const TextField transferName = textField(name);
    return bridge::DLL_FileSendorRecv(peerText1.data(),
        peerText2.data(),
        lanAddresses.data(),
        peerMac.data(),
        localPath.data(),
        remotePath.data(),
        hostText1.data(),
        hostText2.data(),
        data.isFolder,
        data.spareFlag,
        data.mode,
        transferName.data(),
        connection,
        0);
}

int SYSTEM_KZ::StartFileTransfer(const std::string& peerText1,
    const std::string& peerText2,
    const std::string& lanAddresses,
    const std::string& peerMac,
    const std::string& localPath,
    const std::string& remotePath,
    const std::string& hostText1,
    const std::string& hostText2,
    int isFolder,
    int /*unused*/,
    int mode,
    const std::string& name,
    std::intptr_t connection)
{
    KV_File_Transfer_Data data;
    data.peerText1 = peerText1;
    data.peerText2 = peerText2;
    data.lanAddresses = lanAddresses;
    data.peerMac = peerMac;
    data.localPath = localPath;
    data.remotePath = remotePath;
    data.hostText1 = hostText1;
    data.hostText2 = hostText2;
    // Only the low byte is kept: isFolder 257 becomes 1, and 256 becomes 0.
    data.isFolder = static_cast<char>(isFolder & 0xff);
    data.mode = mode;
    // 0 only means that the worker thread started; the transfer's own outcome is never reported
    // back.
    return startReconnectWorker(std::move(data), name, connection) ? 0 : -1;
}

int SYSTEM_KZ::ResumeFileTransfer(KV_File_Transfer_Data data, const std::string& name, std::intptr_t connection)
{
    // Unlike StartFileTransfer, this passes the record's spareFlag to the library exactly as it is
    // stored.
    return startReconnectWorker(std::move(data), name, connection) ? 0 : -1;
}

int SYSTEM_KZ::CloseSocketAsync(const std::string& transferId)
{
    try {
        // The lambda captures its own copy of the id as a text field, so the detached thread no
        // longer depends on transferId after this returns.
        std::thread([id = textField(transferId)] { bridge::DLL_Close_socket(id.data()); }).detach();
        return 0;
    } catch (const std::system_error&) {
        return -1;
    }
}

int SYSTEM_KZ::SendMessageToMac(char* user, const std::string& entry, const std::string& message)
{
    TextField messageField = textField(ToUtf8String(message));
    // The MAC is the entry's text before the first ",": the entry "x,y" sends to "x".
    TextField macField = textField(split(entry, ",").front());
    return bridge::DLL_sendmessagetoMac(user, macField.data(), messageField.data());
}

int SYSTEM_KZ::SendMessageToUserMacs(char* user, const std::string& message)
{
    std::vector<char> list(MAC_LIST_BUFFER_SIZE, '\0');
    // The library's result is not checked; a buffer the library leaves untouched reads as empty
    // text.
    GetUserAllMac(user, list.data());
    // The library writes at most 65535 bytes, so the last byte stays the terminator.
    list.back() = '\0';
    const std::vector<std::string> parts = split(std::string(list.data()), "#");
    // Fewer than three parts means there is no entry between the status and the closing "#".
    if (parts.size() < 3) {
        return 1;
    }
    // The first part is the reply's status and the last one follows the closing "#".
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
        // Example: with four parts, i takes the values 1 and 2; an entry of 10 characters is
        // skipped and one of 11 is sent.
        if (parts[i].size() >= MIN_MAC_ENTRY_LENGTH) {
            // The entry passes through a text field before SendMessageToMac splits off its MAC.
            const TextField entry = textField(parts[i]);
            SendMessageToMac(user, entry.data(), message);
        }
    }
    return 0;
}

int SYSTEM_KZ::ParseLanRequestNumber(const std::string& text)
{
    // Example: "req@C++12|rest" splits into "req@C++12" and "rest", the first part then into "req"
    // and "12", and the result is TextToInt of "12". Text without a "|", or without "@C++" before
    // it, yields 0.
    const std::vector<std::string> fields = split(text, "|");
    if (fields.size() < 2) {
        return 0;
    }
    const std::vector<std::string> request = split(fields.front(), "@C++");
    if (request.size() < 2) {
        return 0;
    }
    return TextToInt(request[1]);
}

std::string SYSTEM_KZ::SecondBarField(const std::string& text)
{
    const std::vector<std::string> fields = split(text, "|");
    // "a|b|c" gives "b", and text without a "|" comes back whole. Either way the text passes
    // through a field of TEXT_FIELD_SIZE bytes before it is returned.
    const TextField field = textField(fields.size() >= 2 ? fields[1] : text);
    return std::string(field.data());
}
