#pragma once

#include <mutex>

#include "PolledReload.h"
#include "TableFrameworkBase.h"

class FlowLayout;
class QTimerEvent;

// A scrolled, wrapping flow of rows (scroll styles 1 and 2) on a white table with light grey
// content, rebuilt by a 500 ms timer exactly as Father_Table. signal_collide_bottom() says
// the list was scrolled to its end (a derived table loads the next page).
class Father_Table_Flow : public TableFrameworkBase
{
    Q_OBJECT

public:
    Father_Table_Flow(QWidget* parent, int scrollStyle);
    ~Father_Table_Flow() override;
    Q_DISABLE_COPY_MOVE(Father_Table_Flow)

    bool IsReloadRequested() const;

signals:
    void signal_collide_bottom();

public slots:
    void slot_scroll_value_changed(int value);

protected:
    void RequestReload();
    std::mutex& LoadLock();
    void timerEvent(QTimerEvent* event) override;

private:
    int m_timerId = 0;
    PolledReload m_reload;
};

// A scrolled flow of rows (scroll styles 1, 2 and its own 3) rebuilt once per
// signal_reload() under the reload lock. StartLoad does nothing while a rebuild runs.
class Father_Table_Flow_FastReload : public TableFrameworkBase
{
    Q_OBJECT

public:
    Father_Table_Flow_FastReload(QWidget* parent, int scrollStyle);
    Q_DISABLE_COPY_MOVE(Father_Table_Flow_FastReload)

    void StartLoad(int arg) override;

signals:
    void signal_reload();
    void signal_collide_bottom();

public slots:
    void slot_reload();
    void slot_scroll_value_changed(int value);

protected:
    QMutex m_reloadLock;
};
