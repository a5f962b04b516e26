#pragma once

#include <QString>

#include "My_button.h"

// A sprite button whose frame is chosen by its owner rather than by the mouse: it keeps a
// toggled frame that a click switches between 2 and 3 once it is 2 or more. The mouse only
// produces signals (no Iclicked, no frame change, no clickable check).
class My_button_Style_A : public My_button
{
    Q_OBJECT

public:
    // Also connects its own clicked() to slot_clicked().
    explicit My_button_Style_A(int frames, QWidget* parent = nullptr);
    // Keeps the text (not shown); the click does not toggle the frame.
    My_button_Style_A(const QString& text, int frames, QWidget* parent = nullptr);

    // Shows frame only when it differs from the toggled frame, and stores it.
    void ShowFrameIfChanged(int frame);
    int ToggledFrame() const;

public slots:
    // Toggled frame 3 becomes 2 and any other frame of 2 or more becomes 3; below 2 nothing.
    void slot_clicked();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int m_toggledFrame = -1;
    QString m_text;
};
