#pragma once

#include <functional>
#include <mutex>

#include <QObject>
#include <QString>

#include "DataDriver.h"
#include "MMSCMibSingleton.h"

namespace Json {
class Value;
}

// The user's login state with the print service and its account operations: login
// ("clogin/"), registration, password-recovery prompt and recovery, VIP check, online-user
// count, remote log and the published-version check.
//
// It owns the login record: account, password, token, nick, chat id, last message, flags and
// the relogin timer id. The login runs on a worker thread while the GUI thread reads the
// flags and print workers read the token, so the record sits behind one lock and every getter
// returns a copy. The password is kept only while it can still be used for a relogin, that
// is from a login until that login is refused or the user is reset; it never reaches a log
// line, and neither does the token.
//
// Texts for the user's tray balloons go out through signal_show_tray_bubble; the UI hub shows
// them. The object lives on the application's main thread, whichever thread creates it.
class Login_DataDriver : public QObject, public DataDriver, public MMSCMibSingleton<Login_DataDriver>
{
    Q_OBJECT

public:
    // Version sent with the published-version check.
    static const char* const CLIENT_VERSION;

    // Gives the client id that a login sends as its login code and keeps as the chat id; an
    // empty text when there is none. Runs on the thread of the login (a worker thread).
    using ClientIdSource = std::function<QString()>;
    // The UI hub installs its GetClientId here at start-up, which makes and stores the id
    // when user-setting row 1000 is empty, so the chat id stays the same from one login (and
    // one start) to the next. Without a source a login only reads row 1000. An empty function
    // removes the source. Any thread; applies to logins that start afterwards.
    static void SetClientIdSource(ClientIdSource source);

    // Logs in with e-mail and password; the flag does not change the request. True when the
    // service accepted the login. A reply that is not JSON leaves the previous state untouched.
    // Another sign-in (or ResetUser) begun before the reply came supersedes this one: its reply
    // then changes nothing, and the result is false.
    bool DoLogin(const QString& email, const QString& password, bool flag = false);
    // Back to logged out; the VIP flag keeps its value.
    void ResetUser();

    QString GetToken() const;
    // The token of account while account is the signed-in one (read in one step with it);
    // else, and for an empty account, empty: a write of one login never goes with another's.
    // A login whose sign-in has not been answered yet has no token: the account and its token
    // change together, under the record's lock.
    QString TokenOf(const QString& account) const;
    QString GetAccount() const;
    QString GetChatId() const;
    // The last message of the service (or of the failed request), empty when none; the login
    // window reads it as GetLastError, the same text.
    QString GetLastMessage() const;
    QString GetLastError() const;
    QString GetNick() const;
    void SetNick(const QString& nick);
    // The login-running flag: set while a login of the login window runs on its worker.
    bool IsLoggingIn() const;
    void SetLoggingIn(bool busy);
    // Sets the flag unless it is set already, in one step; true when this call set it.
    bool TryBeginLogin();
    bool IsLoggedIn() const;
    void SetLoggedIn(bool loggedIn);
    bool IsOnlineLogin() const;
    bool IsVip() const;
    void SetVip(bool vip);
    int GetOnlineUsers() const;

    // GET "user/vip_verify"; true when the reply parsed, and the VIP flag is then set from it.
    bool APIVipVerify();
    // GET "user/online"; true on HTTP 200/201 with "status" 1.
    bool APIGetOnlineUsers();
    // GET "remote_log/" + query (with its "?"); the reply is ignored, the result always false.
    bool APIRemoteLog(const QString& query);
    // POST "user/register". The prompt (the hint for the reset key) is sent as given, "-" when
    // it is blank. Ends with signal_send_result("Register", "Register", reply).
    bool API_User_Register(const QString& account,
        const QString& password,
        const QString& password2,
        const QString& picCode,
        const QString& keyText,
        const QString& prompt,
        const QString& nick);
    // POST "user/forgetpwdprompt"; *prompt (may be null) receives the account's prompt.
    bool APIGetForgetPwdPrompt(const QString& account, QString* prompt);
    // POST "user/findpw". Ends with signal_send_result("finsPSW", "SetForgetPwd", reply).
    bool APIFindPW(const QString& account, const QString& keyText, const QString& password, const QString& password2);
    // POST "pub/published"; *reply (may be null) receives the reply text; true for "status" 200.
    bool APICheckPublishedVersion(QString* reply);
    // Does nothing; always false.
    bool LoadUserInfo(const QString& text, int value);
    // Writes the time and a scrambled form of text into the data folder's file "v".
    void WriteScrambledStamp(const QString& text);

    // The request token of a registration: MD5 hex of account + "-" + the first three
    // characters of the picture code (UTF-8, at most 1024 bytes).
    static QString RegistrationToken(const QString& account, const QString& picCode);

signals:
    void signal_relogin_start();
    void signal_relogin_succ(QString nick);
    void signal_send_result(QString action, QString name, QString reply);
    // A text for the tray balloon (the hub shows it with its own title); ok is false for a
    // failure, which the notice shows as one.
    void signal_show_tray_bubble(QString text, bool ok = true);

public slots:
    // Starts the 120000 ms relogin timer (a running one is replaced). Each tick logs in again
    // with the kept account and password until a login succeeds; a refused login, or no
    // password to send, ends the timer.
    void slot_relogin_execute();

protected:
    Login_DataDriver();
    void timerEvent(QTimerEvent* event) override;

    // The client id from the installed source; without one, that of user-setting row 1000.
    // Empty when there is none.
    virtual QString ClientId() const;
    // The machine id without ":" separators.
    virtual QString MachineLoginCode() const;

private:
    friend class MMSCMibSingleton<Login_DataDriver>;

    // What a sign-in replaces: put back when the service gives no answer.
    struct Identity
    {
        QString account;
        QString password;
        QString token;
    };

    void ShowTrayBubble(const QString& text, bool ok = true);

    // Makes email the account of a new sign-in (without a token unless it is the same account)
    // and returns the sign-in's number; the identity it replaces goes to *previous.
    quint64 BeginSignIn(const QString& email, const QString& password, Identity* previous);
    // The login code a sign-in sends (the client id, else the machine's), kept as the chat id.
    QString TakeLoginCode();
    // Puts the previous identity back, unless another sign-in (or a reset) began since.
    void RestoreIdentity(quint64 signIn, const Identity& previous);
    // Takes the service's reply to the sign-in: true when it let the account in. Otherwise the
    // reason goes to *refusal (the record changes only for a refusal of the latest sign-in).
    bool TakeSignInReply(quint64 signIn, const Json::Value& reply, QString* refusal);

    mutable std::mutex m_lock; // guards every member below
    QString m_account;
    QString m_password;
    bool m_busy = false;
    bool m_loggedIn = false;
    bool m_serverLogin = false;
    QString m_token;
    QString m_lastMessage;
    QString m_nick;
    bool m_vip = false;
    int m_onlineUsers = 0;
    QString m_chatId;
    int m_reloginTimerId = 0;
    // Counts the sign-ins begun (and resets): only the reply of the latest sets the record.
    quint64 m_signIns = 0;
};
