#pragma once

#include <QString>
#include <QWidget>

class My_button_Style_B;
class QGridLayout;
class QLabel;

// A two-state tick (a 2-frame picture) with a text. A click on the tick switches the state
// between 1 (initial) and 2 and emits signal_btn_clicked(state == 2). GUI thread only.
class MyCheckBox final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MyCheckBox)

public:
    MyCheckBox(const QString& tickPicture, QWidget* parent = nullptr);

    void SetText(const QString& text);
    // Shows that frame without changing the state.
    void ShowTickFrame(int frame);
    bool IsInitialState() const;
    void ResetState();
    My_button_Style_B* TickButton() const;

signals:
    void signal_btn_clicked(bool checked);

public slots:
    void slot_tick_btn_clicked();

private:
    QGridLayout* m_layout = nullptr;
    My_button_Style_B* m_tick = nullptr;
    QLabel* m_textLabel = nullptr;
    QWidget* m_parent;
    int m_state = 1;
    QString m_tickPicture;
};
