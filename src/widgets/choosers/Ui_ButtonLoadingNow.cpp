/*
 * Ui_ButtonLoadingNow stacks a picture button and an animation label in one grid cell, and
 * SetLoading shows exactly one of them, playing the animation only while loading. Ui_MyGifButton
 * puts a hidden animated label over its own face, started and stopped by SetGifPlaying.
 */
#include "Ui_ButtonLoadingNow.h"

#include <QGridLayout>
#include <QLabel>
#include <QMovie>

#include "WidgetHelpers.h"

Ui_ButtonLoadingNow::Ui_ButtonLoadingNow(const QString& pictureBase, QWidget* parent)
    : QWidget(parent)
    , m_parent(parent)
    , m_pictureBase(pictureBase)
{
    m_button = new My_button(1, this);
    m_button->SetImage(m_pictureBase + QStringLiteral(".png"));
    m_animationLabel = new QLabel(this);
    m_animation = new QMovie(m_pictureBase + QStringLiteral(".gif"), QByteArray(), this);
    m_animationLabel->setMovie(m_animation);
    m_grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_grid);
    // Both widgets share cell 0,0; the show and hide calls keep only one visible.
    m_grid->addWidget(m_button, 0, 0);
    m_grid->addWidget(m_animationLabel, 0, 0);
    connect(m_button, &My_button::clicked, this, &Ui_ButtonLoadingNow::slot_btn_load_clicked);
    // The start state matches m_loading being false.
    m_button->show();
    m_animationLabel->hide();
    m_animation->stop();
}

void Ui_ButtonLoadingNow::SetLoading(bool loading)
{
    m_loading = loading;
    m_button->setHidden(loading);
    m_animationLabel->setVisible(loading);
    if (loading) {
        m_animation->start();
    } else {
        m_animation->stop();
    }
}

bool Ui_ButtonLoadingNow::IsLoading() const
{
    return m_loading;
}

My_button* Ui_ButtonLoadingNow::Button() const
{
    return m_button;
}

QLabel* Ui_ButtonLoadingNow::AnimationLabel() const
{
    return m_animationLabel;
}

QMovie* Ui_ButtonLoadingNow::Animation() const
{
    return m_animation;
}

void Ui_ButtonLoadingNow::slot_btn_load_clicked()
{
    emit signal_btn_clicked();
}

Ui_MyGifButton::Ui_MyGifButton(int frames, QWidget* parent)
    : My_button(frames, parent)
{
}

// Deleting the label also deletes its movie, which was created as the label's child.
void Ui_MyGifButton::SetGif(const QString& path)
{
    // The previous overlay would stay on top, out of reach of SetGifPlaying.
    delete m_overlay;
    m_overlay = new QLabel(this);
    m_overlayAnimation = new QMovie(path, QByteArray(), m_overlay);
    m_overlay->setMovie(m_overlayAnimation);
    // The overlay covers the button at its size when SetGif is called; it is sized only here.
    m_overlay->setGeometry(0, 0, width(), height());
    m_overlay->hide();
    m_overlayAnimation->stop();
}

void Ui_MyGifButton::SetGifPlaying(bool playing)
{
    if (m_overlay == nullptr) {
        return;
    }
    m_overlay->setVisible(playing);
    if (playing) {
        m_overlayAnimation->start();
    } else {
        m_overlayAnimation->stop();
    }
}

QLabel* Ui_MyGifButton::Overlay() const
{
    return m_overlay;
}

QMovie* Ui_MyGifButton::OverlayAnimation() const
{
    return m_overlayAnimation;
}
