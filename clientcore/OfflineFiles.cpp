// Offline files: the file server's permission for an upload, and a download request.

#include "clientcore.h"

#include "clientcore-private.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <udt/udt.h>

#include "peervane/ClientUdpHoles.h"

using clientcore::say;

namespace {

// Opening packet layout: the command int at 0, 1 at 4, bytes 8..11 zero for an upload or the id
// length for a download, and text from offset 12.
constexpr int OPENING_SIZE = 64;
// File info layout: command at 0, value at 4, recipient at 8..57, file name at 58..320, length
// text at 321..340; the last three bytes stay zero.
constexpr int FILE_INFO_SIZE = 344;
constexpr int32_t UPLOAD_COMMAND = 57;
constexpr int32_t DOWNLOAD_COMMAND = 64;

// The download request also goes through exchange, so its failures are printed with these upload
// texts.
const char* const SEND_ERROR = "=====>>>Client_UploadOfflineFile: send error";
const char* const RECV_ERROR = "=====>>>Client_UploadOfflineFile: recv error";

// Native byte order, written unaligned through memcpy.
void putInt(char* packet, size_t offset, int32_t value)
{
    std::memcpy(packet + offset, &value, sizeof(value));
}

// Copies at most width bytes with no terminator; the packets are zero-filled first, so shorter
// text ends in NULs.
void putText(char* packet, size_t offset, size_t width, const char* text)
{
    if (text)
        std::memcpy(packet + offset, text, strnlen(text, width));
}

// The file server's answer: a two-character text; a refusal starts with "-".
bool allowed(const std::string& answer)
{
    // Example: "1#" is allowed; "-1" is refused, and so are "1" and "" because their length is not
    // 2.
    return answer.size() == 2 && answer[0] != '-';
}

// Sends a packet and reads the answer (at most 49 characters), printing it. False on a
// transport error, after printing which one and closing the socket.
bool exchange(int sock, const char* packet, int size, std::string& answer)
{
    // On false the socket is already closed, so callers return at once without touching it.
    if (!clientcore::sendAll(sock, packet, size)) {
        say(SEND_ERROR);
        UDT::close(sock);
        return false;
    }
    if (!clientcore::receiveText(sock, answer, clientcore::BATCH_REPLY_CAPACITY)) {
        say(RECV_ERROR);
        UDT::close(sock);
        return false;
    }
    say("ret: " + answer);
    say("ret_len:" + std::to_string(answer.size()));
    return true;
}

} // namespace

extern "C" {

// Returns 0 with the socket open and both answers allowed; 1 with no file server connection; 2 on
// a transport failure; 3 on the first refusal; 4 on the second. *sock is set before the exchanges,
// so on 2..4 it holds a closed socket.
int CLIENTCORE_CALL Client_UploadOfflineFile(const char* user,
    const char* toEmail,
    const char* fileName,
    uint32_t fileLengthLow,
    uint32_t fileLengthHigh,
    int value,
    int* sock)
{
    int fileSock = -1;
    if (clientcore::holes().ConnectToFileServer(fileSock) != 0)
        return 1;
    *sock = fileSock;

    say("=====>>>Client_UploadOfflineFile: 第1个 初始包");
    char opening[OPENING_SIZE] = {};
    putInt(opening, 0, UPLOAD_COMMAND);
    putInt(opening, 4, 1);
    putText(opening, 12, 50, user);
    std::string answer;
    if (!exchange(fileSock, opening, sizeof(opening), answer))
        return 2;
    if (!allowed(answer)) {
        UDT::close(fileSock);
        say("=====>>>Client_UploadOfflineFile: 没有离线传输权限");
        return 3;
    }

    say("=====>>>Client_UploadOfflineFile: 第2个 初始包");
    // The halves combine as high·2^32 + low, e.g. high 1 and low 5 give 4294967301. A value with
    // the top bit set turns negative in int64.
    const int64_t fileLength = static_cast<int64_t>((static_cast<uint64_t>(fileLengthHigh) << 32) | fileLengthLow);
    char lengthText[20] = {};
    // At most 19 digits and a NUL fit the 20-byte field at 321.
    std::snprintf(lengthText, sizeof(lengthText), "%" PRId64, fileLength);
    char info[FILE_INFO_SIZE] = {};
    putInt(info, 0, UPLOAD_COMMAND);
    putInt(info, 4, value);
    putText(info, 8, 50, toEmail);
    putText(info, 58, 263, fileName);
    putText(info, 321, 20, lengthText);
    std::printf("=====>>>sizeof(package_info.file_name)=%d,sizeof(package_info.file_len)=%d\n", 263, 20);
    std::printf("=====>>>to_email=%.50s,file_name=%.263s,file_len=%s\n", info + 8, info + 58, lengthText);
    std::fflush(stdout);
    if (!exchange(fileSock, info, sizeof(info), answer))
        return 2;
    if (!allowed(answer)) {
        UDT::close(fileSock);
        say("=====>>>Client_UploadOfflineFile: 文件大小超过配额或者文件保存天数超过配额");
        return 4;
    }
    say("=====>>>nUdtSock= " + std::to_string(fileSock));
    return 0;
}

// Only fileId is used, and the request goes out on the socket the caller passes in *sock. Returns
// 0 on an exact "1#" answer, 3 on any other answer, and 2 on a transport failure, with the socket
// closed.
int CLIENTCORE_CALL Client_DownloadOfflineFile(const char*, const char* fileId, const char*, int* sock)
{
    char packet[OPENING_SIZE] = {};
    const size_t idLength = fileId ? strnlen(fileId, 50) : 0;
    putInt(packet, 0, DOWNLOAD_COMMAND);
    putInt(packet, 4, 1);
    // The id length at offset 8 is capped at 50, the same width as the id field.
    putInt(packet, 8, static_cast<int32_t>(idLength));
    putText(packet, 12, 50, fileId);
    std::string answer;
    if (!exchange(*sock, packet, sizeof(packet), answer))
        return 2;
    return answer == "1#" ? 0 : 3;
}

} // extern "C"
