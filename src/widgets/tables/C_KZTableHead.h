#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

class QHBoxLayout;

// A table header row: one resizable C_Box_Change per title, side by side, then a filler
// that takes the rest of the row. The header owns its cells (Qt children through its row).
// GUI thread only.
class C_KZTableHead : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(C_KZTableHead)

public:
    // The first value is kept only; the variant centres the titles and picks the pictures.
    C_KZTableHead(int value, bool variant);
    ~C_KZTableHead() override;

    // Replaces the columns with one cell per title (ids 0, 1, ...), each 120 wide (so each
    // emits signalchangewidth(i, 120) once), followed by the filler.
    virtual void SetColumns(const QStringList& titles);
    // Sets the width (at least C_Box_Change::MINIMUM_WIDTH) of the cell at index, for
    // 0 <= index < column count; anything else is ignored.
    void SetColumnWidth(int index, int width);
    // Appends the widget to the columns, stretch 1; the header takes ownership.
    void AddWidget(QWidget* widget);

    int ColumnCount() const;
    QWidget* Column(int index) const;
    QStringList Titles() const;

protected:
    // Removes and deletes the current columns and the filler.
    void ClearColumns();
    // Adds one cell per title; with enabled false the cells ignore the mouse.
    void BuildColumns(const QStringList& titles, bool enabled);

private:
    int m_value;
    QHBoxLayout* m_row = nullptr;
    QList<QWidget*> m_columns;
    QWidget* m_filler = nullptr;
    bool m_variant;
    QStringList m_titles;
};
