#pragma once

#include <mutex>

#include <json/json.h>

#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QString>

#include "DataCache.h"
#include "DataDriver.h"
#include "MMSCMibSingleton.h"

class QTimerEvent;

// The user's session with the platform's three account services: the login service, the
// user-API service and the registration service (roots from ServiceRoots). It owns the record
// of the signed-in user (account, password, user-API token, last error, user id, name,
// nickname, avatar, mobile, login log id, bonus points, login cookies), builds the user-API
// token these services expect, signs a user in and opens platform pages through the login
// service's redirect.
//
// A sign-in may run on a worker thread while the GUI thread reads the user id and the error
// text, so the record sits behind one lock and every getter returns a copy. Requests block the
// calling thread (which keeps serving its events) and never hold the lock. Passwords and
// tokens never reach a log line or the debug output.
//
// Views learn about changes through DataReloadRelay's keyed reloads. The object lives on the
// application's main thread, whichever thread creates it.
class Login2_DataDriver : public QObject,
                          public DataDriver,
                          public MMSCMibSingleton<Login2_DataDriver>,
                          public DataCache
{
    Q_OBJECT

public:
    // Settings key (config.ini, group "TV") of the text that the account services use to
    // recognise this client's tokens; the built-in value applies when it is absent or empty.
    static const char* const TOKEN_KEY_SETTING;

    // Empties every text of the record and sets the numbers to 0; the mobile number, the last
    // failed reply and the cookies keep their values.
    void ResetUserInfo();

    QString GetPassword() const;
    QString GetUserApiToken() const;
    QString GetName() const;
    // The account service's user id; 0 while nobody is signed in. Any thread.
    int GetUserId() const;
    // The last error text; when the part before its first ":" reads as a non-zero unsigned
    // decimal number, only the part after that ":".
    QString GetLastError() const;

    void SetLastError(const QString& text);
    void SetLastFailedReply(const Json::Value& reply);
    void SetNickname(const QString& nickname);
    // The account source the next sign-in uses: 3 the platform's own accounts, 2 the forum.
    void SetLoginFrom(int source);
    // Stores source 3 and returns it.
    int SetLoginFromForum();

    // MD5 (32 lower-case hex digits) of the UTF-8 text followed by the client's token key,
    // cut at 1024 bytes and at the first zero byte.
    static QString MakeUserApiToken(const QString& text);

    // Signs in on the login service. True when the service accepted the login; the record
    // then describes the new user, and "UserCenterPageAccount" is reloaded with the reply's
    // "data" (its "nickname" taken from the user lookup). A failed attempt leaves the whole
    // record as it was, apart from the last error text when the service gave one.
    bool DoLogin(const QString& account, const QString& password);
    // Opens url in the default browser through the login service's redirect, signed in as
    // the current user (the name and token parts are empty without a login). GUI thread.
    void OpenUrlWithSso(const QString& url);
    // Overwrites the data folder's file "v" with the time and a scrambled copy of the text;
    // false when the file cannot be written.
    bool WriteScrambledStamp(const QString& text);

    // POST "userAPI/getUserById": the nickname of the signed-in user. False at once without
    // a user id, and when the reply is not accepted.
    bool APIGetUserById();
    // Uploads the picture as the new avatar (multipart, field "userId", file "file") and
    // waits for the answer; the upload gives up after its time-out without progress. With
    // "code" 0 the new avatar URL goes to the keyed reloads "UserCenterPageAccount/Avatar" and,
    // 1000 ms later, "TopBar/Avatar", and the result is true.
    bool APIUploadNewAvatar(const QString& path);

    // The account operations below each make one blocking request to one of the account
    // services and return true when the service accepted it ("success" true; "code" 0 for the
    // nickname). Every form value is percent-encoded. The debug trace of a request body shows
    // passwords, verification codes and the token as "***". Outcomes the user should see go
    // out through signal_debug_notice, signal_msg_notice and the keyed reloads.

    // Asks the registration service for a picture code. The reply (picture and session
    // cookies) is not used yet: text stays as it is and the result is always false.
    bool API_WR_RequestVerifyCodePic(QString& text);
    // POST "user/setUserNickname". Accepted: name and nickname become the reply's "data",
    // reloads "UserCenterPageAccount/Nick" and "TopBar/Nick". Otherwise the last error is the
    // reply's "errMsg", or "远程错误-001" for a reply that is not JSON.
    bool APIChangeNick(const QString& nickname);
    // POST "user/bind" with the new account (mobile) and the password.
    bool APIChangeMobile(const QString& account, const QString& password);
    // POST "user/updatePassword". Only an accepted change replaces the kept password, so a
    // later API_BindNewMobile sends the one the service now holds.
    bool APIChangePassword(const QString& oldPassword, const QString& newPassword, const QString& newPassword2);
    // Login service "/forgetPwd/sendCode": an SMS code for password recovery.
    bool APIRequestIdentifyingCode(const QString& account);
    // Login service "/setting/verificationCode". A refusal (or no answer) emits
    // signal_send_result("finsPSW", "VerifyIdentifyingCode", the reply's "errMsg").
    bool APIVerifyIdentifyingCode(const QString& mobile, const QString& code);
    // Login service "/forgetPwd". Emits signal_send_result("finsPSW", "SetForgetPwd", reply)
    // whatever the outcome.
    bool APISetForgetPwd(const QString& account,
        const QString& code,
        const QString& password,
        const QString& password2);
    // POST "user/sendVerificationCode": an SMS code for binding a mobile number.
    bool API_RequestIdentifyingCodeForBindingMobile(const QString& mobile);
    // POST "user/bindPhone" with the kept password. A refusal keeps the parsed reply as the
    // last failed reply (null when it did not parse).
    bool API_BindNewMobile(const QString& mobile, const QString& code);
    // Registration service "register/sendCode", sending the caller's cookies. Emits
    // signal_send_result("Register", "RequestIdentifyingCode", reply) whatever the outcome.
    bool API_WR_RequestIdentifyingCodeForRegister(const QString& mobile,
        const QString& picCode,
        const QList<QNetworkCookie>& cookies);
    // Registration service "register", sending the caller's cookies. Emits
    // signal_send_result("Register", "Register", reply) whatever the outcome.
    bool API_WR_Register(int identity,
        const QString& mobile,
        const QString& code,
        const QString& password,
        const QString& password2,
        const QList<QNetworkCookie>& cookies);
    // Login service "/updateLoginDate". False at once without a login log id.
    bool APIUpdateLoginDate();
    // POST "pay/acountAmount". False at once without a login log id. Accepted: the bonus
    // points become the reply's data "amount" and reload "UserCenterPageAccount/BonusPoint";
    // refused: that reload carries "Error!".
    bool APIGetBonusPoint();
    // POST "pay/OrvantaPay": pays for an object with bonus points. False at once without a
    // login log id, and for a reply that is not JSON (outputs untouched); otherwise true with
    // the envelope's "success", "needPay" and "errMsg" in the outputs. An accepted reply whose
    // "data" is a text asks for payment: needPay true and the message is that text without
    // its stock phrases.
    bool APIScenePayWithPoints(int objectId,
        const QString& articleName,
        bool& success,
        bool& needPay,
        QString& message);

    QString GetNickname() const;
    QString GetMobile() const;
    QString GetBonusPoints() const;
    // The last refused reply of API_BindNewMobile.
    Json::Value GetLastFailedReply() const;

signals:
    void signal_relogin_start();
    void signal_relogin_succ(QString nick);
    void signal_send_result(QString group, QString action, QString detail);
    // A diagnostic text for the UI hub's ShowDebugNotice.
    void signal_debug_notice(QString text);
    // A message for the notice toast, in its ok (true) or error state.
    void signal_msg_notice(QString text, bool ok);

public slots:
    void slot_relogin_execute();

protected:
    // The record as one value, copied out under the lock.
    struct UserInfo
    {
        QString account;
        QString password;
        QString userApiToken;
        QString lastError;
        Json::Value lastFailedReply;
        QString nickname;
        int loginFrom = 0;
        int userId = 0;
        QString avatar;
        QString name;
        QString mobile;
        int cloudIdentityTag = 0;
        int loginLogId = 0;
        QString bonusPoints;
        QList<QNetworkCookie> loginCookies;
    };

    Login2_DataDriver();
    UserInfo GetUserInfo() const;
    void timerEvent(QTimerEvent* event) override;

private:
    friend class MMSCMibSingleton<Login2_DataDriver>;

    mutable std::mutex m_lock; // guards m_user
    UserInfo m_user;
};
