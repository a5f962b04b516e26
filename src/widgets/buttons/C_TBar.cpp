/*
 * Implements a tab button whose look is a background picture chosen by state and index, with a
 * centred caption over it. ShowPicture is the only place the background changes, and it records
 * the path for ShownPicture. The mouse handlers emit only while clickable, and a click needs a
 * press on the tab followed by a release with no leave in between.
 */
#include "C_TBar.h"

#include <QGridLayout>
#include <QLabel>

#include "WidgetHelpers.h"

C_TBar::C_TBar(int value)
    : QWidget(nullptr)
    , m_value(value)
{
    setObjectName(QStringLiteral("tabBarButton"));
    m_layout = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_layout);
    m_caption = new QLabel(QStringLiteral("标签页面"));
    m_caption->setObjectName(QStringLiteral("tabBarCaption"));
    m_layout->addWidget(m_caption, 0, 0, Qt::AlignCenter);
    // Starts with state 0's picture; m_pictureB already holds its in-class initial value here.
    ShowPicture(m_pictureB);
    setCursor(Qt::PointingHandCursor);
}

void C_TBar::ShowPicture(const QString& path)
{
    m_shownPicture = path;
    SetWidgetBackgroundImage(this, path);
}

QString C_TBar::ShownPicture() const
{
    return m_shownPicture;
}

void C_TBar::SetText(const QString& text)
{
    m_caption->setText(text);
}

void C_TBar::SetClickable(bool clickable)
{
    m_clickable = clickable;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void C_TBar::SetState(int state)
{
    m_state = state;
    // Only states 0 and 2 change the picture; any other value is stored but keeps the current
    // background, e.g. SetState(1) after state 2 keeps picture C or A.
    if (state == 0) {
        ShowPicture(m_pictureB);
    } else if (state == 2) {
        // The index is read at this moment, so a SetIndex after SetState changes nothing until the
        // next SetState.
        ShowPicture(m_index == 0 ? m_pictureC : m_pictureA);
    }
}

int C_TBar::GetState() const
{
    return m_state;
}

void C_TBar::SetIndex(int index)
{
    m_index = index;
}

int C_TBar::GetIndex() const
{
    return m_index;
}

void C_TBar::SetPictureA(const QString& path)
{
    m_pictureA = path;
}

void C_TBar::SetPictureB(const QString& path)
{
    m_pictureB = path;
}

void C_TBar::enterEvent(QEvent*)
{
    if (m_clickable) {
        emit mouseIn();
    }
}

void C_TBar::leaveEvent(QEvent*)
{
    if (m_clickable) {
        // Leaving clears the press, so a release after dragging out emits no click.
        m_pressed = false;
        emit mouseOut();
    }
}

void C_TBar::mousePressEvent(QMouseEvent*)
{
    if (m_clickable) {
        m_pressed = true;
        emit dowm_clicked();
    }
}

void C_TBar::mouseReleaseEvent(QMouseEvent*)
{
    // A release without an earlier press on this tab, or while not clickable, emits nothing.
    if (m_clickable && m_pressed) {
        m_pressed = false;
        emit clicked();
        emit Dclicked(m_index);
    }
}
