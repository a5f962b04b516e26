#pragma once

#include <QDir>

#include "LocalStoreDataDriver.h"
#include "ProcessGlobals.h"

// The store singleton binds to g_dataDir at its first use and lives for the whole test
// binary; every suite that reaches it through the drivers gets the private home's data
// folder, whatever g_dataDir holds when the suite runs.
inline LocalStoreDataDriver* sharedStore()
{
    static LocalStoreDataDriver* const store = [] {
        const QString saved = g_dataDir;
        g_dataDir = QDir::homePath() + QStringLiteral("/TavrinPrint_Data/");
        QDir().mkpath(g_dataDir);
        LocalStoreDataDriver* created = LocalStoreDataDriver::instance();
        g_dataDir = saved;
        return created;
    }();
    return store;
}
