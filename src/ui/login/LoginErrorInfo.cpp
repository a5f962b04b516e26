/*
 * Implements the red error line: the constructor fixes the indent, plain text and colour and
 * places the icon at the top-left corner; ShowError sets the text as given, and ShowFittedError
 * first elides it to the room left of the indent.
 */
#include "LoginErrorInfo.h"

#include <QFontMetrics>

#include "WidgetHelpers.h"

LoginErrorInfo::LoginErrorInfo(QWidget* parent)
    : QLabel(parent)
    , m_icon(new QWidget(this))
{
    setIndent(20);
    // An error may be the service's text: shown as it stands, never as markup.
    setTextFormat(Qt::PlainText);
    setStyleSheet(QStringLiteral("color:rgb(188,33,33);font:12px;"));
    SetWidgetBackgroundImage(m_icon, QStringLiteral(":images/Rizovi/login/v1/ic_error.png"), 0, true);
    m_icon->move(0, 0);
}

LoginErrorInfo::~LoginErrorInfo() = default;

void LoginErrorInfo::ShowError(const QString& text)
{
    setToolTip(QString());
    setText(text);
    setHidden(text.isEmpty());
}

void LoginErrorInfo::ShowFittedError(const QString& text)
{
    ensurePolished();
    // For a 220-wide line with no margin this is 220 − 20 indent = 200 pixels of room.
    const int room = contentsRect().width() - indent() - 2 * margin();
    const QString shown = fontMetrics().elidedText(text, Qt::ElideRight, room);
    setTextFormat(Qt::PlainText);
    setText(shown);
    setToolTip(shown != text ? PlainToolTip(text) : QString());
    setHidden(text.isEmpty());
}
