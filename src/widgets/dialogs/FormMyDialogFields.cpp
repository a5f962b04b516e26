/*
 * Six Qt field widgets that differ only in the fixed size and style sheet they apply through Fix
 * at construction. ComboBoxBStyle builds the white, square-cornered list style that the B and C
 * lists share.
 */
#include "FormMyDialogFields.h"

namespace {

QString ComboBoxBStyle(const char* font)
{
    // The caller's font text takes the place of %1 inside the QComboBox rule, so B gets
    // "font:14px;" and C gets "font:bold 12px;", with everything else equal.
    return QStringLiteral("QComboBox{background-color: rgb(255,255,255);border:1px solid rgb(228,235,241);"
                          "border-radius:0px;padding:8px 13px;color: rgb(38,46,52);%1}"
                          "QComboBox::drop-down{width: 24px;background: rgb(255,255,255);"
                          "border-top-right-radius: 4px;border-bottom-right-radius: 4px;}"
                          "QComboBox::down-arrow {image: url(:images/Rizovi/item/v1_160707/btn_drop_down.png);}")
        .arg(QLatin1String(font));
}

void Fix(QWidget* widget, int width, int height, const QString& style)
{
    // With a fixed size, layouts can neither stretch nor shrink the field.
    widget->setFixedSize(width, height);
    widget->setStyleSheet(style);
}

} // namespace

FormMyDialog_ComboBox::FormMyDialog_ComboBox(int width, int height, QWidget* parent)
    : QComboBox(parent)
{
    // A grey list with rounded corners and its own arrow picture, unlike the B and C style.
    Fix(this,
        width,
        height,
        QStringLiteral("QComboBox{background-color: rgb(242,242,242);border:1px solid rgb(151,151,151);"
                       "border-radius:4px;padding:8px 13px;color: rgb(60,68,74);font:14px;}"
                       "QComboBox::drop-down{width: 24px;background: rgb(242,242,242);"
                       "border-top-right-radius: 4px;border-bottom-right-radius: 4px;}"
                       "QComboBox::down-arrow {image: url(:images/Rizovi/item/ic_drop_down.png);}"));
}

FormMyDialog_ComboBox_B::FormMyDialog_ComboBox_B(int width, int height, QWidget* parent)
    : QComboBox(parent)
{
    Fix(this, width, height, ComboBoxBStyle("font:14px;"));
}

FormMyDialog_ComboBox_C::FormMyDialog_ComboBox_C(int width, int height, QWidget* parent)
    : QComboBox(parent)
{
    Fix(this, width, height, ComboBoxBStyle("font:bold 12px;"));
}

FormMyDialog_LineEdit::FormMyDialog_LineEdit(int width, int height, QWidget* parent)
    : QLineEdit(parent)
{
    // The three line edits share a transparent background and differ only in border colour and
    // corner radius: 4, 2 and 0 pixels.
    Fix(this,
        width,
        height,
        QStringLiteral("QLineEdit{background:transparent;border: 1px solid rgb(151,151,151);border-radius: 4px;}"));
}

FormMyDialog_LineEditB::FormMyDialog_LineEditB(int width, int height, QWidget* parent)
    : QLineEdit(parent)
{
    Fix(this,
        width,
        height,
        QStringLiteral("QLineEdit{background:transparent;border: 1px solid rgb(203,203,203);border-radius: 2px;}"));
}

FormMyDialog_LineEdit_C::FormMyDialog_LineEdit_C(int width, int height, QWidget* parent)
    : QLineEdit(parent)
{
    Fix(this,
        width,
        height,
        QStringLiteral("QLineEdit{background:transparent;border: 1px solid rgb(228,235,241);border-radius: 0px;}"));
}
