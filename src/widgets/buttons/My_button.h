#pragma once

#include <QLabel>
#include <QPixmap>
#include <QString>

class QEvent;
class QMouseEvent;

// A label drawn from a sprite: N frames of equal width side by side (1 normal, 2 hover,
// 3 pressed), with an optional number badge on the shown frame. It owns the sprite and its
// click state. A frame count of -1 selects the text mode: the label shows its text, and hover
// draws a panel frame instead of switching sprite frames.
//
// A click is a press followed by a release on this button with no leave in between; it emits
// Iclicked(key), Dclicked(id) and clicked(), in this order. An exception thrown by a
// connected slot is caught and logged (ClickEmissionGuard). GUI thread only.
class My_button : public QLabel
{
    Q_OBJECT

public:
    static constexpr int TEXT_MODE = -1;

    explicit My_button(int frames, QWidget* parent = nullptr);

    // Keeps the sprite, resets the current frame to 0 and shows frame 1; the button is fixed
    // to one frame's size (sprite width / N by the sprite height). With no frames (text mode,
    // or N = 0) the sprite is only kept.
    void SetSpritePixmap(const QPixmap& sprite);
    // Loads the picture file (format from its content) and calls SetSpritePixmap; a picture
    // that does not load gives an empty sprite and a 0 x 0 button.
    void SetImage(const QString& path);

    // Remembers frame as the current frame and shows it; a frame outside 1 to N shows frame 1.
    void ShowFrame(int frame);
    // The last number given to ShowFrame (0 after SetSpritePixmap).
    int GetState() const;
    // ShowFrame with the current frame.
    void Redraw();

    // Badge drawn on the frame while count > 0: a white text ("99" at most) with textBadge,
    // else the count in a small circle at the bottom-right corner. Redraws.
    void SetHintCount(int count, bool textBadge);
    // What the badge shows for the count: capped at "99" for the text badge, the full number
    // on the circle; empty for a count of 0 or less.
    static QString BadgeText(int count, bool textBadge);

    // Clickable buttons react to the mouse and show the pointing hand.
    void SetClickable(bool clickable);
    bool IsClickable() const;
    // Also run the label's own press and release handling, which leaves the event to the
    // parent.
    void SetPassMouseEvents(bool pass);
    void SetWidgetToolTip(const QString& text);
    void ClearHintFlag();
    bool HasHintFlag() const;
    void SetFrameCount(int frames);
    int FrameCount() const;
    void SetId(long id);
    // Moves the button to (x, y) keeping its size.
    void MoveTo(int x, int y);
    // Frame 1 when N > 1; in text mode no panel frame and height 20; the pressed state ends.
    void ResetLook();

signals:
    void clicked();
    void Dclicked(long id);
    void Iclicked(int _key);
    void mouseIn();
    void mouseOut();
    void dowm_clicked();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    // The plain handling of the style variants: signals only, no frames, no clickable check
    // and no Iclicked; a leave does not cancel the click.
    void PlainEnter();
    void PlainLeave();
    void PlainPress();
    void PlainRelease(QMouseEvent* event);

    // Emits the click signals through the exception guard (Iclicked only with withKey).
    void EmitClick(bool withKey);

    bool m_hintFlag = false;
    int m_currentFrame = 0;
    int m_badgeCount = 0;
    int m_key = 0;
    bool m_passMouseEvents = false;
    int m_frameCount;
    QPixmap m_sprite;
    bool m_clickable = true;
    bool m_textBadge = false;
    long m_id = 0;
    bool m_pressed = false;

private:
    void DrawBadge(QPixmap* frame) const;
    bool IsTextMode() const;
};
