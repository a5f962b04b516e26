#pragma once

#include <QWidget>

class MyButtonAlphaBack;
class QGridLayout;

// A two-segment switch ("软装" | "硬装"): the held (blue) segment is the current one and
// ignores clicks; a click on the other one makes it current and reports its number (1 or 2).
class Ui_GroupButton : public QWidget
{
    Q_OBJECT

public:
    // The second value is not used.
    Ui_GroupButton(QWidget* parent, void* unused = nullptr);
    Q_DISABLE_COPY_MOVE(Ui_GroupButton)

    void SetTexts(const QString& first, const QString& second);
    // The look only: 1 holds the first segment, any other index the second.
    void ShowSelected(int index);
    int Current() const;
    MyButtonAlphaBack* FirstSegment() const;
    MyButtonAlphaBack* SecondSegment() const;

signals:
    void signal_btn_clicked(int index);

public slots:
    void slot_first_btn_clicked();
    void slot_second_btn_clicked();

private:
    void InitUi();

    QGridLayout* m_grid = nullptr;
    MyButtonAlphaBack* m_first = nullptr;
    MyButtonAlphaBack* m_second = nullptr;
    QWidget* m_parent;
    int m_current = 1;
};
