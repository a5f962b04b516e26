#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include <json/value.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include "AwayLoginResults.h"
#include "BaseChatsHandler.h"
#include "ChatCommandRoutes.h"
#include "DataCache.h"
#include "MMSCMibSingleton.h"

class ChatsClient;
class QTimer;

// The chat message driver: logs the signed-in user into the chat service through the one
// ChatsClient of the process, wraps every outgoing command message in the chat envelope
// (Base64 of its UTF-8 JSON text, sent as a private message), unwraps every pushed message,
// adds the envelope's "from" and "target" and dispatches it by "cmd":
//   1, 100, 101 -> the handlers registered in CommandRoutes() (on the chat thread),
//   102, 103    -> signal_ChatCmdPrintReqNetFileReady_Recv (styled JSON text),
//   10000       -> signal_ChatCmdHeartBeatTest (styled JSON text);
// any other command is ignored. It reports the connection state with signal_ConnectStateChanged.
//
// It owns the chat login flags and the ChatsClient (created at the first login, kept for the
// life of the process). The object lives on the application's main thread; LoginChat,
// DisconnectChat and SendChatMsg are called there (worker threads send through
// SlotSendChatMsg with a queued connection). The BaseChatsHandler operations run on the chat
// library's network thread.
class Chat_DataDriver final : public QObject,
                              public DataCache,
                              public MMSCMibSingleton<Chat_DataDriver>,
                              public BaseChatsHandler
{
    Q_OBJECT

public:
    // Room id of every entry request.
    static constexpr int CHAT_ROOM_ID = 3;
    // Wait before a refused entry is sent again, or an unanswered one is retried on a new
    // connection.
    static constexpr int ENTRY_RETRY_DELAY_MS = 5000;
    static constexpr int OUTBOX_LIMIT = 100;
    // A message the service did not deliver (its target had no session, the service refused
    // or did not answer it, the connection went) is sent again every OFFLINE_RETRY_MS for
    // OFFLINE_KEEP_MS after it was first sent (the time an allowed job waits for its file), at
    // most OFFLINE_LIMIT of them (the oldest goes first).
    static constexpr int OFFLINE_RETRY_MS = 5000;
    static constexpr qint64 OFFLINE_KEEP_MS = 5 * 60 * 1000;
    // What a host tells a job's sender (command 1: its download started, its result) is kept
    // as long as the sender keeps the job, and a sender's answer to the start (command 103) as
    // long as the host keeps the downloaded job.
    static constexpr qint64 RESULT_KEEP_MS = 24LL * 60 * 60 * 1000;
    static constexpr int OFFLINE_LIMIT = 100;
    // The job results kept for a login's next sign-in, per login and sender: as many as a
    // sender awaits of its jobs.
    static constexpr int MAX_KEPT_RESULTS_PER_SENDER = 300;

    // Starts the chat login with the account and chat id of the print-service login, unless
    // one has started already. The ChatsClient is created on the first call; later calls give
    // it the current account and chat id, so a login as another user enters as that user.
    // Always false; a client that cannot be set up is logged and reported as state 1.
    bool LoginChat();
    // Ends the chat connection (when there is a client) and clears the logged-in flag. Messages
    // waiting for an entry stay and leave once a later connection of the same login has entered
    // (the keep-alive reconnects this way).
    void DisconnectChat();
    // The user signed out: DisconnectChat, and the messages still waiting for an entry are
    // dropped, so that none of them leaves under a later login. What a peer awaits of a job for
    // its day is the exception: a host's start and result (command 1) and a
    // sender's answer to the start (command 103) wait, within their time, for the next sign-in
    // of the same account and chat id, and leave then.
    void LogoutChat();
    // Sends the command message text msg to the chat id toMid, logging in first when needed;
    // the message is dropped when no login could be started. Until the service has accepted
    // the entry (it drops a private message from a session that has not entered) messages
    // wait in an outbox of at most OUTBOX_LIMIT (the oldest goes first) and leave, in order,
    // once it has. A login with another account or chat id empties the outbox. A message the
    // service did not deliver (its target offline, a refusal, no answer) is kept and sent again
    // until the service delivers it or OFFLINE_KEEP_MS (RESULT_KEEP_MS for command 1 and for a
    // sender's answer to its job's download start, command 103) passed; then it is dropped
    // with a log line. Peers take a repeated command as one.
    // Always false.
    // No login is started without a signed-in user: nothing leaves under an empty identity.
    bool SendChatMsg(QString msg, QString toMid);
    // A job's result of the login account/chatId: sent as SendChatMsg does while that login is
    // the signed-in one, else kept for its next sign-in (RESULT_KEEP_MS from now, as a result
    // held at sign-out). Any thread: it runs on the driver's own.
    void SendResultOfLogin(const QString& msg, const QString& toMid, const QString& account, const QString& chatId);
    // The one store of what a job's peer awaits (command 1, command 103) kept for the next sign-in of
    // logins that are away, by login and sender (the peer: the chat id they go to), at most
    // MAX_KEPT_RESULTS_PER_SENDER for RESULT_KEEP_MS. The printer host keeps there the results
    // of jobs that end while their login is away; this driver the results still on their way
    // when their login ended. LoginChat sends on those of the login that signs in, and so may
    // the host at that sign-in: each goes once. Any thread.
    AwayLoginResults& KeptResults();

    // The chat envelope's encoding: Base64 of the UTF-8 bytes. It hides nothing; peers rely
    // on the names and the format.
    static QString EncryptChatMsg(const QString& msg);
    // The reverse; the empty text when msg is not valid Base64.
    static QString DecryptChatMsg(const QString& msg);
    // A number of a command message: "cmd", and "cmdUI" and "opt" of command 1. Only a JSON
    // integer within the range of int counts; a text ("100"), a real (also 100.0), a boolean,
    // null, any other value and a missing member give fallback, which callers treat as no
    // command. Peers always send these members as integers.
    static int CommandNumber(const Json::Value& command, const char* key, int fallback = 0);

    // BaseChatsHandler, on the chat library's thread.
    void OnChatMsg(QString route, QString msg) override;
    void OnChatConnected() override;
    void OnChatDisconnected() override;
    void OnChatConnectError() override;
    // A refused entry reports state 1 and is sent again after the retry delay; an unanswered
    // one reports state 1 and is retried on a new connection. An entry accepted after such a
    // failure reports state 0 again.
    void OnChatEntryResult(EntryResult result) override;

    // What the chat service last said of a chat id's session.
    enum class Presence {
        Unknown, // not asked yet, or no answer yet
        Online, // the service delivered to it
        Offline, // the service said it has no session
    };
    // At most so many chat ids' answers are kept; then they are forgotten and asked again.
    static constexpr int MAX_PROBED_TARGETS = 256;
    // What the last answer about chatId said, and a new question: a heartbeat (command 10000,
    // which a peer takes only from its own chat id) sent once and not kept for later, whose
    // answer the next call returns. Without an entered connection nothing is asked (and the
    // chat login is started when a user is signed in). An answer that finds chatId online
    // after the one before did not emits signal_TargetOnline, from the chat thread (receivers
    // connect with an object of their own thread). Called on the main thread.
    Presence ProbeTarget(const QString& chatId);
    // What the last answer about chatId said, asking nothing; *answeredAtMs (when given) when it
    // came (monotonicMs, 0 when none did). Any thread.
    Presence KnownPresence(const QString& chatId, qint64* answeredAtMs = nullptr) const;

    // The handlers of commands 1, 100 and 101.
    ChatCommandRoutes& CommandRoutes();

    bool IsChatLoggedIn() const;
    // For tests: the retry delay of failed entries (ENTRY_RETRY_DELAY_MS by default).
    void SetEntryRetryDelay(int milliseconds);
    // For tests: forgets the results kept for the next sign-in of logins that ended.
    void ForgetKeptResultsForTests();
    // For tests: how often, and how long, messages for an offline target are sent again.
    void SetOfflineRetry(int retryMs, qint64 keepMs, qint64 resultKeepMs = RESULT_KEEP_MS);

signals:
    // Command 102, and 103 (a sender's answer to a download's start) with it, so that the two
    // reach the host's handler in the order they came.
    void signal_ChatCmdPrintReqNetFileReady_Recv(QString msg);
    // 0: the connection has come up (or a failed entry has been accepted after all);
    // 1: it went down, failed, or the service refused or did not answer the entry.
    void signal_ConnectStateChanged(int state);
    void signal_ChatCmdHeartBeatTest(QString msg);
    // A probed chat id (ProbeTarget) is online now, after an answer that said otherwise or
    // none; emitted on the chat library's thread.
    void signal_TargetOnline(QString chatId);
    // The entry was accepted (on the chat library's thread): the outbox goes out on the main
    // thread. A queued signal, so that the hand-over happens inside Qt with no call object
    // made on one thread and freed on the other.
    void signal_EntryAccepted();

public slots:
    void SlotSendChatMsg(QString msg, QString targetUserMid);

private:
    friend class MMSCMibSingleton<Chat_DataDriver>;
    Chat_DataDriver();

    void RetryEntry(EntryResult result, unsigned round);
    // Sends what waits in the outbox while the client is entered; main thread.
    void FlushOutbox();
    // One private send that listens to the service's answer: a target that is offline keeps
    // the message until deadlineMs (of the monotonic clock). Main thread.
    void SendTracked(const QString& msg, const QString& toMid, qint64 deadlineMs);
    // Keeps a message for an offline target; main thread.
    // login: the login the message was sent under (m_login); a later one drops it, except a
    // job's result, which waits for the next sign-in of account and chatId.
    void HoldForOfflineTarget(const QString& msg,
        const QString& toMid,
        qint64 deadlineMs,
        quint64 login,
        const std::string& account,
        const std::string& chatId);
    // Ends the login's messages: held, waiting for the entry, or still on their way. Job
    // results among them wait for the login's next sign-in.
    void ForgetLoginMessages();
    // Keeps a job's result of a login that ended for its next sign-in; main thread.
    void KeepForNextSignIn(const QString& msg,
        const QString& toMid,
        qint64 deadlineMs,
        const std::string& account,
        const std::string& chatId);
    // Holds again, to be sent, the results kept for the login of account and chatId; main thread.
    void ResumeKeptResults(const std::string& account, const std::string& chatId);
    // Command 1 (a job's start or result) or 103 (the answer to a start): kept RESULT_KEEP_MS, and across a sign-out for
    // the same login's next one.
    static bool IsAwaitedForTheJobsDay(const QString& msg);
    // Sends the kept messages again (or drops those whose time is over); main thread.
    void RetryOfflineTargets();
    // The monotonic time until which msg is kept for an offline target, from now.
    qint64 KeepDeadlineFor(const QString& msg) const;
    void Dispatch(Json::Value command);

    bool m_loggedIn = false;
    bool m_loginInProgress = false;
    std::atomic<ChatsClient*> m_client { nullptr };
    ChatCommandRoutes m_routes;
    std::atomic<int> m_entryRetryDelayMs { ENTRY_RETRY_DELAY_MS };
    std::atomic<bool> m_entryFailed { false };
    std::mutex m_outboxLock;
    QList<QPair<QString, QString>> m_outbox; // (message, target chat id), oldest first

    // Messages whose target was offline, oldest first; main thread only.
    struct HeldMessage
    {
        QString msg;
        QString target;
        qint64 deadlineMs = 0;
    };
    QList<HeldMessage> m_offlineHeld;
    AwayLoginResults m_keptResults { MAX_KEPT_RESULTS_PER_SENDER, RESULT_KEEP_MS };
    // Counts the sign-outs and account switches: a send that fails after one of them (its
    // answer comes later, on the library's thread) is not held for the next login.
    std::atomic<quint64> m_login { 0 };
    QTimer* m_offlineTimer = nullptr;
    std::atomic<int> m_offlineRetryMs { OFFLINE_RETRY_MS };
    std::atomic<qint64> m_offlineKeepMs { OFFLINE_KEEP_MS };
    std::atomic<qint64> m_resultKeepMs { RESULT_KEEP_MS };
    // The last answer about each probed chat id; written on the library's thread.
    mutable std::mutex m_presenceLock;
    QHash<QString, Presence> m_presence;
    QHash<QString, qint64> m_presenceAtMs; // when each answer came (monotonicMs)
};
