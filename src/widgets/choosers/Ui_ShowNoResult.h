#pragma once

#include <QLabel>

// The "no result" picture, at its own size (at most 242 x 202).
class Ui_ShowNoResult : public QLabel
{
    Q_OBJECT

public:
    explicit Ui_ShowNoResult(QWidget* parent);
    // The two values are only kept.
    Ui_ShowNoResult(int first, int second, QWidget* parent);
    Q_DISABLE_COPY_MOVE(Ui_ShowNoResult)

    bool ReloadPicture();

private:
    int m_first = 0;
    int m_second = 0;
};
