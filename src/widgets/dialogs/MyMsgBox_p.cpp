/*
 * Creates and arranges the parts both message boxes share: the white content widget with its close
 * button, title strip and body filler, the styled OK and Cancel buttons, the close button's place
 * and the caption update. The boxes then put these parts into their own layouts.
 */
#include "MyMsgBox_p.h"

#include <QSize>
#include <QString>
#include <QWidget>

#include "MyButtonAlphaBack.h"
#include "My_button.h"
#include "WidgetHelpers.h"

namespace {

// The leading "." in the selector matches MyButtonAlphaBack itself and not its subclasses.
const char* const OK_STYLE
    = ".MyButtonAlphaBack{background: rgb(20,172,213);border:0px solid rgb(150,149,146);border-radius: 4px;}";
const char* const CANCEL_STYLE
    = ".MyButtonAlphaBack{background: rgb(221,221,221);border:0px solid rgb(150,149,146);border-radius: 4px;}";

} // namespace

MsgBoxParts MakeMsgBoxParts(QWidget* dialog, int width, int height)
{
    MsgBoxParts parts;
    parts.content = new QWidget(dialog);
    parts.content->setObjectName(QStringLiteral("contentWidget"));
    parts.content->setFixedSize(width, height);
    SetWidgetColor(parts.content, 255, 255, 255, 0);

    parts.closeButton = new My_button(2, parts.content);
    parts.closeButton->setObjectName(QStringLiteral("closeButton"));
    parts.closeButton->SetImage(QStringLiteral(":images/Halm/common/btn_close_window_2.png"));

    parts.titleStrip = new QWidget(parts.content);
    parts.titleStrip->setFixedSize(width, 30);
    SetWidgetColor(parts.titleStrip, 20, 172, 213, 0);
    // The filler gets no size here; the box's layout gives it its cell.
    parts.bodyFiller = new QWidget(parts.content);
    return parts;
}

MyButtonAlphaBack* MakeMsgBoxButton(QWidget* content,
    bool ok,
    const QString& caption,
    const QString& name,
    int fontPixels,
    const QSize& size)
{
    // The same style string is passed to both SetStyles arguments.
    const QString style = QLatin1String(ok ? OK_STYLE : CANCEL_STYLE);
    auto* button = new MyButtonAlphaBack(content, 1, false);
    button->setObjectName(name);
    button->SetStyles(style, style);
    button->SetTextStyle(QStringLiteral("color: rgb(255,255,255);font:%1px;").arg(fontPixels));
    button->setFixedSize(size);
    button->SetText(caption);
    return button;
}

void PlaceMsgBoxCloseButton(My_button* closeButton, int width)
{
    // The button's own current size is used. Example: in a 400-wide box, a 20 x 20 button goes to
    // (375,5).
    closeButton->setGeometry(width - closeButton->width() - 5, 5, closeButton->width(), closeButton->height());
    closeButton->raise();
}

void SetMsgBoxButtonTexts(MyButtonAlphaBack* okButton,
    MyButtonAlphaBack* cancelButton,
    const QString& okText,
    const QString& cancelText)
{
    // A caller can change one caption and pass an empty string to keep the other.
    if (!okText.isEmpty()) {
        okButton->SetText(okText);
    }
    if (!cancelText.isEmpty()) {
        cancelButton->SetText(cancelText);
    }
}
