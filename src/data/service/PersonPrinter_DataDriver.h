#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include "DataCache.h"
#include "DataDriver.h"
#include "MMSCMibSingleton.h"

// The printers the user shares from this computer, and the check a printer host makes before
// it accepts a job. It owns the cached list of shared printers (group
// "PersonPrinter_DataDriver", key "ApiLoadPersonPrinterList"), replaced by each successful load
// and announced through DataReloadRelay as "PersonPrinter_DataDriver/ApiLoadPersonPrinterList".
//
// Every operation blocks the calling thread for one request and returns false at once, sending
// nothing, while nobody is signed in (empty token). PrinterPermissionVerify runs on the printer
// host's detached worker thread; the others on the GUI or login thread.
class PersonPrinter_DataDriver : public QObject,
                                 public DataDriver,
                                 public MMSCMibSingleton<PersonPrinter_DataDriver>,
                                 public DataCache
{
    Q_OBJECT

public:
    // GET "user/printer". True, and the list cached, when the HTTP status is 200 or 201 and the
    // reply is a JSON array. Anything else keeps the cached list.
    bool ApiLoadPersonPrinterList();
    // POST "user/printer_deal/" with flag 1 (newShare) or 2, then "name", "code", "mid", "remark"
    // and "color" from the entries "PrinterName", "DriverName", "mid", "remark" and
    // "PrinterColor" (absent entries are empty). True for reply status 1.
    bool ApiSharePrinter(QMap<QString, QString> args, bool newShare);
    // POST "user/printer_del/" with "code" and "mid" from "DriverName" and "mid". True for reply
    // status 1.
    bool ApiDeleteSharePrinter(QMap<QString, QString> args);
    // POST "user/print_verify/" with the sender's e-mail, under this host's token. When the reply
    // has HTTP status 200 or 201 and is a JSON object, *status receives its "status" (1 allowed, 2 the host's daily quota is
    // used up, anything else refused) and *vip its "vip" (a missing member gives 0), and the
    // result is true. Otherwise both are left as the caller preset them.
    bool PrinterPermissionVerify(const QString& email, int* status, int* vip);

protected:
    PersonPrinter_DataDriver() = default;

private:
    friend class MMSCMibSingleton<PersonPrinter_DataDriver>;

    bool PostForStatusOne(const char* operation, const char* path, const QString& body);
};
