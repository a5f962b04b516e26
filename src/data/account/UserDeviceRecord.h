#pragma once

#include <cstdint>
#include <string>

// One computer of an account, as the service's MAC list and follower list describe it. A plain
// value, copied freely. Only the e-mail, LAN IP, MAC and WLAN IP are filled from a reply; the
// other fields keep their initial values and are read by nobody.
class UserDeviceRecord
{
public:
    UserDeviceRecord();

    // Texts are UTF-8.
    void SetEmail(std::string email);
    void SetLanIp(std::string lanIp);
    void SetMac(std::string mac);
    void SetWlanIp(std::string wlanIp);

    std::string GetMac() const;
    std::string GetEmail() const;
    std::string GetLanIp() const;
    std::string GetWlanIp() const;

private:
    int32_t m_versionNumber;
    int32_t m_versionNumber2;
    int32_t m_number3 = 0;
    int32_t m_number4 = 2;
    int32_t m_number5 = 3;
    bool m_flag = false;
    std::string m_email;
    std::string m_text2;
    std::string m_text3;
    std::string m_text4;
    std::string m_text5;
    std::string m_text6;
    std::string m_lanIp;
    std::string m_mac;
    std::string m_text9;
    std::string m_wlanIp;
    std::string m_text11;
    std::string m_text12;
};
