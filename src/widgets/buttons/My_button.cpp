/*
 * Implements a sprite-frame button. ShowFrame cuts a frame out of the stored sprite, paints the
 * badge on that copy when the count is positive, and sets the result as the label's pixmap. The
 * mouse handlers pick frame 2 on enter, 1 on leave, 3 on press and 2 on release when the sprite
 * has those frames; in text mode they toggle a panel frame and the height instead. m_pressed
 * records a press so that only a press and release with no leave in between counts as a click.
 * EmitClick sends the click signals through GuardClickEmissions, and the Plain* helpers give
 * subclasses the signals without frame changes.
 */
#include "My_button.h"

#include <QEvent>
#include <QFont>
#include <QMouseEvent>
#include <QPainter>

#include "ClickEmissionGuard.h"

namespace {

const QString CIRCLE_PICTURE = QStringLiteral(":/images/circle_bg.png");
// The circle is drawn at 21 x 21 and then scaled to 18 x 18, so the text is rendered on the larger
// picture and shrinks with it.
const int CIRCLE_SIZE = 21;
const int CIRCLE_SHOWN = 18;
const int TEXT_HEIGHT = 20;
const int TEXT_HOVER_HEIGHT = 22;
const int MAX_TEXT_BADGE = 99;

QFont BadgeFont(int pixelSize, bool bold)
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

} // namespace

My_button::My_button(int frames, QWidget* parent)
    : QLabel(parent)
    , m_frameCount(frames)
{
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
}

bool My_button::IsTextMode() const
{
    return m_frameCount == TEXT_MODE;
}

void My_button::SetSpritePixmap(const QPixmap& sprite)
{
    m_sprite = sprite;
    m_currentFrame = 0;
    // This check keeps the division below from running with a count of 0; text mode (-1) also
    // stops here, so only the sprite is kept.
    if (m_frameCount < 1) {
        return;
    }
    // For example, a 300 x 40 sprite with 3 frames fixes the button at 100 x 40.
    setFixedSize(m_sprite.width() / m_frameCount, m_sprite.height());
    ShowFrame(0);
}

void My_button::SetImage(const QString& path)
{
    SetSpritePixmap(QPixmap(path));
}

void My_button::ShowFrame(int frame)
{
    m_currentFrame = frame;
    if (m_frameCount < 1) {
        return;
    }
    // With 3 frames, ShowFrame(0) after SetSpritePixmap and ShowFrame(5) both show frame 1, while
    // m_currentFrame keeps 0 or 5.
    const int shown = (frame < 1 || frame > m_frameCount) ? 1 : frame;
    // Frames are cut by the sprite's own geometry, so a button that a layout has resized
    // still shows whole frames.
    const int frameWidth = m_sprite.width() / m_frameCount;
    // Frame k starts at x = frameWidth * (k - 1); for a 300-wide sprite of 3 frames, frame 2 is
    // the slice from x 100 to 199.
    QPixmap picture = m_sprite.copy(frameWidth * (shown - 1), 0, frameWidth, m_sprite.height());
    // The badge is painted on the copy, so the sprite itself is never painted on and each redraw
    // starts from the bare frame.
    if (m_badgeCount > 0 && !picture.isNull()) {
        DrawBadge(&picture);
    }
    setPixmap(picture);
}

QString My_button::BadgeText(int count, bool textBadge)
{
    if (count <= 0) {
        return QString();
    }
    // For example, 150 gives "99" for the text badge but "150" on the circle.
    if (textBadge && count > MAX_TEXT_BADGE) {
        return QString::number(MAX_TEXT_BADGE);
    }
    return QString::number(count);
}

