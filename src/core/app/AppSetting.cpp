#include "AppSetting.h"

#include <mutex>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

#include "LogData.h"

namespace {

QString defaultAppDir()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/');
}

QString defaultDataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + QStringLiteral("/TavrinPrint_Data/");
}

} // namespace

AppSetting::AppSetting()
    : AppSetting(defaultAppDir(), defaultDataDir())
{
}

AppSetting::AppSetting(const QString& appDir, const QString& dataDir)
    : m_dataDir(dataDir)
    , m_appDir(appDir)
{
    // mkpath rather than a single level: a missing parent would otherwise leave both INI
    // files unwritable for the whole run, without any message.
    if (!QDir(m_dataDir).exists()) {
        QDir().mkpath(QDir(m_dataDir).absolutePath());
    }

    m_settingsIni = std::make_unique<QSettings>(m_dataDir + QStringLiteral("settings.ini"), QSettings::IniFormat);
    m_dialogDefaultPath = m_settingsIni->value(QStringLiteral("paths/dialog_default")).toString();
    if (m_dialogDefaultPath.isEmpty()) {
        m_dialogDefaultPath = QDir::homePath();
    }

    read_setting_local();

    const QString tmpPath = m_dataDir + QStringLiteral("tmp.ini");
    m_tmpIniWasNew = !QFileInfo::exists(tmpPath);
    m_tmpIni = std::make_unique<QSettings>(tmpPath, QSettings::IniFormat);
    setTmpValue(
        QStringLiteral("StartTime"), QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
}

AppSetting::~AppSetting() = default;

void AppSetting::setTmpValue(const QString& key, const QString& text)
{
    std::lock_guard<std::mutex> locker(m_iniLock);
    if (!m_tmpIni) {
        return;
    }
    m_tmpIni->setValue(key, text);
    // The watchdog reads this file from its own process: put the value on disk now.
    m_tmpIni->sync();
}

void AppSetting::getTmpValue(const QString& key, QString& out)
{
    std::lock_guard<std::mutex> locker(m_iniLock);
    if (!m_tmpIni) {
        return;
    }
    out = m_tmpIni->value(key).toString();
}

QString AppSetting::dialogDefaultPath() const
{
    std::lock_guard<std::mutex> locker(m_iniLock);
    return m_dialogDefaultPath;
}

void AppSetting::setDialogDefaultPath(const QString& filePath)
{
    std::lock_guard<std::mutex> locker(m_iniLock);
    m_dialogDefaultPath = QFileInfo(filePath).absolutePath();
    m_settingsIni->setValue(QStringLiteral("paths/dialog_default"), m_dialogDefaultPath);
    m_settingsIni->sync();
}

void AppSetting::read_setting_local()
{
    const QString path = m_appDir + QStringLiteral("config.ini");
    if (!QFileInfo(path).isFile()) {
        LogData::instance()->WriteLog(QStringLiteral("@AppSetting::read_setting_local#no local setting file."), 2);
        return;
    }
    // Keys come as QSettings gives them: plain names for the General section (or before any
    // section), "Section/key" for others. Keys are case-sensitive here, unlike on Windows.
    QSettings config(path, QSettings::IniFormat);
    config.setIniCodec("UTF-8");
    const QStringList keys = config.allKeys();
    for (const QString& key : keys) {
        const QVariant value = config.value(key);
        // A value with a comma comes back as a list; keep its text rather than an empty one.
        const QString text = value.userType() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                                        : value.toString();
        SetCacheValue(QStringLiteral("TV"), key, text);
    }
}
