#pragma once

#include "DataCache.h"
#include "DataDriver.h"
#include "MMSCMibSingleton.h"

// The print-task driver: a REST driver with a keyed cache of its own, kept beside the other
// printer-list drivers for the print-task operations of the service. It has no operations yet,
// and nothing creates it.
class PrintTask_DataDriver : public DataDriver, public MMSCMibSingleton<PrintTask_DataDriver>, public DataCache
{
protected:
    PrintTask_DataDriver();
    ~PrintTask_DataDriver() override;

private:
    friend class MMSCMibSingleton<PrintTask_DataDriver>;
};