void My_button::DrawBadge(QPixmap* frame) const
{
    const QString text = BadgeText(m_badgeCount, m_textBadge);
    if (m_textBadge) {
        QPainter painter(frame);
        painter.setPen(Qt::white);
        // A single digit gets a larger bold font placed further right than two or more digits. The
        // positions are fixed pixel points, not derived from the frame's size.
        if (m_badgeCount <= 9) {
            painter.setFont(BadgeFont(12, true));
            painter.drawText(QPoint(15, 11), text);
        } else {
            painter.setFont(BadgeFont(10, false));
            painter.drawText(QPoint(12, 11), text);
        }
        return;
    }

    QPixmap circle(CIRCLE_PICTURE);
    // If the resource does not load, a transparent 21 x 21 picture is used instead, so only the
    // number is drawn.
    if (circle.isNull()) {
        circle = QPixmap(CIRCLE_SIZE, CIRCLE_SIZE);
        circle.fill(Qt::transparent);
    } else if (circle.size() != QSize(CIRCLE_SIZE, CIRCLE_SIZE)) {
        circle = circle.scaled(CIRCLE_SIZE, CIRCLE_SIZE, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    {
        QPainter circlePainter(&circle);
        circlePainter.setPen(Qt::white);
        if (m_badgeCount <= 9) {
            circlePainter.setFont(BadgeFont(15, true));
            circlePainter.drawText(QPoint(6, 15), text);
        } else {
            circlePainter.setFont(BadgeFont(13, true));
            circlePainter.drawText(QPoint(2, 15), text);
        }
    }
    const QPixmap shown = circle.scaled(CIRCLE_SHOWN, CIRCLE_SHOWN, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(frame);
    // The 18 x 18 circle goes in the frame's bottom-right corner; for example, a 100 x 40 frame
    // gets it at (82, 22).
    painter.drawPixmap(frame->width() - CIRCLE_SHOWN, frame->height() - CIRCLE_SHOWN, shown);
}

int My_button::GetState() const
{
    return m_currentFrame;
}

void My_button::Redraw()
{
    ShowFrame(m_currentFrame);
}

void My_button::SetHintCount(int count, bool textBadge)
{
    m_badgeCount = count;
    m_textBadge = textBadge;
    // Redraws so the new count shows at once on the current frame.
    Redraw();
}

void My_button::SetClickable(bool clickable)
{
    m_clickable = clickable;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool My_button::IsClickable() const
{
    return m_clickable;
}

void My_button::SetPassMouseEvents(bool pass)
{
    m_passMouseEvents = pass;
}

void My_button::SetWidgetToolTip(const QString& text)
{
    // m_hintFlag only records that a tooltip was set; ClearHintFlag resets the flag without
    // removing the tooltip.
    m_hintFlag = true;
    setToolTip(text);
}

void My_button::ClearHintFlag()
{
    m_hintFlag = false;
}

bool My_button::HasHintFlag() const
{
    return m_hintFlag;
}

void My_button::SetFrameCount(int frames)
{
    // Only the count is stored; the fixed size and the shown frame keep the old split until the
    // next SetSpritePixmap or ShowFrame.
    m_frameCount = frames;
}

int My_button::FrameCount() const
{
    return m_frameCount;
}

void My_button::SetId(long id)
{
    m_id = id;
}

void My_button::MoveTo(int x, int y)
{
    setGeometry(x, y, width(), height());
}

void My_button::ResetLook()
{
    // Gives the same look as leaveEvent, but it also runs for unclickable buttons and emits
    // nothing.
    if (m_frameCount > 1) {
        ShowFrame(1);
    } else if (IsTextMode()) {
        setFrameShape(QFrame::NoFrame);
        setFixedHeight(TEXT_HEIGHT);
    }
    m_pressed = false;
}

void My_button::enterEvent(QEvent* /*event*/)
{
    // An unclickable button ignores enter, leave, press and release alike: no hover look, no
    // signals and no click.
    if (!m_clickable) {
        return;
    }
    if (m_frameCount > 1) {
        ShowFrame(2);
    } else if (IsTextMode()) {
        setFrameShape(QFrame::StyledPanel);
        setFixedHeight(TEXT_HOVER_HEIGHT);
    }
    emit mouseIn();
}

void My_button::leaveEvent(QEvent* /*event*/)
{
    if (!m_clickable) {
        return;
    }
    if (m_frameCount > 1) {
        ShowFrame(1);
    } else if (IsTextMode()) {
        setFrameShape(QFrame::NoFrame);
        setFixedHeight(TEXT_HEIGHT);
    }
    // Clearing m_pressed here means a press, leave, re-enter and release sequence does not count
    // as a click.
    m_pressed = false;
    emit mouseOut();
}

void My_button::mousePressEvent(QMouseEvent* event)
{
    if (m_passMouseEvents) {
        QLabel::mousePressEvent(event);
    }
    if (!m_clickable) {
        return;
    }
    // The pressed frame shows only when the sprite has a third frame, but dowm_clicked is emitted
    // for any clickable press.
    if (m_frameCount > 2) {
        ShowFrame(3);
    }
    m_pressed = true;
    emit dowm_clicked();
}

void My_button::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_passMouseEvents) {
        QLabel::mouseReleaseEvent(event);
    }
    if (!m_clickable) {
        return;
    }
    if (m_frameCount > 1) {
        ShowFrame(2);
    }
    if (m_pressed) {
        m_pressed = false;
        // true adds Iclicked(m_key) before the other two signals.
        EmitClick(true);
    }
}

void My_button::PlainEnter()
{
    emit mouseIn();
}

void My_button::PlainLeave()
{
    emit mouseOut();
}

void My_button::PlainPress()
{
    m_pressed = true;
    emit dowm_clicked();
}

void My_button::PlainRelease(QMouseEvent* event)
{
    // Unlike mouseReleaseEvent, this always runs QLabel's handler, whatever SetPassMouseEvents
    // says.
    QLabel::mouseReleaseEvent(event);
    if (m_pressed) {
        m_pressed = false;
        // false leaves out Iclicked, so the plain variants emit only Dclicked(id) and clicked().
        EmitClick(false);
    }
}

void My_button::EmitClick(bool withKey)
{
    // The guard's label names the most derived class, also when the call comes through
    // PlainRelease.
    GuardClickEmissions(
        QString::fromLatin1(metaObject()->className()) + QStringLiteral("::mouseReleaseEvent"), [this, withKey]() {
            if (withKey) {
                emit Iclicked(m_key);
            }
            emit Dclicked(m_id);
            emit clicked();
        });
}
