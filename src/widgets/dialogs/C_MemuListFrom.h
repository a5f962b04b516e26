#pragma once

#include <QWidget>

class C_Icon_Label;
class QVBoxLayout;

// A 100 x 80 frameless pop-up list of four entries (profile, contacts, settings, quit) that
// opens at the mouse pointer and hides when the pointer leaves it. The entries' clicks reach
// click_A() to click_D(), which do nothing yet. GUI thread only.
class C_MemuListFrom final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(C_MemuListFrom)

public:
    C_MemuListFrom(int value, QWidget* parent = nullptr);

    // Shows the list with its top-left corner 10 pixels left of and above the pointer; the
    // two values are not used.
    void ShowAtCursor(int, int);
    C_Icon_Label* Entry(int index) const;

public slots:
    void click_A();
    void click_B();
    void click_C();
    void click_D();
    void this_close();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QVBoxLayout* m_layout = nullptr;
    int m_value;
    QWidget* m_parent;
    C_Icon_Label* m_entries[4] = {};
    int m_width = 100;
    int m_height = 80;
};
