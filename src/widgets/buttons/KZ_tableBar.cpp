/*
 * Implements a tab label whose look is fixed at construction, looks 0 to 3, with a hover colour
 * for look 0 only, and a click reported on a release inside its rectangle.
 */
#include "KZ_tableBar.h"

#include <QMouseEvent>
#include <QPixmap>

namespace {

const char LOOK0_STYLE[] = "background-color: rgb(219, 219, 219);margin:0;border:0;padding:0;";
const char LOOK0_HOVER_STYLE[] = "background-color: rgb(219, 225, 219);margin:0;border:0;padding:0;";

} // namespace

KZ_tableBar::KZ_tableBar(int look, int)
    : QLabel(nullptr)
    , m_look(look)
{
    setObjectName(QStringLiteral("tableBar"));
    // Looks 2 and 3 share one picture; any other value leaves the label unstyled, yet it still
    // clicks.
    switch (m_look) {
    case 0:
        setStyleSheet(QString::fromLatin1(LOOK0_STYLE));
        break;
    case 1:
        setPixmap(QPixmap(QStringLiteral(":/images/new_share_left_A_top.png")));
        break;
    case 2:
    case 3:
        setPixmap(QPixmap(QStringLiteral(":/images/new_share_left_B_top.png")));
        break;
    default:
        break;
    }
}

int KZ_tableBar::Look() const
{
    return m_look;
}

void KZ_tableBar::mousePressEvent(QMouseEvent*) { }

void KZ_tableBar::mouseReleaseEvent(QMouseEvent* event)
{
    // The position is in the label's own coordinates, so a release after dragging out emits
    // nothing; no press on the label is needed first.
    if (rect().contains(event->pos())) {
        emit clicked();
    }
}

void KZ_tableBar::enterEvent(QEvent*)
{
    if (m_look == 0) {
        setStyleSheet(QString::fromLatin1(LOOK0_HOVER_STYLE));
    }
}

void KZ_tableBar::leaveEvent(QEvent*)
{
    if (m_look == 0) {
        setStyleSheet(QString::fromLatin1(LOOK0_STYLE));
    }
}
