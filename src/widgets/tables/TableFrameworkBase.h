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
// Loads: StartLoad runs LoadData on a detached worker thread; loads of one table run one at
// a time. A table is only ever created as LoadSafe<Table> (below): that final class's
// destructor runs before any part of the table is destroyed, waits for a running load and
// drops those not yet started, so LoadData never runs on a table being destroyed, whatever
// the derived classes do. LoadData must not wait for the GUI thread.
class TableFrameworkBase : public QWidget
{
    Q_OBJECT
    struct LoadSafeKey;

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
    // Only LoadSafe can name the private key, so only LoadSafe overrides this, and a table
    // class without it stays abstract: `new SomeTable(...)` does not compile.
    virtual void SealedByLoadSafe(LoadSafeKey* key) = 0;

    explicit TableFrameworkBase(QWidget* parent);

    // Builds the scroll area (no frame, widget-resizable) in the outer grid with the content
    // widget and layout inside it.
    void BuildScrolled(QLayout* contentLayout);
    // Builds the strip: the content widget and layout directly in the outer grid.
    void BuildStrip(QLayout* contentLayout);
    void AddTail();
    // Runs RebuildRows with the rebuilding flag set.
    void RunRebuild();
    // Flow tables scroll back to the top before clearing.
    bool m_scrollTopOnClear = false;

private:
    template <typename Table>
    friend class LoadSafe;
    struct LoadGate;

    // Waits for a running load and cancels the rest. Idempotent.
    void FinishLoads();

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

// The concrete form of a table class: `new LoadSafe<Tags_Show_ViewTable>(owner)`. Its
// destructor is the first to run when the table is destroyed, so it ends the loads while
// every part of the table still exists.
template <typename Table>
class LoadSafe final : public Table
{
public:
    using Table::Table;
    ~LoadSafe() override { TableFrameworkBase::FinishLoads(); }
    Q_DISABLE_COPY_MOVE(LoadSafe)

protected:
    void SealedByLoadSafe(TableFrameworkBase::LoadSafeKey* /*key*/) final { }
};
