#pragma once

#include <QString>
#include <QWidget>

class MoveWidget_Base;
class My_button;
class QLabel;
class QMouseEvent;

// The green title bar of the settings and printer-choice windows: title, minimise and close
// buttons. Dragging it drags its owner window. It owns its buttons and labels; the owner
// connects the buttons to its own slots. GUI thread only.
class WindowUserSetting_Head : public QWidget
{
    Q_OBJECT

public:
    // A bar of width x height over owner (its parent), with the minimise button or without.
    WindowUserSetting_Head(int width, int height, const QString& title, MoveWidget_Base* owner, bool withMinimise);
    // The settings window's bar: 567 x 30, "系统设置", with the minimise button.
    explicit WindowUserSetting_Head(MoveWidget_Base* owner);
    ~WindowUserSetting_Head() override;
    Q_DISABLE_COPY_MOVE(WindowUserSetting_Head)

    void SetTitle(const QString& title);
    QString Title() const;
    My_button* MinimiseButton() const;
    My_button* CloseButton() const;

signals:
    void signal_btn_window_minimize_clicked();
    void signal_btn_window_close_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    MoveWidget_Base* m_owner;
    My_button* m_minimise = nullptr;
    My_button* m_close = nullptr;
    QLabel* m_title = nullptr;
};

// What the settings and printer-choice windows share: frameless window flags, the fixed size
// centred in the screen's work area (its origin included), the program icon, the title and
// the rounded mask.
void SetUpHeadedWindow(QWidget* window, int width, int height, const QString& title);
