#pragma once

#include <QObject>
#include <QString>

#include "DataDriver.h"
#include "MMSCMibSingleton.h"

// Uploads a bug log to the print service. Holds no state of its own.
class Cache_DataDriver final : public QObject, public DataDriver, public MMSCMibSingleton<Cache_DataDriver>
{
    Q_OBJECT

public:
    // POSTs the signed-in account and the log text to "soft/bug_log" on the print-service root
    // (UTF-8 form, values percent-encoded, no token) and writes the reply on the console.
    // Blocks the caller, processing events, for at most the REST time-out.
    void UploadBugLog(const QString& logText);

private:
    friend class MMSCMibSingleton<Cache_DataDriver>;
    Cache_DataDriver() = default;
};
