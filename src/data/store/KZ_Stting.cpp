#include "KZ_Stting.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>

#include "CredentialStore.h"
#include "LocalStoreDataDriver.h"
#include "LogData.h"
#include "ProcessGlobals.h"
#include "TextHelpers.h"
#include "WindowsNames.h"

namespace {

// The keys of kv_user_setting with the texts read when a key is missing. "s_filepath" has no
// fixed default: it is the download folder under the drive root.
struct SettingKey
{
    const char* key;
    const char* readDefault;
};

const SettingKey SETTING_KEYS[] = {
    { "V_versionNUM", "10000" },
    { "isAutoLogin", "0" },
    { "s_lasteml", "" },
    { "s_lastpassword", "" },
    { "isAutoAddFriend", "0" },
    { "s_ipMac", "" },
    { "s_IOS", "" },
    { "IOS_W", "32" },
    { "isAutoStart", "0" },
    { "isRegister", "0" },
    { "LANmemberNumber", "0" },
    { "s_filepath", nullptr },
    { "isfrist_start", "1" },
    { "showhelp", "1" },
    { "isfrist_print", "1" },
    { "isfrist_int_warehouse", "1" },
    { "auto_sync_setting_code", "0" },
};

QString flagText(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Reads of the loaded map with the defaults of the key list.
class StoredSettings
{
public:
    StoredSettings(const QMap<QString, QString>& map, const QString& downloadDefault)
        : m_map(map)
        , m_downloadDefault(downloadDefault)
    {
    }

    QString text(const char* key) const
    {
        const QString name = QString::fromLatin1(key);
        const auto found = m_map.constFind(name);
        if (found != m_map.cend()) {
            return *found;
        }
        for (const SettingKey& entry : SETTING_KEYS) {
            if (qstrcmp(entry.key, key) == 0) {
                return entry.readDefault ? QString::fromLatin1(entry.readDefault) : m_downloadDefault;
            }
        }
        return QString();
    }
    // A text that is no number counts as 0.
    int number(const char* key) const { return text(key).toInt(); }
    bool flag(const char* key) const { return number(key) != 0; }
    std::string utf8(const char* key) const { return text(key).toStdString(); }

private:
    const QMap<QString, QString>& m_map;
    QString m_downloadDefault;
};

std::string bufferText(const std::array<char, KZ_Stting::TEXT_BUFFER_SIZE>& buffer)
{
    return std::string(buffer.data());
}

} // namespace

KZ_Stting::KZ_Stting()
    : versionText(QStringLiteral("1.2.6.4"))
    , editionText(QStringLiteral("正式版1.26"))
    , logDir(LogFolderPath())
    , logFile(LogFilePath("/log.kz"))
    , errorFile(LogFilePath("/error.kz"))
    , fatalErrorFile(LogFilePath("/fatal_error.kz"))
    , headImageDir(g_dataDir + QStringLiteral("HeadImage/"))
    , imagesDir(g_dataDir + QStringLiteral("Images/"))
    , tempImagesDir(g_dataDir + QStringLiteral("Temp_Images/"))
    , tempLocalsDir(g_dataDir + QStringLiteral("Temp_Locals/"))
    , printerListFile(LogFilePath("/printerlist.kz"))
    , pipelineListFile(LogFilePath("/pipelinelist.kz"))
    , testLogFile(LogFilePath("/test_log.kz"))
    , settingFileName(QStringLiteral("setting.kz"))
{
}

std::string KZ_Stting::getLastEmail() const
{
    return bufferText(m_lastEmail);
}

std::string KZ_Stting::getLastPassword() const
{
    return bufferText(m_lastPassword);
}

std::string KZ_Stting::getIpMac() const
{
    return bufferText(m_ipMac);
}

std::string KZ_Stting::getIOS() const
{
    return bufferText(m_IOS);
}

void KZ_Stting::setLastEmail(const std::string& text)
{
    store(m_lastEmail, text);
}

void KZ_Stting::setLastPassword(const std::string& text)
{
    store(m_lastPassword, text);
}

void KZ_Stting::setIpMac(const std::string& text)
{
    store(m_ipMac, text);
}

void KZ_Stting::setIOS(const std::string& text)
{
    store(m_IOS, text);
}

void KZ_Stting::store(TextBuffer& buffer, const std::string& text)
{
    SafeStrCat(buffer.data(), text.c_str(), TEXT_BUFFER_SIZE);
}

void KZ_Stting::makePictureFolders() const
{
    for (const QString& folder : { imagesDir, tempImagesDir, tempLocalsDir }) {
        if (!QDir(folder).exists()) {
            QDir().mkdir(folder);
        }
    }
}

bool KZ_Stting::writesetting()
{
    QMap<QString, QString> map;
    map.insert(QStringLiteral("V_versionNUM"), QString::number(versionNumber));
    map.insert(QStringLiteral("isAutoLogin"), flagText(m_isAutoLogin));
    map.insert(QStringLiteral("s_lasteml"), QString::fromStdString(getLastEmail()));
    // The password never goes into the table; writing the row empty also clears a password
    // an earlier version left there.
    map.insert(QStringLiteral("s_lastpassword"), QString());
    map.insert(QStringLiteral("isAutoAddFriend"), flagText(m_isAutoAddFriend));
    map.insert(QStringLiteral("s_ipMac"), QString::fromStdString(getIpMac()));
    map.insert(QStringLiteral("s_IOS"), QString::fromStdString(getIOS()));
    map.insert(QStringLiteral("IOS_W"), QString::number(m_IOS_W));
    map.insert(QStringLiteral("isAutoStart"), flagText(m_isAutoStart));
    map.insert(QStringLiteral("isRegister"), flagText(m_isRegister));
    map.insert(QStringLiteral("LANmemberNumber"), QString::number(LANmemberNumber));
    map.insert(QStringLiteral("s_filepath"), QString::fromStdString(filePath));
    map.insert(QStringLiteral("isfrist_start"), flagText(isFirstStart));
    map.insert(QStringLiteral("showhelp"), flagText(showHelp));
    map.insert(QStringLiteral("isfrist_print"), flagText(isFirstPrint));
    map.insert(QStringLiteral("isfrist_int_warehouse"), flagText(isFirstIntWarehouse));
    map.insert(QStringLiteral("auto_sync_setting_code"), QString::number(autoSyncSettingCode));
    return LocalStoreDataDriver::instance()->SaveKvUserSettings(&map);
}

void KZ_Stting::readsetting()
{
    // The drive root of the data folder is the home folder on this system.
    const QString downloadDefault = platform::driveRoot() + QStringLiteral("KZDownloads");

    LocalStoreDataDriver* const store = LocalStoreDataDriver::instance();
    QMap<QString, QString> map;
    store->LoadKvUserSettings(&map);
    if (map.isEmpty()) {
        writesetting();
        store->LoadKvUserSettings(&map);
        if (map.isEmpty()) {
            return;
        }
    }
    const StoredSettings stored(map, downloadDefault);

    // "V_versionNUM" is read but the record keeps the program's own version.
    m_isAutoLogin = stored.flag("isAutoLogin");
    const std::string lastEmail = stored.utf8("s_lasteml");
    const std::string lastPassword = stored.utf8("s_lastpassword");
    m_isAutoAddFriend = stored.flag("isAutoAddFriend");
    const std::string ipMac = stored.utf8("s_ipMac");
    const std::string ios = stored.utf8("s_IOS");
    m_IOS_W = stored.number("IOS_W");
    m_isAutoStart = stored.flag("isAutoStart");
    m_isRegister = stored.flag("isRegister");
    LANmemberNumber = stored.number("LANmemberNumber");
    filePath = stored.utf8("s_filepath");
    isFirstStart = stored.flag("isfrist_start");
    showHelp = stored.flag("showhelp");
    isFirstPrint = stored.flag("isfrist_print");
    isFirstIntWarehouse = stored.flag("isfrist_int_warehouse");
    autoSyncSettingCode = stored.number("auto_sync_setting_code");

    // A download folder that is gone is replaced in the record only; it is not created.
    if (!QFileInfo(QString::fromStdString(filePath)).isDir()) {
        filePath = downloadDefault.toStdString();
    }

    setLastEmail(lastEmail);
    setIpMac(ipMac);
    setIOS(ios);
    loadRememberedPassword(store, lastPassword);
}

void KZ_Stting::loadRememberedPassword(LocalStoreDataDriver* store, const std::string& legacyPassword)
{
    m_passwordStoreError.clear();
    setLastPassword(std::string());
    const QString account = QString::fromStdString(getLastEmail());

    // A password an earlier version mixed into the table: moved once into the credential
    // store when the user asked to remember it, dropped otherwise; the row is emptied either
    // way. When the store does not answer it still serves this start from memory.
    if (!legacyPassword.empty()) {
        QMap<QString, QString> cleared { { QStringLiteral("s_lastpassword"), QString() } };
        if (!store->SaveKvUserSettings(&cleared)) {
            LogData::instance()->WriteLog(
                QStringLiteral("@KZ_Stting::readsetting#the old password row could not be emptied"), 2);
        }
        if (m_isAutoLogin && !account.isEmpty()) {
            setLastPassword(legacyPassword);
            saveRememberedPassword(nullptr);
        }
        return;
    }

    if (!m_isAutoLogin || account.isEmpty()) {
        return;
    }
    QString password;
    if (!platform::credentialStore().readPassword(account, &password, &m_passwordStoreError)) {
        LogData::instance()->WriteLog(
            QStringLiteral("@KZ_Stting::readsetting#credential store:%1").arg(m_passwordStoreError), 2);
        return;
    }
    setLastPassword(password.toStdString());
}

bool KZ_Stting::saveRememberedPassword(QString* error)
{
    m_passwordStoreError.clear();
    const QString account = QString::fromStdString(getLastEmail());
    const std::string password = getLastPassword();
    if (account.isEmpty() || (m_isAutoLogin && password.empty())) {
        return true;
    }
    platform::CredentialStore& credentials = platform::credentialStore();
    const bool answered = m_isAutoLogin
        ? credentials.writePassword(account, QString::fromStdString(password), &m_passwordStoreError)
        : credentials.removePassword(account, &m_passwordStoreError);
    if (!m_isAutoLogin) {
        setLastPassword(std::string());
    }
    if (!answered) {
        // A password the user did not ask to remember that cannot be removed from a store that
        // is not there is nothing to warn of.
        LogData::instance()->WriteLog(
            QStringLiteral("@KZ_Stting::saveRememberedPassword#credential store:%1").arg(m_passwordStoreError),
            m_isAutoLogin ? 2 : 1);
        if (error != nullptr) {
            *error = m_passwordStoreError;
        }
    }
    return answered;
}
