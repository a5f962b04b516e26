#pragma once

#include <mutex>

#include "PolledReload.h"
#include "TableFrameworkBase.h"

class QTimerEvent;

// A scrolled column of rows (scroll styles 1 to 5) rebuilt by a 500 ms timer. The timer
// rebuilds when the reload request is set: it starts set, so the first tick rebuilds once,
// and a derived table sets it with RequestReload when its LoadData has new data. The load
// lock guards data that LoadData writes and RebuildRows reads; a tick that finds it taken
// tries again on the next tick instead of blocking the GUI thread, so hold it only while
// swapping data in.
class Father_Table : public TableFrameworkBase
{
    Q_OBJECT

public:
    Father_Table(QWidget* parent, int scrollStyle, bool runTimer);
    ~Father_Table() override;
    Q_DISABLE_COPY_MOVE(Father_Table)

    bool IsReloadRequested() const;

protected:
    void RequestReload();
    std::mutex& LoadLock();
    void timerEvent(QTimerEvent* event) override;

private:
    int m_timerId = 0;
    PolledReload m_reload;
};

// A Father_Table without timer that rebuilds once per signal_reload(), emitted from any
// thread (queued to the GUI thread). Rebuilds run under the reload lock, which derived
// tables may also take around their data.
class FatherTableFastReload : public Father_Table
{
    Q_OBJECT

public:
    FatherTableFastReload(QWidget* parent, int scrollStyle);
    Q_DISABLE_COPY_MOVE(FatherTableFastReload)

signals:
    void signal_reload();

public slots:
    void slot_reload();

protected:
    QMutex m_reloadLock;
};
