#include "TableFrameworkBase.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <QGridLayout>
#include <QMutexLocker>
#include <QScrollArea>
#include <QScrollBar>

#include "FlowLayout.h"

// Shared by the table and its worker threads: a worker runs LoadData only while holding the
// mutex and only while the table is alive. The table clears alive before it waits for the
// mutex, so a load queued behind the running one, which may take the mutex first, sees it.
struct TableFrameworkBase::LoadGate
{
    std::mutex mutex;
    std::atomic<bool> alive { true };
};

TableFrameworkBase::TableFrameworkBase(QWidget* parent)
    : QWidget(parent)
    , m_loadGate(std::make_shared<LoadGate>())
{
    m_outerGrid = new QGridLayout(this);
    m_outerGrid->setSpacing(0);
    m_outerGrid->setContentsMargins(0, 0, 0, 0);
    m_tail = new QWidget();
}

TableFrameworkBase::~TableFrameworkBase()
{
    FinishLoads();
    // The tail is outside the content layout between a clear and the next rebuild.
    if (m_tail != nullptr && m_tail->parent() == nullptr) {
        delete m_tail;
    }
}

void TableFrameworkBase::BuildScrolled(QLayout* contentLayout)
{
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidgetResizable(true);
    m_content = new QWidget();
    m_outerGrid->addWidget(m_scrollArea, 0, 0);
    m_scrollArea->setWidget(m_content);
    m_contentLayout = contentLayout;
    m_content->setLayout(m_contentLayout);
}

void TableFrameworkBase::BuildStrip(QLayout* contentLayout)
{
    m_content = new QWidget();
    m_outerGrid->addWidget(m_content, 0, 0);
    m_contentLayout = contentLayout;
    m_content->setLayout(m_contentLayout);
}

void TableFrameworkBase::StartLoad(int arg)
{
    std::shared_ptr<LoadGate> gate = m_loadGate;
    std::thread([gate, this, arg]() {
        std::lock_guard<std::mutex> lock(gate->mutex);
        if (gate->alive) {
            LoadData(arg);
        }
    }).detach();
}

void TableFrameworkBase::FinishLoads()
{
    m_loadGate->alive = false;
    // Waits for a running load to end.
    std::lock_guard<std::mutex> lock(m_loadGate->mutex);
}

void TableFrameworkBase::ClearRows()
{
    if (m_scrollTopOnClear && m_scrollArea != nullptr) {
        m_scrollArea->verticalScrollBar()->setValue(0);
    }
    {
        QMutexLocker lock(&m_rowsLock);
        for (QWidget* row : m_rows) {
            m_contentLayout->removeWidget(row);
            row->hide();
            row->deleteLater();
        }
        m_rows.clear();
    }
    m_contentLayout->removeWidget(m_tail);
}

void TableFrameworkBase::AddTail()
{
    m_contentLayout->addWidget(m_tail);
}

void TableFrameworkBase::RunRebuild()
{
    m_rebuilding = true;
    RebuildRows();
    m_rebuilding = false;
}

bool TableFrameworkBase::IsRebuilding() const
{
    return m_rebuilding;
}

std::list<QWidget*>* TableFrameworkBase::Rows()
{
    return &m_rows;
}

QMutex* TableFrameworkBase::RowsLock()
{
    return &m_rowsLock;
}

QWidget* TableFrameworkBase::TailWidget() const
{
    return m_tail;
}

QLayout* TableFrameworkBase::ContentLayout() const
{
    return m_contentLayout;
}

QScrollArea* TableFrameworkBase::ScrollArea() const
{
    return m_scrollArea;
}
