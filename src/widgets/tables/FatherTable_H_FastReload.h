#pragma once

#include "TableFrameworkBase.h"

// A horizontal strip of rows without scroll area, rebuilt once per signal_reload() under
// the reload lock. The constructor's int is not used.
class FatherTable_H_FastReload : public TableFrameworkBase
{
    Q_OBJECT

public:
    FatherTable_H_FastReload(QWidget* parent, int unused);
    Q_DISABLE_COPY_MOVE(FatherTable_H_FastReload)

signals:
    void signal_reload();

public slots:
    void slot_reload();

protected:
    QMutex m_reloadLock;
};
