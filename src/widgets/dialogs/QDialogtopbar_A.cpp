/*
 * Builds the title bar of KZ_From_A as a grid row holding the icon, logo, hidden title and close
 * button. Mouse presses, moves and releases are passed with their global positions to the shared
 * drag helper m_drag, which moves the window. The close button's click is wired straight to the
 * window's m_close, so the bar never closes anything itself.
 */
#include "QDialogtopbar_A.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>

#include "KZ_From_A.h"
#include "KZ_From_p.h"
#include "My_button.h"

QDialogtopbar_A::QDialogtopbar_A(KZ_From_A* window)
    : QWidget(window)
    , m_window(window)
{
    setObjectName(QStringLiteral("titleBar"));
    // A transparent brush for the background role, with autofill on, lets the window behind show
    // through the bar.
    QPalette palette;
    palette.setBrush(backgroundRole(), Qt::transparent);
    setPalette(palette);
    setAutoFillBackground(true);
    // Created without a parent; the grid takes it over when it is added to cell (0, 0).
    m_iconLabel = new QLabel;

    // The close sprite has three frames (normal, hover, pressed).
    m_closeButton = new My_button(3, this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->SetSpritePixmap(QPixmap(QStringLiteral(":/images/dialog_button_min.png")));
    m_closeButton->SetWidgetToolTip(QStringLiteral("关闭"));
    m_logoButton = new My_button(1, this);
    m_logoButton->SetClickable(false);
    m_logoButton->SetSpritePixmap(QPixmap(QStringLiteral(":/images/logo_text.png")));

    // Row 0 is at least 25 pixels tall and row 1 takes any extra height. Column 2, the title,
    // takes the spare width between the fixed columns: 6 for the icon, 30 for the logo, a 20-pixel
    // gap and 54 for the close button.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setRowMinimumHeight(0, 25);
    grid->setRowStretch(1, 1);
    grid->setColumnMinimumWidth(0, 6);
    grid->setColumnMinimumWidth(1, 30);
    grid->setColumnStretch(2, 1);
    grid->setColumnMinimumWidth(3, 20);
    grid->setColumnMinimumWidth(4, 54);

    m_titleLabel = new QLabel;
    m_titleLabel->setFixedHeight(23);
    // Hidden, so SetTitle changes the text without showing it, and Title() still returns it.
    m_titleLabel->hide();
    grid->addWidget(m_iconLabel, 0, 0);
    grid->addWidget(m_titleLabel, 0, 2, Qt::AlignLeft);
    grid->addWidget(m_closeButton, 0, 4, Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(m_logoButton, 0, 1, Qt::AlignCenter);
    connect(m_closeButton, &My_button::clicked, window, &KZ_From_A::m_close);
}

void QDialogtopbar_A::SetTitle(const QString& title)
{
    m_titleLabel->setText(title);
}

QString QDialogtopbar_A::Title() const
{
    return m_titleLabel->text();
}

// The global position is passed rather than the bar-relative one, so the helper works in screen
// coordinates wherever on the bar the press lands.
void QDialogtopbar_A::mousePressEvent(QMouseEvent* event)
{
    m_drag.Press(m_window, event->globalPos());
}

void QDialogtopbar_A::mouseMoveEvent(QMouseEvent* event)
{
    m_drag.Move(m_window, event->globalPos());
}

// Release needs no position; the helper gets only the window.
void QDialogtopbar_A::mouseReleaseEvent(QMouseEvent* /*event*/)
{
    m_drag.Release(m_window);
}
