#pragma once

#include <QString>

#include "StoreBindItem.h"

// One prepared statement with its values, for the store's batches that must succeed or fail
// as a whole (LocalStore::ExecPreparedAll).
struct StoreStatement
{
    QString sql; // with "?" placeholders
    StoreBindList binds;
};
