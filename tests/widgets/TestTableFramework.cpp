/*
 * Tests the row-table framework through TestTable, a subclass template whose load and rebuild each
 * test scripts. Every table kind is wrapped in LoadSafe and driven through signal_reload,
 * StartLoad or RunRebuild. A rebuild runs the hook, clears the old rows, adds new rows to
 * ContentLayout and Rows() under RowsLock, then appends the tail. Mouse input goes through the
 * PointerEvents.h helpers, and Record writes the row signals as letters. The tests check that
 * reloads are queued and each one rebuilds, that loads run off the GUI thread, and that deletion
 * waits for a running load and cancels a waiting one.
 */
#include "FatherTable_H_FastReload.h"
#include "Father_Table.h"
#include "Father_Table_Flow.h"
#include "Father_Table_Row.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTest>
#include "PointerEvents.h"

namespace {

// A table of any kind whose load and rebuild are given by the test. By default a rebuild
// makes `rowCount` rows of the row class R, 30 x 20 each.
template <typename Table, typename Row>
class TestTable : public Table
{
public:
    // Passes the arguments through unchanged, so each alias below is built with its base's own
    // parameters, such as (nullptr, 1) or (nullptr, 0).
    template <typename... Args>
    explicit TestTable(Args... args)
        : Table(args...)
    {
    }

    // Runs on the thread StartLoad uses, which LoadRunsOnAWorkerAndReloadsOnTheGuiThread shows is
    // not the GUI thread; loads is atomic because the GUI thread polls it while this increments
    // it.
    void LoadData(int arg) override
    {
        if (onLoad) {
            onLoad(arg);
        }
        ++loads;
    }

    // The count and the hook come before ClearRows, so a hook still reaches the old rows;
    // IgnoresTheMouseWhileItsTableRebuilds and UnattachedRowNeverDeselectsOthers feed them input
    // at this point.
    void RebuildRows() override
    {
        ++rebuilds;
        if (onRebuild) {
            onRebuild();
        }
        this->ClearRows();
        // rowCount is read at each rebuild, so a change takes effect only at the next one.
        for (int i = 0; i < rowCount; ++i) {
            Row* row = MakeRow();
            row->setFixedSize(30, 20);
            this->ContentLayout()->addWidget(row);
            // The lock is held only while the row is appended to Rows(), not while the layout is
            // changed.
            QMutexLocker lock(this->RowsLock());
            this->Rows()->push_back(row);
        }
        // The tail goes after the rows: a strip with the default 2 rows has 3 layout items, as
        // EveryReloadSignalRebuildsOnce checks.
        this->AddTail();
    }

    // The new row gets the table as its parent; Father_Table_Row has its own version below.
    Row* MakeRow() { return new Row(this); }

    // index is not bounds-checked and must be less than Rows()->size().
    TableRowBase* RowAt(int index) const
    {
        // Rows() is not const, hence the cast; std::advance walks whatever iterator the container
        // gives.
        auto it = const_cast<TestTable*>(this)->Rows()->begin();
        std::advance(it, index);
        // Returns null for a widget that is not a TableRowBase, such as the stranger pushed in
        // ReleasingOneRowDeselectsTheOthers.
        return qobject_cast<TableRowBase*>(*it);
    }

    void RunRebuildNow() { this->RunRebuild(); }

