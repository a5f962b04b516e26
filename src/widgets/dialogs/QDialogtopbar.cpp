/*
 * Builds the title bar of a KZ_From window in one of three layouts chosen by kind. Kind 1 lays out
 * an icon, a title and a close button; kind 2 lays out only the second and third extra buttons at
 * the right; any other kind lays nothing out. The close button is connected to the window's
 * m_close for every kind. The three mouse handlers share one TitleBarDrag, but moves follow only
 * when the window's Kind() is 1.
 */
#include "QDialogtopbar.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>

#include "KZ_From.h"
#include "KZ_From_p.h"
#include "My_button.h"

QDialogtopbar::QDialogtopbar(KZ_From* window, int kind)
    : QWidget(nullptr)
    , m_window(window)
{
    setObjectName(QStringLiteral("titleBar"));
    QPalette palette;
    // A transparent palette with auto-fill lets the window's background picture show through the
    // bar.
    palette.setBrush(backgroundRole(), Qt::transparent);
    setPalette(palette);
    setAutoFillBackground(true);

    // Only kind 1 lays the (empty) icon label out; the others keep it hidden, as a child.
    m_iconLabel = new QLabel(this);
    m_iconLabel->hide();
    const QPixmap sprite(QStringLiteral(":/images/dialog_button_min.png"));
    m_closeButton = new My_button(3, this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->SetSpritePixmap(sprite);
    m_closeButton->SetWidgetToolTip(QStringLiteral("关闭"));
    // The extra buttons open other views of the window (showA(), showB()), so they do not
    // wear the close cross.
    const QString extraSprites[3] = {
        QStringLiteral(":/images/dialog_button_a.png"),
        QStringLiteral(":/images/dialog_button_a.png"),
        QStringLiteral(":/images/dialog_button_b.png"),
    };
    // All three buttons are made hidden, so GetButton can return any of them whatever the kind.
    for (int i = 0; i < 3; ++i) {
        m_buttons[i] = new My_button(3, this);
        m_buttons[i]->setObjectName(QStringLiteral("extraButton%1").arg(i + 1));
        m_buttons[i]->SetSpritePixmap(QPixmap(extraSprites[i]));
        m_buttons[i]->hide();
    }

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // Columns: a 6-pixel column for the icon, a stretching title column and a 54-pixel column for
    // the close button.
    if (kind == 1) {
        grid->setRowMinimumHeight(0, 25);
        grid->setRowStretch(1, 1);
        grid->setColumnMinimumWidth(0, 6);
        grid->setColumnStretch(1, 1);
        grid->setColumnMinimumWidth(2, 54);
        grid->addWidget(m_iconLabel, 0, 0);
        m_iconLabel->show();
        // m_titleLabel exists only for kind 1, which is why SetTitle checks it for null.
        m_titleLabel = new QLabel;
        m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
        grid->addWidget(m_titleLabel, 0, 1, Qt::AlignLeft);
        grid->addWidget(m_closeButton, 0, 2, Qt::AlignLeft | Qt::AlignTop);
    } else {
        // The close button stays a hidden child and is still connected below.
        m_closeButton->hide();
        if (kind == 2) {
            // The two buttons the window connects to showA() and showB(), at the bar's right.
            grid->setColumnStretch(0, 1);
            grid->addWidget(m_buttons[1], 0, 1, Qt::AlignRight | Qt::AlignTop);
            grid->addWidget(m_buttons[2], 0, 2, Qt::AlignRight | Qt::AlignTop);
            m_buttons[1]->show();
            m_buttons[2]->show();
        }
    }
    connect(m_closeButton, &My_button::clicked, window, &KZ_From::m_close);
}

void QDialogtopbar::SetTitle(const QString& title)
{
    if (m_titleLabel) {
        m_titleLabel->setText(title);
    }
}

My_button* QDialogtopbar::GetButton(int index) const
{
    // The index is 1-based. GetButton(2) returns m_buttons[1], and 0 or 4 returns nullptr.
    return index >= 1 && index <= 3 ? m_buttons[index - 1] : nullptr;
}

void QDialogtopbar::mousePressEvent(QMouseEvent* event)
{
    // The press is recorded for every kind, even though mouseMoveEvent moves the window only for
    // kind 1.
    m_drag.Press(m_window, event->globalPos());
}

void QDialogtopbar::mouseMoveEvent(QMouseEvent* event)
{
    if (m_window->Kind() == 1) {
        m_drag.Move(m_window, event->globalPos());
    }
}

void QDialogtopbar::mouseReleaseEvent(QMouseEvent* /*event*/)
{
    // The release always runs the top-edge correction, whether or not the window moved.
    m_drag.Release(m_window);
}
