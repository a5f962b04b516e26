#pragma once

#include <list>
#include <memory>

#include <QMutex>
#include <QWidget>

class QGridLayout;
class QLayout;
class QScrollArea;

// What every table of the table framework shares: the outer grid, the content layout that
// holds the row widgets and the tail widget, the row list with its lock, the rebuilding
// flag and the loads.
//
// A derived table supplies LoadData, which runs on a worker thread, and RebuildRows, which
// runs on the GUI thread: it calls ClearRows, creates the rows (passing this table), adds
// each to ContentLayout(), appends it to Rows() under RowsLock(), and ends with AddTail().
//
// Loads: StartLoad runs LoadData on a detached worker thread. Loads of one table run one at
// a time, and the table's destructor waits for a running load and cancels those not yet
// started, so a load never reaches a freed table. A derived table whose LoadData uses its
// own members calls FinishLoads() first thing in its destructor (its members are gone by the
// time this base waits). LoadData must not wait for the GUI thread.
class TableFrameworkBase : public QWidget
{
    Q_OBJECT

public:
    ~TableFrameworkBase() override;
    Q_DISABLE_COPY_MOVE(TableFrameworkBase)

    // Runs LoadData(arg) on a worker thread and returns at once.
    virtual void StartLoad(int arg);
    // Takes every row out of the content layout and frees it once control is back in the
    // event loop (a row may be inside its own event handler), then takes the tail out.
    void ClearRows();
    bool IsRebuilding() const;
    std::list<QWidget*>* Rows();
    QMutex* RowsLock();
    QWidget* TailWidget() const;
    QLayout* ContentLayout() const;
    // Null for the horizontal strip, which does not scroll.
    QScrollArea* ScrollArea() const;

    virtual void LoadData(int arg) = 0;
    virtual void RebuildRows() = 0;

protected:
    explicit TableFrameworkBase(QWidget* parent);

    // Builds the scroll area (no frame, widget-resizable) in the outer grid with the content
    // widget and layout inside it.
    void BuildScrolled(QLayout* contentLayout);
    // Builds the strip: the content widget and layout directly in the outer grid.
    void BuildStrip(QLayout* contentLayout);
    void AddTail();
    // Runs RebuildRows with the rebuilding flag set.
    void RunRebuild();
    // Waits for a running load and cancels the rest. Idempotent.
    void FinishLoads();
    // Flow tables scroll back to the top before clearing.
    bool m_scrollTopOnClear = false;

private:
    struct LoadGate;

    QGridLayout* m_outerGrid = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_content = nullptr;
    QLayout* m_contentLayout = nullptr;
    QWidget* m_tail = nullptr;
    bool m_rebuilding = false;
    std::list<QWidget*> m_rows;
    QMutex m_rowsLock;
    std::shared_ptr<LoadGate> m_loadGate;
};