    int rowCount = 2;
    std::atomic<int> loads { 0 };
    int rebuilds = 0;
    std::function<void(int)> onLoad;
    std::function<void()> onRebuild;
};

// Builds Father_Table_Row with true; the loose row in UnattachedRowNeverDeselectsOthers passes
// false and reports no OwnerTable.
template <>
Father_Table_Row* TestTable<FatherTableFastReload, Father_Table_Row>::MakeRow()
{
    return new Father_Table_Row(this, true);
}

using FastTable = LoadSafe<TestTable<FatherTableFastReload, Father_Table_Row>>;
using FlowFastTable = LoadSafe<TestTable<Father_Table_Flow_FastReload, Father_Table_Flow_FastReload_Row>>;
using FlowTimerTable = LoadSafe<TestTable<Father_Table_Flow, Father_Table_Flow_Row>>;
using StripTable = LoadSafe<TestTable<FatherTable_H_FastReload, FatherTable_H_FastReload_Row>>;

// A timer-driven Father_Table (its rows are not needed here).
class TimerTableBase : public Father_Table
{
public:
    // runTimer decides whether the table ticks on its own; TimerTableRebuildsOnceOnItsFirstTick
    // compares a true and a false instance.
    explicit TimerTableBase(bool runTimer)
        : Father_Table(nullptr, 1, runTimer)
    {
    }
    void LoadData(int) override { }
    // Only counts, because the timer tests look at nothing but how many rebuilds happen.
    void RebuildRows() override { ++rebuilds; }
    int rebuilds = 0;
};
using TimerTable = LoadSafe<TimerTableBase>;

// Records a row's four signals in order: D(own), C(licked), I(n), O(ut).
QStringList* Record(TableRowBase* row, QStringList* events)
{
    // The list is captured by pointer and the connections are never removed, so it must outlive
    // every emission from the row.
    QObject::connect(row, &TableRowBase::dowm_clicked, [events]() { *events << QStringLiteral("D"); });
    QObject::connect(row, &TableRowBase::clicked, [events]() { *events << QStringLiteral("C"); });
    QObject::connect(row, &TableRowBase::mouseIn, [events]() { *events << QStringLiteral("I"); });
    QObject::connect(row, &TableRowBase::mouseOut, [events]() { *events << QStringLiteral("O"); });
    return events;
}

// Emits the queued reload and then processes events, so the rows exist when this returns; the
// caller owns the table.
FastTable* BuiltTable(int rows)
{
    auto* table = new FastTable(nullptr, 1);
    table->rowCount = rows;
    emit table->signal_reload();
    QCoreApplication::processEvents();
    return table;
}

TEST(TableRow, MouseInputBecomesSignals)
{
    struct Case
    {
        const char* name;
        std::function<void(QWidget*)> input;
        QStringList expected;
        bool selected;
    };
    // Leaving between press and release cancels the click: D and O are recorded, C is not, and the
    // row stays unselected.
    const QList<Case> cases = {
        { "press and release",
            [](QWidget* w) {
                Press(w);
                Release(w);
            },
            { "D", "C" },
            true },
        { "release without press", [](QWidget* w) { Release(w); }, {}, false },
        { "leave between press and release",
            [](QWidget* w) {
                Press(w);
                SendLeave(w);
                Release(w);
            },
            { "D", "O" },
            false },
        { "enter and leave",
            [](QWidget* w) {
                SendEnter(w);
                SendLeave(w);
            },
            { "I", "O" },
            false },
    };
    for (const Case& c : cases) {
        // A fresh one-row table for each case, so neither selection nor connections carry over.
        std::unique_ptr<FastTable> table(BuiltTable(1));
        QStringList events;
        TableRowBase* row = table->RowAt(0);
        Record(row, &events);
        c.input(row);
        EXPECT_EQ(events, c.expected) << c.name;
        EXPECT_EQ(row->IsSelected(), c.selected) << c.name;
    }
}

TEST(TableRow, IgnoresTheMouseWhileItsTableRebuilds)
{
    std::unique_ptr<FastTable> table(BuiltTable(1));
    QPointer<TableRowBase> row = table->RowAt(0);
    QStringList events;
    Record(row, &events);
    // The rebuild lets the old row's queued input run before it clears the rows.
    table->onRebuild = [&]() {
        SendEnter(row);
        Press(row);
        Release(row);
        SendLeave(row);
    };
    // RunRebuildNow calls RunRebuild directly rather than waiting for a queued reload.
    table->RunRebuildNow();
    // Not one of the four letters is recorded, though enter, press, release and leave all reach
    // the row during the rebuild.
    EXPECT_TRUE(events.isEmpty());
}

TEST(TableRow, ReleasingOneRowDeselectsTheOthers)
{
    std::unique_ptr<FastTable> table(BuiltTable(3));
    // A widget that is not a row in the list is passed over.
    auto* stranger = new QWidget();
    // The stranger is in both the layout and Rows(), so the loop that deselects the other rows
    // must step past a non-row widget.
    table->ContentLayout()->addWidget(stranger);
    table->Rows()->push_back(stranger);

    TableRowBase* first = table->RowAt(0);
    TableRowBase* second = table->RowAt(1);
    QStringList firstEvents;
    Record(first, &firstEvents);
    Press(first);
    Release(first);
    Press(second);
    Release(second);
    EXPECT_FALSE(first->IsSelected());
    EXPECT_TRUE(second->IsSelected());
    // Only the first row's signals are recorded: D and C from its own click, then one O.
    EXPECT_EQ(firstEvents, (QStringList { "D", "C", "O" }));

    second->Deselect();
    EXPECT_FALSE(second->IsSelected());
}

TEST(TableRow, UnattachedRowNeverDeselectsOthers)
{
    std::unique_ptr<FastTable> table(BuiltTable(1));
    TableRowBase* attached = table->RowAt(0);
    Press(attached);
    Release(attached);

    // Built with false, the row has no owner table, so a rebuild of this table neither blocks its
    // input nor has its release deselect through the table.
    Father_Table_Row loose(table.get(), false);
    EXPECT_EQ(loose.OwnerTable(), nullptr);
    table->onRebuild = [&]() {
        // Not blocked by the rebuild either.
        Press(&loose);
        Release(&loose);
    };
    table->RunRebuildNow();
    EXPECT_TRUE(loose.IsSelected());
}

TEST(TableRow, ClickSlotThatRebuildsTheTableDoesNotCrash)
{
    std::unique_ptr<FastTable> table(BuiltTable(2));
    TableRowBase* row = table->RowAt(0);
    // A slot that waits in a local event loop lets the queued rebuild delete the old rows.
    QObject::connect(row, &TableRowBase::clicked, table.get(), [&]() {
        emit table->signal_reload();
        QCoreApplication::processEvents();
    });
    Press(row);
    Release(row);
    // Two rebuilds: one from BuiltTable and one from the slot.
    EXPECT_EQ(table->rebuilds, 2);
    EXPECT_EQ(table->Rows()->size(), 2u);
    EXPECT_NE(table->RowAt(0), row);
    // Flushes deferred deletions posted while the rows were replaced, before the table itself
    // goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(TableRow, RowRebuiltAwayByItsClickLeavesTheNewSelectionAlone)
{
    std::unique_ptr<FastTable> table(BuiltTable(2));
    TableRowBase* old = table->RowAt(0);
    // The slot rebuilds at once and selects a row of the new set.
    QObject::connect(old, &TableRowBase::clicked, table.get(), [&]() {
        // The rebuild here is synchronous, so RowAt(1) is already a row of the new set when it is
        // pressed.
        table->RunRebuildNow();
        Press(table->RowAt(1));
        Release(table->RowAt(1));
    });
    Press(old);
    Release(old);
    EXPECT_NE(table->RowAt(0), old);
    EXPECT_TRUE(table->RowAt(1)->IsSelected());
    // The old row can still be read here because its deferred deletion only runs at the flush
    // below.
    EXPECT_FALSE(old->IsSelected());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(TableFramework, EveryReloadSignalRebuildsOnce)
{
    FastTable column(nullptr, 2);
    FlowFastTable flow(nullptr, 3);
    StripTable strip(nullptr, 0);
    emit column.signal_reload();
    emit column.signal_reload();
    emit flow.signal_reload();
    emit flow.signal_reload();
    emit strip.signal_reload();
    emit strip.signal_reload();
    // No rebuild yet, because every reload is queued.
    EXPECT_EQ(column.rebuilds + flow.rebuilds + strip.rebuilds, 0) << "queued, not direct";
    QCoreApplication::processEvents();
    // Two signals give two rebuilds; they are not merged into one.
    EXPECT_EQ(column.rebuilds, 2);
    EXPECT_EQ(flow.rebuilds, 2);
    EXPECT_EQ(strip.rebuilds, 2);
    // The strip kind has no scroll area.
    EXPECT_EQ(strip.ScrollArea(), nullptr);
    // The rows and the tail are in the layout; a clear takes them all out again.
    EXPECT_EQ(strip.ContentLayout()->count(), 3);
    strip.ClearRows();
    EXPECT_EQ(strip.ContentLayout()->count(), 0);
    EXPECT_TRUE(strip.Rows()->empty());
}

TEST(TableFramework, LoadRunsOnAWorkerAndReloadsOnTheGuiThread)
{
    FastTable table(nullptr, 1);
    std::thread::id loadThread;
    table.onLoad = [&](int arg) {
        loadThread = std::this_thread::get_id();
        EXPECT_EQ(arg, 7);
        // Emitted from the worker thread; the rebuild runs on the GUI thread when qWaitFor
        // processes events.
        emit table.signal_reload();
    };
    table.StartLoad(7);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return table.rebuilds == 1; }, 5000));
    EXPECT_NE(loadThread, std::this_thread::get_id());
}

