/*
 * Puts rows in a scrolled vertical column through the base class. When asked, it starts a 500 ms
 * coarse timer whose ticks rebuild only if TakeRequest succeeds. FatherTableFastReload has no
 * timer and rebuilds on each queued signal_reload.
 */
#include "Father_Table.h"

#include <QScrollArea>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "TableScrollStyles.h"

namespace {

const int TICK_MS = 500;

} // namespace

Father_Table::Father_Table(QWidget* parent, int scrollStyle, bool runTimer)
    : TableFrameworkBase(parent)
{
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    BuildScrolled(column);
    ScrollArea()->setAutoFillBackground(true);
    ApplyTableScrollStyle(ScrollArea(), scrollStyle);
    if (runTimer) {
        m_timerId = startTimer(TICK_MS, Qt::CoarseTimer);
    }
}

Father_Table::~Father_Table()
{
    // A timer id of 0 means no timer was started.
    if (m_timerId != 0) {
        killTimer(m_timerId);
    }
}

bool Father_Table::IsReloadRequested() const
{
    return m_reload.IsRequested();
}

void Father_Table::RequestReload()
{
    m_reload.Request();
}

std::mutex& Father_Table::LoadLock()
{
    return m_reload.Lock();
}

void Father_Table::timerEvent(QTimerEvent* event)
{
    // Other timers go to the base handler.
    if (event->timerId() != m_timerId) {
        QWidget::timerEvent(event);
        return;
    }
    std::unique_lock<std::mutex> held;
    // The unique_lock is handed to TakeRequest and released when the tick returns, after any
    // rebuild.
    if (m_reload.TakeRequest(&held)) {
        RunRebuild();
    }
}

FatherTableFastReload::FatherTableFastReload(QWidget* parent, int scrollStyle)
    : Father_Table(parent, scrollStyle, false)
{
    connect(
        this, &FatherTableFastReload::signal_reload, this, &FatherTableFastReload::slot_reload, Qt::QueuedConnection);
}

void FatherTableFastReload::slot_reload()
{
    QMutexLocker lock(&m_reloadLock);
    RunRebuild();
}
