#pragma once

#include <QLabel>

// A text label that stays out of the mouse's way: presses, releases, enter and leave get
// the plain QWidget handling, so they continue to the parent (a button that holds the
// label as its caption) and the label's own text interaction never sees them.
class GN_QLabel : public QLabel
{
    Q_OBJECT

public:
    GN_QLabel();
    ~GN_QLabel() override;
    Q_DISABLE_COPY_MOVE(GN_QLabel)

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
};
