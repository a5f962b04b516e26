#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include <QString>

class BaseChatsHandler;
struct pc_client_s;
struct pc_request_s;

// The chat transport: one pomelo client (compat/pomelo) that joins the signed-in user to the
// chat service with the entry request, sends private messages to other users' chat ids and
// turns the library's events and pushes into calls on an event sink (BaseChatsHandler).
//
// It owns the library client block (set up by the first Connect, kept until the object is
// destroyed), the identity sent with the entry (account e-mail, own chat id, room id) and the
// state of the entry request of the current connection. The program creates one object at
// its first chat login and keeps it for the life of the process.
//
// Connect, SendPrivate, Disconnect and SetIdentity are called on the GUI thread; the sink, the
// entry and the completion callbacks run on the library's network thread. Entry may be called
// from either.
//
// The chat service knows users only by the chat id they claim in the entry request, with no
// credential, and the transport is plain TCP: commands, e-mails and file URLs cross the
// network readable. Both are properties of the service's protocol, which peers rely on.
class ChatsClient
{
public:
    // Name of the library's handshake cache (route dictionary) in the data folder.
    static const char* const CACHE_FILE_NAME;

    ChatsClient(std::string account, std::string chatId, int rid);
    // Disconnects and releases the library client (its callbacks have finished on return).
    ~ChatsClient();
    ChatsClient(const ChatsClient&) = delete;
    ChatsClient& operator=(const ChatsClient&) = delete;

    // Makes sink the event sink, sets the library client up on the first call and connects
    // to config.ini's "CT_Server_IP":"CT_Server_Port" (group "TV"). A port that is not a
    // decimal number from 0 to 65535 becomes 0, which the library reports as a connect error.
    // Returns 0 once the connection has been started (or is already under way), -1 when the
    // library client could not be set up or refused to connect; the reason is logged.
    int Connect(BaseChatsHandler* sink);
    // Sends the entry request {"rid", "uAccount", "username"} with the current identity
    // (10 s time-out). At most one entry per connection is under way or accepted; false when
    // one is, or when the client is not connecting or connected (nothing is sent then).
    bool Entry();
    // How the service answered a private send.
    enum class SendResult {
        Delivered, // code 200: pushed to the target
        TargetOffline, // the target has no session now: nothing was pushed
        NotDelivered, // any other answer, the time-out, or the connection went
    };
    // Called once with the answer, on the library's network thread.
    using SendAnswer = std::function<void(SendResult result)>;

    // Sends {"content", "target"} to the chat id target (30 s time-out); answer, when given,
    // hears how the service answered. False when the library did not take the request (not
    // connected and not connecting: the message is dropped, and answer is not called).
    bool SendPrivate(std::string content, std::string target, SendAnswer answer = SendAnswer());
    // Ends the connection or the reconnect attempts; OnChatDisconnected follows when there
    // was one.
    void Disconnect();

    // Account and chat id for the entry requests from now on (the next connection).
    void SetIdentity(std::string account, std::string chatId);
    std::string Account() const;
    std::string ChatId() const;
    // The entry of the current connection has been accepted.
    bool IsEntered() const;
    // Changes with every connection event (connected, lost, failed), so a caller can tell
    // whether the connection it saw is still the current one.
    unsigned ConnectionRound() const;

    // The library's local-storage callback for the handshake cache: op 1 writes *len bytes of
    // data; any other op reads. A read without a buffer reports the stored length in *len; a
    // read with a buffer copies at most *len bytes (the buffer's capacity) and sets *len to
    // the number copied. -1 when the file cannot be opened, is empty or cannot be written.
    static int LocalStorage(int op, char* data, size_t* len, void* exData);
    // Where the handshake cache lives: the data folder (the working folder while it is unset).
    static QString LocalStoragePath();

private:
    enum class EntryState {
        None,
        Pending,
        Accepted,
    };
    struct RequestTag;

    bool SetUpLibraryClient();
    static void event_cb(pc_client_s* client, int evType, void* exData, const char* arg1, const char* arg2);
    static void request_cb(const pc_request_s* request, int rc, const char* resp);
    void OnEvent(int evType, const char* arg1, const char* arg2);
    void OnEntryAnswer(unsigned generation, int rc, const char* resp);

    mutable std::mutex m_lock; // guards the identity and the entry state
    std::string uAccount;
    std::string username;
    int rid;
    unsigned m_generation = 0; // counts connection changes; stale entry answers are ignored
    EntryState m_entry = EntryState::None;

    bool m_initialised = false;
    int m_handlerId = -1; // the event handler registration
    pc_client_s* m_client = nullptr;
    std::atomic<BaseChatsHandler*> m_sink { nullptr };
};
