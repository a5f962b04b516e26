#pragma once

#include <cstdint>
#include <string>

#include "ClientBridgeExports.h"

class QByteArray;
class QString;

// The system facade: new GUID texts, number parsing, the program's automatic-start values
// "Ostrafen" and "Fenwar" under the Run key, opening files or URLs with the desktop, the
// zip library's two functions, and the operations on the client bridge library
// (SYSTEM_KZ_bridge.cpp).
// It holds no data; any number of instances may exist and any may be used.
class SYSTEM_KZ
{
public:
    // A new GUID's 16 bytes in memory order (first three fields little-endian), each as two
    // lower-case hexadecimal digits: 32 characters.
    std::string NewGuidText();

    // The decimal number at the start of the text's first 1024 bytes (leading white space
    // and a sign allowed; 0 when there is none). Out-of-range numbers are clamped to int.
    int TextToInt(std::string text);

    // Writes "Ostrafen" = AutoStartCommand() in the default view. False when not written.
    bool SetAutoStart();
    // True when "Ostrafen" in either view names "Tavrin.exe" (case-sensitive).
    bool IsAutoStart();
    // Deletes "Ostrafen" from both views. True when it is gone from both.
    bool RemoveAutoStart();
    // True when "Fenwar" exists in either view.
    bool HasFenwarAutoStart();
    // Deletes "Fenwar" from both views. True when it is gone from both.
    bool RemoveFenwarAutoStart();

    // Opens file (a local path, Windows separators allowed, or a URL) with the desktop
    // when op is "open" (or empty); other operations have no Linux counterpart and do
    // nothing. The opening is posted to the application's thread and its result is not
    // used; returns 1 at once. Any thread.
    int ShellExecuteAsync(const std::u16string& file, const std::u16string& op);
    // ShellExecuteAsync with the path's first 1024 UTF-16 units and "open".
    int OpenWithShell(const QString& path);

    // The zip library's "ZipCompress" (source folder, archive file, level; the program passes
    // 1) and "ZipExtract" (archive file, target folder): UTF-16 paths, "\" or "/" separators
    // (see ZipLibrary.h). Each returns the export's result, 0 when it failed and another value
    // when it succeeded, or -1 without calling anything when the library or the export is
    // missing. A caller that needs the work done must treat -1 as a failure too.
    static int ZipCompress(const char16_t* sourceFolder, const char16_t* archiveFile, int level);
    static int ZipExtract(const char16_t* archiveFile, const char16_t* targetFolder);
    // The zip library's "ZipCompressWithin": as ZipCompress, stopping (0, nothing left) as soon
    // as the archive passes maxArchiveBytes; *packedBytes and *packedFiles receive what the
    // entries written took, more than maxArchiveBytes after such a stop. A library without that
    // export packs with "ZipCompress" and leaves both 0, so the caller checks the archive itself.
    // -1 when the library or both exports are missing.
    static int ZipCompressWithin(const char16_t* sourceFolder,
        const char16_t* archiveFile,
        int level,
        unsigned long long maxArchiveBytes,
        unsigned long long* packedBytes,
        unsigned long long* packedFiles);
    // The zip library's "ZipCompressAssembled": as ZipCompressWithin, each file's entry data taken
    // from below entryDataFolder where it was prepared ahead (that folder left out of the
    // archive); *preparedFiles receives how many files were. -2 without calling anything when the
    // library lacks that export (an older one), -1 when the library is missing.
    static int ZipCompressAssembled(const char16_t* sourceFolder,
        const char16_t* archiveFile,
        int level,
        unsigned long long maxArchiveBytes,
        const char16_t* entryDataFolder,
        unsigned long long* packedBytes,
        unsigned long long* packedFiles,
        unsigned long long* preparedFiles);

    // ---- Client bridge library (ClientBridgeBinding.h) ----
    // Each runs the wrapper of the export named, so each gives that wrapper's failure value
    // (-1 or false) when the library or the export is missing. Where an operation copies a
    // text for the library, it copies it into a 1025-byte buffer, so at most 1024 bytes of
    // it arrive, always terminated; other texts and buffers are passed as they are.
    // Connections and transfers are pointer-sized values, as in ClientBridgeBinding.h.

