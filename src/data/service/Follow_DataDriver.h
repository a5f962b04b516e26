#pragma once

#include <initializer_list>
#include <list>

#include <json/json.h>

#include <QObject>
#include <QString>

#include "DataCache.h"
#include "DataDriver.h"
#include "MMSCMibSingleton.h"
#include "UserDeviceRecord.h"

// The printers the signed-in user can print to, and the account actions around them. It owns
// the three cached printer lists (group "Follow_DataDriver"): "LoadMyFollowPrinterList"
// (printers of followed owners), "LoadMyLanPrinterList" (printers on the user's LAN) and
// "LoadMyDepartmentPrinterList" (printers of the user's department). Each is the service's
// JSON array as received; it is replaced only by a successful load of the same list and lives
// until the process ends. After a list is stored, DataReloadRelay announces the key
// "Follow_DataDriver/<operation>".
//
// Every service operation blocks the calling thread (GUI, login worker or print worker) for
// one request and returns false at once, sending nothing, while nobody is signed in (empty
// token). Values from the caller are percent-encoded into the body, query or path. The cache
// is thread-safe, so the look-ups may run on any thread.
class Follow_DataDriver : public QObject,
                          public DataDriver,
                          public MMSCMibSingleton<Follow_DataDriver>,
                          public DataCache
{
    Q_OBJECT

public:
    // GET "follow/printer", "user/printer_wlan", "department_member/printer". True, and the list
    // cached, on HTTP 200/201 with an array; anything else keeps the cached list.
    bool LoadMyFollowPrinterList();
    bool LoadMyLanPrinterList();
    bool LoadMyDepartmentPrinterList();

    // POST "follow" / DELETE "follow?email=" / DELETE "follow?id=": true for reply status 200.
    bool ApiFollow(const QString& email);
    bool ApiUnfollow(const QString& email);
    bool ApiUnfollowById(int id);
    // GET "follow/list": true on HTTP 200/201 with a JSON reply (not kept).
    bool ApiLoadFollowList();

    // POST "white" / DELETE "white/<id>": true for reply status 0, 200 or 201.
    bool ApiAddWhite(const QString& email);
    bool ApiDeleteWhite(int id);
    // GET "white/list": true on HTTP 200/201 with a JSON reply (not kept).
    bool ApiLoadWhiteList();

    // GET "user/mac_list/<pathText>" and GET "//follow/login_follower_list": on HTTP 200/201
    // with an array, appends one record per element to *devices (not emptied first).
    bool ApiLoadMacList(const QString& pathText, std::list<UserDeviceRecord>* devices);
    bool ApiLoadLoginFollowerList(std::list<UserDeviceRecord>* devices);
    // True when a record of that MAC list has a MAC that contains mac (case-sensitive).
    bool HasMacInList(const QString& pathText, const QString& mac);

    // True when the cached followed list holds a printer with the id.
    bool IsFollowedPrinter(int id) const;
    // *printer := a copy of the first printer with the id in the cached LAN, followed and
    // department lists, in that order; one from the department list gets "isDepartment": 1.
    // *printer is left unchanged when no list holds the id.
    void GetPrinterInfoById(Json::Value* printer, int id) const;
    // The printer of the default-printer row (3000) of the local store, looked up as above;
    // *printer is left unchanged when the row is missing or names no cached printer.
    void GetMyDefaultPrinter(Json::Value* printer) const;
    // The member of the default-printer row that says who chose it: the login that chose it
    // on the printer page, or the empty text for one the printer list picked by itself.
    static constexpr const char* DEFAULT_CHOSEN_BY = "chosenBy";
    // Whether account chose the stored default itself (compared trimmed, without regard to
    // case, as the service compares logins). A row that does not say who chose it (written
    // before rows said so) counts as chosen; no row at all does not.
    bool IsMyDefaultPrinterChosenBy(const QString& account) const;

protected:
    Follow_DataDriver() = default;

private:
    friend class MMSCMibSingleton<Follow_DataDriver>;

    bool LoadPrinterList(const char* path, const QString& key);
    bool ApiCallWithStatus(const QString& operation,
        int method,
        const QString& path,
        const QString& text,
        std::initializer_list<int> successValues);
    bool ApiLoadChecked(const QString& operation, const QString& path);
    bool LoadDevices(const QString& operation, const QString& path, std::list<UserDeviceRecord>* devices);
};
