#pragma once

#include <QWidget>

class QGridLayout;
class QLabel;

// A 220 x 120 frameless panel showing one picture, which can be hidden. GUI thread only.
class C_RightMsg final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(C_RightMsg)

public:
    // The second value is not used.
    C_RightMsg(QWidget* parent, int);

    void ShowPicture(bool show);

private:
    QLabel* m_pictureLabel = nullptr;
    QGridLayout* m_layout = nullptr;
};
