/*
 * Builds one device record of an account: the constructor sets both version fields from the
 * settings record, and the setters and getters store and return the e-mail, LAN IP, MAC and WLAN
 * IP texts by value.
 */
#include "UserDeviceRecord.h"

#include <utility>

#include "KZ_Stting.h"

UserDeviceRecord::UserDeviceRecord()
{
    // The program's own version, as the settings record states it.
    const KZ_Stting settings;
    m_versionNumber = settings.versionNumber;
    m_versionNumber2 = settings.versionNumber;
}

void UserDeviceRecord::SetEmail(std::string email)
{
    // Taking the text by value and moving it lets a caller's temporary arrive without a second
    // copy.
    m_email = std::move(email);
}

void UserDeviceRecord::SetLanIp(std::string lanIp)
{
    m_lanIp = std::move(lanIp);
}

void UserDeviceRecord::SetMac(std::string mac)
{
    m_mac = std::move(mac);
}

void UserDeviceRecord::SetWlanIp(std::string wlanIp)
{
    m_wlanIp = std::move(wlanIp);
}

std::string UserDeviceRecord::GetMac() const
{
    return m_mac;
}

std::string UserDeviceRecord::GetEmail() const
{
    return m_email;
}

std::string UserDeviceRecord::GetLanIp() const
{
    return m_lanIp;
}

std::string UserDeviceRecord::GetWlanIp() const
{
    return m_wlanIp;
}
