#pragma once

#include <QObject>
#include <QString>

#include "DataCache.h"
#include "DataDriver.h"
#include "MMSCMibSingleton.h"

// The search for printer owners. It owns the cached result of the last successful search
// (group "Search_DataDriver", key "ApiLoadPrinterOwners"), announced through DataReloadRelay as
// "Search_DataDriver/ApiLoadPrinterOwners". Runs on the GUI thread (the pages' bridge).
class Search_DataDriver : public QObject,
                          public DataDriver,
                          public MMSCMibSingleton<Search_DataDriver>,
                          public DataCache
{
    Q_OBJECT

public:
    // GET "user/queryPrinterUser/?q=<text>" (percent-encoded); the HTTP status is not read.
    // When the reply is a JSON array, every object in it gets "isSaved": 1 when the cached
    // followed-printer list of Follow_DataDriver holds its "id", else 0; the marked array is
    // cached and the result is true. False, without a request, while nobody is signed in, and
    // false, the cache unchanged, for any other reply.
    bool ApiLoadPrinterOwners(const QString& text);

protected:
    Search_DataDriver() = default;

private:
    friend class MMSCMibSingleton<Search_DataDriver>;
};
