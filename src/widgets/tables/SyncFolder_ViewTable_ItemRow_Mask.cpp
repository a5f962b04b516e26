/*
 * Builds the busy overlay on first use. StartMask sizes the overlay to the row, tints it and puts
 * a centred spinner in a grid. It then starts a 200 ms timer whose ticks step the spinner's frame.
 */
#include "SyncFolder_ViewTable_ItemRow_Mask.h"

#include <QGridLayout>
#include <QTimerEvent>

#include "My_button.h"
#include "WidgetHelpers.h"

namespace {

const int FRAMES = 5;

} // namespace

SyncFolder_ViewTable_ItemRow_Mask::SyncFolder_ViewTable_ItemRow_Mask(QWidget* row)
    : QWidget(nullptr)
    , m_row(row)
{
    setObjectName(QStringLiteral("rowBusyMask"));
}

SyncFolder_ViewTable_ItemRow_Mask::~SyncFolder_ViewTable_ItemRow_Mask()
{
    if (m_timerId != 0) {
        killTimer(m_timerId);
    }
}

bool SyncFolder_ViewTable_ItemRow_Mask::IsStarted() const
{
    return m_timerId != 0;
}

My_button* SyncFolder_ViewTable_ItemRow_Mask::Spinner() const
{
    return m_spinner;
}

void SyncFolder_ViewTable_ItemRow_Mask::StartMask()
{
    // A second start would add a second layout and a second timer whose id is lost.
    if (IsStarted()) {
        return;
    }
    if (m_row != nullptr) {
        // The size is taken once here; the overlay does not follow later resizes of the row.
        setFixedSize(m_row->size());
    }
    SetWidgetColorAlpha(this, 0, 0, 0, 150, 0);
    m_layout = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_layout);
    m_spinner = new My_button(FRAMES);
    m_spinner->setObjectName(QStringLiteral("rowBusySpinner"));
    m_spinner->SetClickable(false);
    m_spinner->SetImage(QStringLiteral(":/images/sys_circle.png"));
    m_layout->addWidget(m_spinner, 0, 0, Qt::AlignCenter);
    m_timerId = startTimer(200, Qt::CoarseTimer);
}

void SyncFolder_ViewTable_ItemRow_Mask::ShowMask()
{
    setHidden(false);
}

void SyncFolder_ViewTable_ItemRow_Mask::timerEvent(QTimerEvent* event)
{
    // Timers other than the spinner's go to the base handler.
    if (event->timerId() != m_timerId) {
        QWidget::timerEvent(event);
        return;
    }
    // m_frame runs 0..4 and shows frames 1..5. On the sixth tick m_frame is 5, so it resets to 0
    // and frame 1 shows again.
    if (m_frame > FRAMES - 1) {
        m_frame = 0;
    }
    m_spinner->ShowFrame(m_frame + 1);
    ++m_frame;
}
