#pragma once

#include <QObject>
#include <QString>

#include "DataCache.h"
#include "DataDriver.h"
#include "MMSCMibSingleton.h"

namespace Json {
class Value;
}

// The user's printer property configurations on the print service and their assignment to
// printers. It owns the cached lists (group "PrinterPropConfig_DataDriver": key
// "ApiLoadMyPrinterPropList" the configurations {"id", "name", "value", ...}, key
// "ApiLoadMyPrinterPropRelList" the assignments {"printer_id", "config_id"}), replaced by each
// successful load and kept until the next one. A configuration's "value" is the Base64 text of
// the printer configuration document that a print job carries as "printer_config".
//
// Every service operation blocks the calling thread for one request and returns false at once,
// sending nothing, while nobody is signed in (empty token). Loads run on the login worker and
// on the GUI thread; the cache is thread-safe.
class PrinterPropConfig_DataDriver : public QObject,
                                     public DataDriver,
                                     public MMSCMibSingleton<PrinterPropConfig_DataDriver>,
                                     public DataCache
{
    Q_OBJECT

public:
    // GET "printerpropconfig/list". True, and both lists cached, when the reply is an object
    // whose "configs" and "rel" are arrays; the HTTP status is not read. Anything else (the
    // service's error object among them) keeps the cached lists.
    bool LoadMyPrinterPropList();
    // POST "printerpropconfig" with "id", "name", "value", "last_suit_printer_driver" (only when
    // lastDriver is not blank) and "printer_id". True for reply status 0, 200 or 201.
    bool SaveMyPrinterProp(int id, const QString& name, const QString& value, const QString& lastDriver, int printerId);
    // DELETE "printerpropconfig?id=<id>". True for reply status 200 or 201.
    bool DeleteMyPrinterProp(int id);

    // From the cache only: the value text of the configuration assigned to the printer (by the
    // first assignment of that printer), empty when none. When the text decodes (Base64, UTF-8)
    // to JSON, *document is replaced by it; otherwise *document is left as the caller preset it.
    QString GetPrinterConfig(int printerId, Json::Value* document);

protected:
    PrinterPropConfig_DataDriver() = default;

private:
    friend class MMSCMibSingleton<PrinterPropConfig_DataDriver>;
};