    // "DLL_add_socket_list".
    bool AddSocketList(std::intptr_t connection);
    // "DLL_userClientLogout": 0 once the library returned, -1 when missing.
    int UserClientLogout(char* user, char* second, int value);
    // "DLL_upimagedata" with the user (copied) and the picture's bytes copied into a
    // 65536-byte buffer. True only when the library answered 0. Data over 65536 bytes is
    // refused (false) without calling anything.
    bool UploadImageData(const std::string& user, const QByteArray& data);
    // "DLL_login_user" with the text in the first of three 1025-byte buffers (the other two
    // empty). True only when the login was accepted (0).
    bool LoginUser(const std::string& text);
    // "DLL_getuserAllMac"; reply must hold 65535 bytes.
    int GetUserAllMac(char* user, char* reply);
    // "DLL_isHaveThisEML".
    int IsHaveThisEmail(char* email);
    // "DLL_Cont_connect".
    std::intptr_t ContConnect(const char* lanAddresses, const char* peerMac, const char* messageType);
    // "DLL_Cont_send" / "DLL_Cont_recv": 0 when the library returned true, else 1.
    int ContSend(std::intptr_t connection, const char* data, int length);
    int ContRecv(std::intptr_t connection, char* buffer, int capacity, int* received);
    // Clears *connection, then closes the connection it held with "DLL_Cont_close": 1 when
    // closed or when *connection (or connection) was empty, 0 when the close failed.
    int ContClose(std::intptr_t* connection);
    // "DLL_FileSendorRecv" with the arguments as they are.
    std::intptr_t FileSendOrRecv(const char* peerText1,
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
        int userValue);
    // "DLL_Recv_add_socket".
    int RecvAddSocket(const char* name, std::intptr_t connection);
    // "DLL_userAddBatchFriends".
    int UserAddBatchFriends(char* user, char* friendList, char* third, char* reply, int* length);
    // The offline upload is bound under "DLL_Cont_ClientUploadOfflineFile", a name the library
    // does not export: always -1.
    int UploadOfflineFile(char* user,
        char* toEmail,
        char* fileName,
        unsigned int fileLengthLow,
        int fileLengthHigh,
        int value,
        int* socket);
    // "DLL_Set_All_CallBack".
    int SetAllCallBack(TransferFinishedCallback finished,
        FileReceivedCallback fileReceived,
        TransferSpeedCallback speed,
        TransferFailedCallback failed);
    // Writes "当前登录mac" and machinePrefix to standard output, then "DLL_LOG_in".
    int LogIn(char* user,
        char* password,
        char* thirdText,
        char* machinePrefix,
        char* ownMac,
        char* userDataReply,
        char* friendsReply,
        char* messagesReply,
        char* pendingFriendsReply,
        char* macListReply);
    // "DLL_sendAddfriend" with the note as UTF-8 in a 1025-byte buffer, up to 3 attempts until
    // one answers 0. The last answer (-1 when none came).
    int SendAddFriend(char* user, char* friendEmail, const std::string& note, int type);
    // "DLL_getGetUserMsg" into buffer, whose text is then made valid UTF-8 in place (65535
    // bytes at most). size is the buffer's size: under 65535 bytes it is refused with -2
    // without calling anything, since the library writes up to 65535 bytes.
    int GetUserMsg(char* user, char* buffer, int size);
    // "DLL_FileSendorRecv" with data's texts 6 to 9 and 2 to 5 and the name copied, flag 1 as
    // the ignored number, and 0 as the user value.
    std::intptr_t SendFileRecord(KV_File_Transfer_Data data, const std::string& name, std::intptr_t connection);
    // Starts a detached worker that calls "DLL_Reconnect" for a new description: texts 6 to 9
    // from peerText1..peerMac, texts 2 to 5 from localPath..hostText2, flag 0 from the low
    // byte of isFolder, the mode; unused is not used. The worker gets copies of everything.
    // 0, or -1 when no thread could be started. The worker's result is dropped.
    int StartFileTransfer(const std::string& peerText1,
        const std::string& peerText2,
        const std::string& lanAddresses,
        const std::string& peerMac,
        const std::string& localPath,
        const std::string& remotePath,
        const std::string& hostText1,
        const std::string& hostText2,
        int isFolder,
        int unused,
        int mode,
        const std::string& name,
        std::intptr_t connection);
    // The same worker for a description the caller built.
    int ResumeFileTransfer(KV_File_Transfer_Data data, const std::string& name, std::intptr_t connection);
    // Starts a detached worker that calls "DLL_Close_socket" with the id. 0, or -1 when no
    // thread could be started.
    int CloseSocketAsync(const std::string& transferId);
    // "DLL_sendmessagetoMac" with the MAC text (the entry up to its first ",") and the message
    // as UTF-8.
    int SendMessageToMac(char* user, const std::string& entry, const std::string& message);
    // Sends the message to every machine of the user's list ("DLL_getuserAllMac", parts
    // between "#"): the parts but the first and the last, those over 10 characters. 1 when
    // the list has fewer than three parts (nothing sent), else 0.
    int SendMessageToUserMacs(char* user, const std::string& message);
    // The number after "@C++" in the part before the first "|" ("@C++1001|x" gives 1001);
    // 0 without a "|" or without "@C++".
    int ParseLanRequestNumber(const std::string& text);
    // The part between the first and the second "|", or the whole text without "|"; at most
    // its first 1024 bytes.
    std::string SecondBarField(const std::string& text);
};
