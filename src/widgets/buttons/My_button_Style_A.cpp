/*
 * Turns the sprite button into a toggle driven by its owner: the mouse handlers use only the
 * Plain* helpers, so hover and press change no frame. A click reaches slot_clicked only through
 * the connection made in the frames-only constructor. m_toggledFrame starts at -1, so clicks do
 * nothing until the owner sets frame 2 or more with ShowFrameIfChanged.
 */
#include "My_button_Style_A.h"

My_button_Style_A::My_button_Style_A(int frames, QWidget* parent)
    : My_button(frames, parent)
{
    connect(this, &My_button::clicked, this, &My_button_Style_A::slot_clicked);
}

My_button_Style_A::My_button_Style_A(const QString& text, int frames, QWidget* parent)
    : My_button(frames, parent)
    , m_text(text)
{
}

void My_button_Style_A::ShowFrameIfChanged(int frame)
{
    if (frame == m_toggledFrame) {
        return;
    }
    ShowFrame(frame);
    m_toggledFrame = frame;
}

int My_button_Style_A::ToggledFrame() const
{
    return m_toggledFrame;
}

void My_button_Style_A::slot_clicked()
{
    if (m_toggledFrame < 2) {
        return;
    }
    m_toggledFrame = m_toggledFrame == 3 ? 2 : 3;
    ShowFrame(m_toggledFrame);
}

void My_button_Style_A::enterEvent(QEvent* /*event*/)
{
    PlainEnter();
}

void My_button_Style_A::leaveEvent(QEvent* /*event*/)
{
    PlainLeave();
}

void My_button_Style_A::mousePressEvent(QMouseEvent* /*event*/)
{
    PlainPress();
}

void My_button_Style_A::mouseReleaseEvent(QMouseEvent* event)
{
    PlainRelease(event);
}
