#pragma once

#include <QWidget>

class My_button_Style_B;
class QGridLayout;

// A tick box with a caption picture. Each click toggles the state between 1 (off) and 2 (on)
// and reports signal_btn_clicked(id, state).
class Ui_Tick_Chooser : public QWidget
{
    Q_OBJECT

public:
    Ui_Tick_Chooser(QWidget* parent, int id);
    Q_DISABLE_COPY_MOVE(Ui_Tick_Chooser)

    // The look only; the state stays.
    void ShowFrame(int frame);
    // State 1 and frame 1, without a signal.
    void Reset();
    int State() const;
    My_button_Style_B* TickButton() const;

signals:
    void signal_btn_clicked(int id, int state);

public slots:
    void slot_tick_btn_clicked();

private:
    QGridLayout* m_grid = nullptr;
    My_button_Style_B* m_tick = nullptr;
    QWidget* m_caption = nullptr;
    QWidget* m_parent;
    int m_state = 1;
    int m_id;
};

// A one-picture toggle, starting in state 2; each click toggles between 2 and 1 and reports
// signal_btn_clicked(id, state).
class Ui_GroupButton_Type_B : public QWidget
{
    Q_OBJECT

public:
    Ui_GroupButton_Type_B(QWidget* parent, int id);
    Q_DISABLE_COPY_MOVE(Ui_GroupButton_Type_B)

    void ShowFrame(int frame);
    int State() const;
    My_button_Style_B* ToggleButton() const;

signals:
    void signal_btn_clicked(int id, int state);

public slots:
    void slot_btn_group_clicked();

private:
    QGridLayout* m_grid = nullptr;
    My_button_Style_B* m_toggle = nullptr;
    QWidget* m_parent;
    int m_state = 2;
    int m_id;
};
