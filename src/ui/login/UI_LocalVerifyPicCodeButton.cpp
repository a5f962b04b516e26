/*
 * Stacks a clickable prompt label over a locally drawn code picture in one grid cell. A click on
 * the label draws a new code, empties the label and shows the picture. CheckCode asks the picture
 * whether an input matches the current code, and Slot_ClearUI brings the prompt back.
 */
#include "UI_LocalVerifyPicCodeButton.h"

#include <QGridLayout>

#include "Clickable_QLabel.h"
#include "WidgetHelpers.h"

#include "C_LocalImageVerificationCode.h"

namespace {

const QString PROMPT_TEXT = QStringLiteral("获取图片验证码");
constexpr double PICTURE_RADIUS = 4;

} // namespace

UI_LocalVerifyPicCodeButton::UI_LocalVerifyPicCodeButton(QWidget* parent)
{
    Q_UNUSED(parent)
    m_text = new Clickable_QLabel(this);
    m_text->setObjectName(QStringLiteral("pictureCodePromptLabel"));
    m_text->SetPassMouseEvents(false);
    m_text->setStyleSheet(QStringLiteral(".Clickable_QLabel{color:rgb(68,68,68);font:12px;}"));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setText(PROMPT_TEXT);
    m_picture = new C_LocalImageVerificationCode(this);
    m_picture->setObjectName(QStringLiteral("pictureCodeImage"));

    auto* grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(grid);
    // Both sit in the same cell, so the label covers the picture.
    grid->addWidget(m_picture, 0, 0);
    grid->addWidget(m_text, 0, 0);

    connect(m_text, &Clickable_QLabel::clicked, this, &UI_LocalVerifyPicCodeButton::Slot_get_code_pic);
    // The empty label stays over the picture and takes the next click.
    m_text->raise();
    m_picture->hide();
}

UI_LocalVerifyPicCodeButton::~UI_LocalVerifyPicCodeButton() = default;

bool UI_LocalVerifyPicCodeButton::CheckCode(const QString& text)
{
    return m_picture->CheckCode(text);
}

C_LocalImageVerificationCode* UI_LocalVerifyPicCodeButton::Picture() const
{
    return m_picture;
}

Clickable_QLabel* UI_LocalVerifyPicCodeButton::TextLabel() const
{
    return m_text;
}

void UI_LocalVerifyPicCodeButton::Slot_get_code_pic()
{
    m_picture->hide();
    m_picture->Regenerate();
    m_text->clear();
    m_picture->show();
    // Corners of radius 4 are masked on every draw, after the picture is shown.
    SetWidgetRoundedMask(m_picture, PICTURE_RADIUS);
}

void UI_LocalVerifyPicCodeButton::Slot_ClearUI()
{
    // The label is still on top, so a click on the prompt draws a fresh code.
    m_text->setText(PROMPT_TEXT);
    m_picture->hide();
}