TEST(TableFramework, FlowFastReloadRefusesToLoadDuringARebuild)
{
    FlowFastTable table(nullptr, 1);
    // The load started inside the rebuild is refused, so only StartLoad(2) runs and loads ends at
    // 1.
    table.onRebuild = [&]() { table.StartLoad(1); };
    emit table.signal_reload();
    QCoreApplication::processEvents();
    table.onRebuild = nullptr;
    table.StartLoad(2);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return table.loads.load() >= 1; }, 5000));
    // The extra wait gives a late second load time to show up in the count.
    QTest::qWait(50);
    EXPECT_EQ(table.loads.load(), 1);
}

TEST(TableFramework, DestroyingATableWaitsForItsLoadAndCancelsTheRest)
{
    std::atomic<bool> loadRunning { false };
    std::atomic<int> finished { 0 };
    auto* table = new FastTable(nullptr, 1);
    table->onLoad = [&](int) {
        loadRunning = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        emit table->signal_reload();
        ++finished;
    };
    table->StartLoad(1);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return loadRunning.load(); }, 5000));
    // Queued behind the first load, which is still sleeping.
    table->StartLoad(2);
    // The delete blocks until the running load returns, so finished is already 1 on the next line.
    delete table;
    EXPECT_EQ(finished.load(), 1);
    // The second load finds the table gone and the queued reload has no receiver.
    QTest::qWait(100);
    QCoreApplication::processEvents();
    // Still 1 after the wait: the second load never ran.
    EXPECT_EQ(finished.load(), 1);
}

