/*
 * A 60 x 60 picture button with a caption below it; any click of the picture is re-emitted as
 * clicked and id_clicked with this widget's id. SetImage replaces the picture button whole,
 * dropping the old one once control returns to the event loop.
 */
#include "C_Button_Text.h"

#include <QGridLayout>
#include <QLabel>
#include <QPixmap>

#include "My_button.h"

C_Button_Text::C_Button_Text(int id, int frames, const QString& picture, const QString& caption)
    : QWidget(nullptr)
    , m_frames(frames)
    , m_id(id)
{
    m_grid = new QGridLayout(this);
    m_grid->setHorizontalSpacing(0);
    m_grid->setVerticalSpacing(0);
    m_grid->setSpacing(0);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setRowStretch(0, 1);
    m_grid->setRowStretch(1, 0);
    m_grid->setRowMinimumHeight(1, 10);
    QPixmap sprite;
    // A picture that fails to load still gets a button, just without a sprite.
    const bool loaded = sprite.load(picture);
    m_button = new My_button(frames);
    connect(m_button, &My_button::clicked, this, &C_Button_Text::slot_imageclick);
    if (loaded) {
        m_button->SetSpritePixmap(sprite);
    }
    m_caption = new QLabel();
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setText(caption);
    setFixedSize(60, 60);
    m_grid->addWidget(m_button, 0, 0, Qt::AlignCenter);
    m_grid->addWidget(m_caption, 1, 0, Qt::AlignCenter);
}

My_button* C_Button_Text::NewPictureButton(const QPixmap& sprite, int frames)
{
    auto* button = new My_button(frames);
    connect(button, &My_button::clicked, this, &C_Button_Text::slot_imageclick);
    button->SetSpritePixmap(sprite);
    return button;
}

bool C_Button_Text::SetImage(const QString& picture, int frames)
{
    QPixmap sprite;
    // On a load failure the current button stays as it is.
    if (!sprite.load(picture)) {
        return false;
    }
    // The old button may be the sender of the click whose slot is running: it goes once
    // control is back in the event loop.
    if (m_button != nullptr) {
        // Disconnected first so the old button can no longer reach slot_imageclick while it waits
        // to be deleted.
        m_button->disconnect(this);
        m_grid->removeWidget(m_button);
        m_button->hide();
        m_button->deleteLater();
    }
    m_button = NewPictureButton(sprite, frames);
    m_grid->addWidget(m_button, 0, 0);
    return true;
}

bool C_Button_Text::SetText(const QString& caption)
{
    // The caption label is created on first use if it is missing.
    if (m_caption == nullptr) {
        m_caption = new QLabel();
        m_caption->setTextFormat(Qt::PlainText);
        m_grid->addWidget(m_caption, 1, 0);
    }
    m_caption->setText(caption);
    return true;
}

void C_Button_Text::ShowFrame(int frame)
{
    // Frames outside 1 to m_frames fall back to 1: with 3 frames, 0 or 5 shows frame 1.
    m_button->ShowFrame(frame <= 0 || frame > m_frames ? 1 : frame);
}

void C_Button_Text::SetHintCount(int count)
{
    m_button->SetHintCount(count, false);
}

bool C_Button_Text::SetClickable(bool clickable)
{
    // False when there is no button to change.
    if (m_button == nullptr) {
        return false;
    }
    m_button->SetClickable(clickable);
    return true;
}

bool C_Button_Text::SetToolTipText(const QString& text)
{
    if (m_button == nullptr) {
        return false;
    }
    m_button->SetWidgetToolTip(text);
    return true;
}

My_button* C_Button_Text::PictureButton() const
{
    return m_button;
}

QLabel* C_Button_Text::CaptionLabel() const
{
    return m_caption;
}

void C_Button_Text::slot_imageclick()
{
    // id_clicked lets one slot serve several of these buttons by telling them apart by id.
    emit clicked();
    emit id_clicked(m_id);
}
