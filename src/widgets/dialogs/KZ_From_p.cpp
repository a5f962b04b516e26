/*
 * Holds the pieces the pop-up windows share: a rounded mask bitmap, a layout that nests a title
 * row above a framed body row, and a drag helper that title bars feed with their press, move and
 * release events. TitleBarDrag keeps the offset taken at Press. Move has no effect until a Press
 * has set m_held, and Release clears it again.
 */
#include "KZ_From_p.h"

#include <QBitmap>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "ScreenArea.h"
#include "WidgetHelpers.h"

QBitmap RoundedWindowMask(int width, int height)
{
    QBitmap mask(width, height);
    // Once the bitmap is given to setMask, the color0 background is cut away and only the color1
    // rectangle painted below stays visible.
    mask.fill(Qt::color0);
    QPainter painter(&mask);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(QRect(0, 0, width, height), 4, 4);
    painter.end();
    return mask;
}

void BuildPopupFrame(QWidget* window,
    QWidget* titleBar,
    QWidget* content,
    int width,
    void (*paintPiece)(QLabel* piece, const QString& picture))
{
    auto* mainLayout = new QGridLayout(window);
    SetGridLayoutNoSpacing(mainLayout);
    mainLayout->setRowMinimumHeight(0, 23);
    mainLayout->setRowStretch(1, 1);
    auto* titleRow = new QHBoxLayout;
    auto* bodyRow = new QHBoxLayout;
    SetBoxLayoutNoSpacing(titleRow);
    SetBoxLayoutNoSpacing(bodyRow);
    mainLayout->addLayout(titleRow, 0, 0);
    mainLayout->addLayout(bodyRow, 1, 0);

    titleBar->setFixedSize(width, 30);
    titleRow->addWidget(titleBar);

    auto* frameLayout = new QGridLayout;
    SetGridLayoutNoSpacing(frameLayout);
    frameLayout->setRowStretch(0, 1);
    frameLayout->setRowMinimumHeight(1, 15);
    frameLayout->setColumnMinimumWidth(0, 6);
    frameLayout->setColumnStretch(1, 1);
    frameLayout->setColumnMinimumWidth(2, 6);

    // Each frame piece is a new parentless label painted by paintPiece. It gets the window as its
    // parent once the layout that holds it is installed.
    const auto piece = [paintPiece](const char* picture) {
        auto* label = new QLabel;
        paintPiece(label, QLatin1String(picture));
        return label;
    };
    QLabel* leftEdge = piece(":/images/login_middle_left.png");
    QLabel* rightEdge = piece(":/images/login_middle_right.png");
    QLabel* bottomLeft = piece(":/images/login_bottom_left.png");
    QLabel* bottomEdge = piece(":/images/login_bottom_center.png");
    QLabel* bottomRight = piece(":/images/login_bottom_right.png");
    for (QLabel* bottom : { bottomLeft, bottomEdge, bottomRight }) {
        bottom->setFixedHeight(15);
    }
    frameLayout->addWidget(leftEdge, 0, 0);
    frameLayout->addWidget(rightEdge, 0, 2);
    frameLayout->addWidget(bottomLeft, 1, 0);
    frameLayout->addWidget(bottomEdge, 1, 1);
    frameLayout->addWidget(bottomRight, 1, 2);
    bodyRow->addLayout(frameLayout);
    // Cell (0,1) carries both the row and the column stretch, so the content takes all the space
    // left between the 6-pixel sides and the 15-pixel bottom.
    frameLayout->addWidget(content, 0, 1);
    // A transparent Window colour with auto-fill lets the window's background picture show through
    // the content.
    QPalette transparent;
    transparent.setColor(QPalette::Window, Qt::transparent);
    content->setPalette(transparent);
    content->setAutoFillBackground(true);
}

void TitleBarDrag::Press(const QWidget* window, QPoint global)
{
    // Example: with the window at (100,50) and a press at (130,60), the offset is (30,10). A move
    // to (200,90) then places the window at (170,80).
    m_offset = global - window->pos();
    m_held = true;
}

void TitleBarDrag::Move(QWidget* window, QPoint global) const
{
    if (m_held) {
        window->move(global - m_offset);
    }
}

void TitleBarDrag::Release(QWidget* window)
{
    // Only the top edge is corrected, so a window may still be left past the left, right or bottom
    // of the work area.
    const int top = platform::screenArea().availableGeometry().top();
    if (window->y() < top) {
        window->move(window->x(), top);
    }
    m_held = false;
}