// Deletes a table of each kind while one load runs and a second waits at the gate, many times
// over. The running load uses the table's own members, so it must end before any part of the
// table is gone, and the waiting one must not run at all.
template <typename Table, typename... Args>
void DeleteRightAfterStartingLoads(Args... args)
{
    for (int round = 0; round < 50; ++round) {
        auto* table = new Table(args...);
        std::atomic<bool> running { false };
        // The lambda writes table->rowCount, so it touches the table's members while it runs.
        table->onLoad = [table, &running](int arg) {
            if (arg == 1) {
                running = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            table->rowCount += arg;
        };
        table->StartLoad(1);
        // Spins until the first load is inside its body, so the second StartLoad waits at the
        // gate.
        while (!running) {
            std::this_thread::yield();
        }
        table->StartLoad(2);
        // Gives the second load 300 microseconds to reach the gate before the delete.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        delete table;
    }
    QCoreApplication::processEvents();
}

TEST(TableFramework, EveryKindDeletedRightAfterItsLoadsStart)
{
    DeleteRightAfterStartingLoads<FastTable>(nullptr, 1);
    DeleteRightAfterStartingLoads<FlowFastTable>(nullptr, 1);
    DeleteRightAfterStartingLoads<FlowTimerTable>(nullptr, 1);
    DeleteRightAfterStartingLoads<StripTable>(nullptr, 0);
}

TEST(TableFramework, TimerTableRebuildsOnceOnItsFirstTick)
{
    TimerTable timed(true);
    TimerTable untimed(false);
    // The reload is already requested when the timer runs; the first tick rebuilds and clears the
    // request.
    EXPECT_TRUE(timed.IsReloadRequested());
    ASSERT_TRUE(QTest::qWaitFor([&]() { return timed.rebuilds == 1; }, 3000));
    EXPECT_FALSE(timed.IsReloadRequested());
    // Waiting over a second more shows that later ticks without a new request do not rebuild.
    QTest::qWait(1100);
    EXPECT_EQ(timed.rebuilds, 1);
    EXPECT_EQ(untimed.rebuilds, 0);
}

TEST(TableFramework, FlowTableSaysWhenScrolledToTheEnd)
{
    FlowTimerTable table(nullptr, 1);
    int collisions = 0;
    QObject::connect(&table, &Father_Table_Flow::signal_collide_bottom, [&]() { ++collisions; });
    table.resize(100, 60);
    table.rowCount = 3;
    table.RunRebuildNow();
    table.show();
    QTest::qWait(50);
    QScrollBar* bar = table.ScrollArea()->verticalScrollBar();
    // Three rows leave the scroll bar with no range, so no collision can be reported yet.
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_EQ(collisions, 0);

    // 40 rows of 20 pixels give 800 pixels of content, far taller than the 60-pixel table.
    table.rowCount = 40;
    table.RunRebuildNow();
    ASSERT_TRUE(QTest::qWaitFor([&]() { return bar->maximum() > 0; }, 3000));
    bar->setValue(bar->maximum() / 2);
    EXPECT_EQ(collisions, 0);
    // signal_collide_bottom fires once on reaching the maximum; stopping halfway fires nothing.
    bar->setValue(bar->maximum());
    EXPECT_EQ(collisions, 1);
    // A rebuild scrolls back to the top.
    table.RunRebuildNow();
    EXPECT_EQ(bar->value(), 0);
}

} // namespace
