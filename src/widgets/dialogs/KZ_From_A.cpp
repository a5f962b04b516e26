/*
 * Builds a frameless, application-modal pop-up window on a background picture, with a fixed size
 * and a rounded mask. BuildPopupFrame places a logo title bar and a content widget in the window's
 * layout. SetTitle forwards to the title bar, and m_close emits signalclose() before closing.
 */
#include "KZ_From_A.h"

#include <QBitmap>
#include <QLabel>

#include "KZ_From_p.h"
#include "QDialogtopbar_A.h"
#include "WidgetHelpers.h"

KZ_From_A::KZ_From_A(int width, int height, QWidget* owner)
    : QWidget(owner)
{
    SetWidgetBackgroundImage(this, QStringLiteral(":/images/sys_from_bg.png"), 0, false);
    setAttribute(Qt::WA_ShowModal);

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("contentWidget"));
    // m_titleBar is still null here, so this call sets only the size and mask. The title bar gets
    // width x 30 from BuildPopupFrame, and only a later SetSize call makes it width x 35.
    SetSize(width, height);
    setAutoFillBackground(true);
    setWindowTitle(QStringLiteral("Tavrin"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

    m_titleBar = new QDialogtopbar_A(this);
    // A lambda that captures nothing converts to the plain function pointer that BuildPopupFrame
    // takes.
    BuildPopupFrame(this, m_titleBar, m_content, width, [](QLabel* piece, const QString& picture) {
        SetWidgetBackgroundImage(piece, picture, 0, false);
    });
}

void KZ_From_A::SetSize(int width, int height)
{
    setFixedSize(width, height);
    setMask(RoundedWindowMask(width, height));
    if (m_titleBar) {
        m_titleBar->setFixedSize(width, 35);
    }
}

void KZ_From_A::SetTitle(const QString& title)
{
    m_titleBar->SetTitle(title);
}

void KZ_From_A::m_close()
{
    emit signalclose();
    close();
}
