/*
 * Implements two flow-layout tables that share scroll-end detection. Father_Table_Flow rebuilds on
 * a 500 ms timer when TakeRequest succeeds, as Father_Table does. Father_Table_Flow_FastReload
 * rebuilds on each queued signal_reload while m_reloadLock is held. Both set m_scrollTopOnClear
 * and lay their rows out in a zero-spacing FlowLayout inside a scroll area. Both emit
 * signal_collide_bottom when the vertical bar reaches its maximum.
 */
#include "Father_Table_Flow.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTimerEvent>

#include "FlowLayout.h"
#include "TableScrollStyles.h"
#include "WidgetHelpers.h"

namespace {

const int TICK_MS = 500;

FlowLayout* NewFlowLayout()
{
    auto* flow = new FlowLayout(-1, -1, -1);
    SetLayoutZeroSpacing(flow);
    return flow;
}

// The end of the list: the bar is at its maximum and there is something to scroll.
bool AtScrollEnd(const QScrollArea* area, int value)
{
    const int maximum = area->verticalScrollBar()->maximum();
    // A maximum of 0 means the content fits and never counts as the end; with a maximum of 400, a
    // value of 400 counts.
    return maximum > 0 && value >= maximum;
}

} // namespace

Father_Table_Flow::Father_Table_Flow(QWidget* parent, int scrollStyle)
    : TableFrameworkBase(parent)
{
    m_scrollTopOnClear = true;
    BuildScrolled(NewFlowLayout());
    // Other scroll styles keep the default scroll-area look.
    if (scrollStyle == 1 || scrollStyle == 2) {
        ApplyTableScrollStyle(ScrollArea(), scrollStyle);
    }
    SetWidgetColor(this, 255, 255, 255, 0);
    SetWidgetColor(ScrollArea()->widget(), 248, 248, 248, 0);
    SetWidgetColor(TailWidget(), 248, 248, 248, 0);
    connect(ScrollArea()->verticalScrollBar(),
        &QScrollBar::valueChanged,
        this,
        &Father_Table_Flow::slot_scroll_value_changed);
    // The timer always runs here, so the destructor kills it without checking.
    m_timerId = startTimer(TICK_MS, Qt::CoarseTimer);
}

Father_Table_Flow::~Father_Table_Flow()
{
    killTimer(m_timerId);
}

bool Father_Table_Flow::IsReloadRequested() const
{
    return m_reload.IsRequested();
}

void Father_Table_Flow::RequestReload()
{
    m_reload.Request();
}

std::mutex& Father_Table_Flow::LoadLock()
{
    return m_reload.Lock();
}

void Father_Table_Flow::timerEvent(QTimerEvent* event)
{
    // Other timers go to the base handler.
    if (event->timerId() != m_timerId) {
        QWidget::timerEvent(event);
        return;
    }
    std::unique_lock<std::mutex> held;
    if (m_reload.TakeRequest(&held)) {
        RunRebuild();
    }
}

void Father_Table_Flow::slot_scroll_value_changed(int value)
{
    // valueChanged fires only when the value changes, so resting at the end emits once; leaving
    // the end and coming back emits again.
    if (AtScrollEnd(ScrollArea(), value)) {
        emit signal_collide_bottom();
    }
}

Father_Table_Flow_FastReload::Father_Table_Flow_FastReload(QWidget* parent, int scrollStyle)
    : TableFrameworkBase(parent)
{
    m_scrollTopOnClear = true;
    FlowLayout* flow = NewFlowLayout();
    // This flow has zero margins, unlike the one in Father_Table_Flow.
    flow->setContentsMargins(0, 0, 0, 0);
    BuildScrolled(flow);
    // Styles 1 to 3 are applied with the extra true argument; any other style keeps the default
    // look.
    if (scrollStyle >= 1 && scrollStyle <= 3) {
        ApplyTableScrollStyle(ScrollArea(), scrollStyle, true);
    }
    connect(ScrollArea()->verticalScrollBar(),
        &QScrollBar::valueChanged,
        this,
        &Father_Table_Flow_FastReload::slot_scroll_value_changed);
    connect(this,
        &Father_Table_Flow_FastReload::signal_reload,
        this,
        &Father_Table_Flow_FastReload::slot_reload,
        Qt::QueuedConnection);
}

void Father_Table_Flow_FastReload::StartLoad(int arg)
{
    // A load asked for during a rebuild is dropped, not queued.
    if (IsRebuilding()) {
        return;
    }
    TableFrameworkBase::StartLoad(arg);
}

void Father_Table_Flow_FastReload::slot_reload()
{
    // Held for the whole rebuild.
    QMutexLocker lock(&m_reloadLock);
    RunRebuild();
}

void Father_Table_Flow_FastReload::slot_scroll_value_changed(int value)
{
    if (AtScrollEnd(ScrollArea(), value)) {
        emit signal_collide_bottom();
    }
}
