#pragma once

#include <QObject>

#include "DataCache.h"
#include "MMSCMibSingleton.h"

// The program's shared table of style sheets for the kit's buttons and the login fields,
// read by group and key through the text map of its DataCache. The table is filled once by
// the constructor and cannot be changed afterwards: SetCacheValue does nothing. Created at
// start-up after the UI hub and never destroyed; reads are thread-safe.
class QSS_DataDriver final : public QObject, public MMSCMibSingleton<QSS_DataDriver>, public DataCache
{
    Q_OBJECT

public:
    // Does nothing: the table is fixed.
    void SetCacheValue(const QString& group, const QString& key, const QString& text) override;

private:
    friend class MMSCMibSingleton<QSS_DataDriver>;
    QSS_DataDriver();
};
