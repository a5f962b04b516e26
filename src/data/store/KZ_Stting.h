#pragma once

#include <array>
#include <string>

#include <QString>

class LocalStoreDataDriver;

// The settings record: the program's version, the data-folder paths (log files and the
// picture, avatar and job folders) and the user's settings kept in the local store's table
// kv_user_setting. A plain value: construct it wherever a path or the version is needed.
// Construction reads only g_dataDir (a record made before the data folder is set has relative
// paths) and never touches the store; only readsetting() and writesetting() do.
//
// The four text settings keep at most 1024 bytes (cut when stored). The last password lives
// in the record only in memory: the local store never holds it. When the user asked to remember
// it (the auto-login flag) it is kept in the desktop's credential store under the last e-mail
// (platform::credentialStore), read by readsetting() and written by saveRememberedPassword().
// A password that earlier versions mixed into the row "s_lastpassword" is taken from there
// once, moved to the credential store when remembering is on, and the row is emptied.
class KZ_Stting
{
public:
    static constexpr int TEXT_BUFFER_SIZE = 1025;

    KZ_Stting();

    bool isAutoLogin() const { return m_isAutoLogin; }
    void setAutoLogin(bool on) { m_isAutoLogin = on; }
    bool isAutoAddFriend() const { return m_isAutoAddFriend; }
    void setAutoAddFriend(bool on) { m_isAutoAddFriend = on; }
    int getIOS_W() const { return m_IOS_W; }
    void setIOS_W(int bits) { m_IOS_W = bits; }
    bool isAutoStart() const { return m_isAutoStart; }
    void setAutoStart(bool on) { m_isAutoStart = on; }
    bool isRegister() const { return m_isRegister; }
    void setRegister(bool on) { m_isRegister = on; }

    // Copies of the text settings; the setters cut the text to 1024 bytes.
    std::string getLastEmail() const;
    std::string getLastPassword() const;
    std::string getIpMac() const;
    std::string getIOS() const;
    void setLastEmail(const std::string& text);
    void setLastPassword(const std::string& text);
    void setIpMac(const std::string& text);
    void setIOS(const std::string& text);

    // Creates imagesDir, tempImagesDir and tempLocalsDir when missing (one level each).
    void makePictureFolders() const;

    // Stores every setting of the record in the local store, the password row as an empty
    // text. False when any entry failed.
    bool writesetting();
    // Fills the record from the local store. An empty table is first filled with the record's
    // current values. Flags are true when their text is a non-zero number. The download folder
    // falls back to the home folder's "KZDownloads" when it names no existing folder (in the
    // record only). The stored version is ignored. With auto login on, the password comes from
    // the credential store (GUI thread then); when that does not answer, the password stays
    // empty and passwordStoreError() says why.
    void readsetting();
    // With auto login on, keeps the last password in the credential store under the last
    // e-mail; with it off, removes that entry and forgets the password in the record. Nothing
    // to do without an e-mail (or, with auto login on, without a password): true. False with
    // the reason in *error (may be null) when the store did not answer. GUI thread.
    bool saveRememberedPassword(QString* error);
    // Why the last readsetting() or saveRememberedPassword() could not use the credential
    // store; empty when it answered.
    QString passwordStoreError() const { return m_passwordStoreError; }

    // Settings without accessors.
    int LANmemberNumber = 1;
    std::string filePath; // download folder, UTF-8
    bool isFirstStart = true;
    bool showHelp = true;
    bool isFirstPrint = true;
    bool isFirstIntWarehouse = true;
    int autoSyncSettingCode = 0;

    // The version 1.2.6.4 as 1264 followed by two zero digits; version-derived names use
    // versionNumber / 100.
    int versionNumber = 126400;
    QString versionText;
    QString editionText;

    // Paths from g_dataDir at construction.
    QString logDir; // no trailing "/"
    QString logFile;
    QString errorFile;
    QString fatalErrorFile;
    QString headImageDir; // folders end with "/"
    QString imagesDir;
    QString tempImagesDir;
    QString tempLocalsDir;
    QString printerListFile;
    QString pipelineListFile;
    QString testLogFile;
    QString settingFileName; // a bare file name

private:
    using TextBuffer = std::array<char, TEXT_BUFFER_SIZE>;

    void loadRememberedPassword(LocalStoreDataDriver* store, const std::string& legacyPassword);

    static void store(TextBuffer& buffer, const std::string& text);

    bool m_isAutoLogin = false;
    TextBuffer m_lastEmail {};
    TextBuffer m_lastPassword {};
    bool m_isAutoAddFriend = false;
    TextBuffer m_ipMac {};
    TextBuffer m_IOS {};
    int m_IOS_W = 32;
    bool m_isAutoStart = false;
    bool m_isRegister = false;
    QString m_passwordStoreError;
};
