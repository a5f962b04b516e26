#pragma once

#include <QWidget>

class QGridLayout;

// A white pop-up of a fixed size with a thin grey rounded border; AddWidget puts content
// inside the border. GUI thread only.
class Ui_BorderWidgetFrame : public QWidget
{
    Q_OBJECT
public:
    Ui_BorderWidgetFrame(int width, int height, QWidget* parent);

    void AddWidget(QWidget* widget);

private:
    void InitUi();

    QGridLayout* m_outerLayout = nullptr;
    QGridLayout* m_innerLayout = nullptr;
    QWidget* m_border = nullptr;
    int m_width;
    int m_height;
    QWidget* m_parent;
};
