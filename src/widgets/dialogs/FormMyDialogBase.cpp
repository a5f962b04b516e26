/*
 * Builds the shared frame of the dialog forms when a subclass asks for it. The constructor only
 * stores sizes and owner; the subclass's BuildUi calls BuildWithLook once, after which BodyWidget
 * and the buttons exist. The title strip and body span three columns, with the button pair in the
 * row below. The close button floats over the strip, outside the layout.
 */
#include "FormMyDialogBase.h"

#include <QGridLayout>

#include "MyButtonAlphaBack.h"
#include "My_button.h"
#include "WidgetHelpers.h"

FormMyDialogBase::FormMyDialogBase(int width, int height, QWidget* owner)
    : QWidget(nullptr)
    , m_owner(owner)
    , m_width(width)
    , m_height(height)
{
}

void FormMyDialogBase::BuildWithLook(const Look& look)
{
    SetWidgetColor(this, 255, 255, 255, 0);
    setFixedSize(m_width, m_height);

    m_layout = new QGridLayout;
    SetGridLayoutNoSpacing(m_layout);
    // Row 0 holds the 30-pixel title strip, row 1 the stretching body, row 2 the 40-pixel button
    // row, and row 3 an empty bottom margin of the look's height.
    m_layout->setRowMinimumHeight(0, 30);
    m_layout->setRowStretch(1, 1);
    m_layout->setRowMinimumHeight(2, 40);
    m_layout->setRowMinimumHeight(3, look.bottomRowHeight);
    m_layout->setColumnStretch(0, 1);
    m_layout->setColumnMinimumWidth(1, look.gapColumnWidth);
    // With no fixed OK width, columns 0 and 2 stretch equally, centring the pair around the gap
    // column; with a fixed width only column 0 stretches, pushing the pair towards the right.
    if (look.okColumnWidth > 0) {
        m_layout->setColumnMinimumWidth(2, look.okColumnWidth);
    } else {
        m_layout->setColumnStretch(2, 1);
    }

    m_closeButton = new My_button(2, this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->SetImage(QStringLiteral(":images/Halm/common/btn_close_window_2.png"));

    m_titleStrip = new QWidget(this);
    m_titleStrip->setObjectName(QStringLiteral("titleStrip"));
    m_titleStrip->setFixedSize(m_width, 30);
    SetWidgetColor(m_titleStrip, 20, 172, 213, 0);

    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("bodyWidget"));

    const auto makeButton = [this, &look](const QString& style, const QString& caption, const QString& name) {
        auto* button = new MyButtonAlphaBack(this, 1, false);
        button->setObjectName(name);
        button->SetStyles(style, style);
        button->SetTextStyle(look.textStyle);
        button->setFixedSize(look.buttonWidth, look.buttonHeight);
        button->SetText(caption);
        return button;
    };
    m_okButton = makeButton(look.okStyle, QStringLiteral("确定"), QStringLiteral("okButton"));
    m_cancelButton = makeButton(look.cancelStyle, QStringLiteral("取消"), QStringLiteral("cancelButton"));

    setLayout(m_layout);
    m_layout->addWidget(m_titleStrip, 0, 0, 1, 3);
    m_layout->addWidget(m_body, 1, 0, 1, 3);
    m_layout->addWidget(m_cancelButton, 2, 0, Qt::AlignRight);
    m_layout->addWidget(m_okButton, 2, 2, Qt::AlignLeft);

    // Placed by hand 5 pixels from the top and right edges; raise() lifts it above the title
    // strip, which was created later and would otherwise cover it.
    m_closeButton->setGeometry(m_width - m_closeButton->width() - 5, 5, m_closeButton->width(), m_closeButton->height());
    m_closeButton->raise();

    connect(m_okButton, &MyButtonAlphaBack::clicked, this, &FormMyDialogBase::slot_btn_window_mbtn_ok_clicked);
    // Close and Cancel forward straight to the signal, not through slot_btn_window_close_clicked.
    connect(m_closeButton, &My_button::clicked, this, &FormMyDialogBase::signal_close_clicked);
    connect(m_cancelButton, &MyButtonAlphaBack::clicked, this, &FormMyDialogBase::signal_close_clicked);
}
