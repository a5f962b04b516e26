#pragma once

#include <QWidget>

class Clickable_QLabel;
class QGridLayout;

// A one-tab header: a 10-pixel line, the tab "我的相册" (122 x 38) and a line to the right
// edge, all on the bottom edge. GUI thread only.
class My_Label_Tabs final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(My_Label_Tabs)

public:
    explicit My_Label_Tabs(QWidget* parent = nullptr);

    void SetTabText(const QString& text);
    Clickable_QLabel* Tab() const;

private:
    QGridLayout* m_layout = nullptr;
    QGridLayout* m_innerLayout = nullptr;
    Clickable_QLabel* m_tab = nullptr;
    QWidget* m_leftLine = nullptr;
    QWidget* m_rightLine = nullptr;
    QWidget* m_parent;
};
