#pragma once

#include <json/json.h>

#include <QList>
#include <QMutex>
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

signals:
    void signal_relogin_start();
    void signal_relogin_succ(QString nick);
    void signal_send_result(QString group, QString action, QString detail);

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

    mutable QMutex m_lock; // guards m_user
    UserInfo m_user;
};
