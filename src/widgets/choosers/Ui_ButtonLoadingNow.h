#pragma once

#include <QString>
#include <QWidget>

#include "My_button.h"

class QGridLayout;
class QLabel;
class QMovie;

// A picture button (base + ".png") that turns into a loading animation (base + ".gif")
// while loading.
class Ui_ButtonLoadingNow : public QWidget
{
    Q_OBJECT

public:
    Ui_ButtonLoadingNow(const QString& pictureBase, QWidget* parent);
    Q_DISABLE_COPY_MOVE(Ui_ButtonLoadingNow)

    void SetLoading(bool loading);
    bool IsLoading() const;
    My_button* Button() const;
    QLabel* AnimationLabel() const;
    QMovie* Animation() const;

signals:
    void signal_btn_clicked();

public slots:
    void slot_btn_load_clicked();

private:
    QGridLayout* m_grid = nullptr;
    My_button* m_button = nullptr;
    QLabel* m_animationLabel = nullptr;
    QMovie* m_animation = nullptr;
    QWidget* m_parent;
    QString m_pictureBase;
    bool m_loading = false;
};

// A picture button with an animation over it. Setting a new animation replaces the old one.
class Ui_MyGifButton : public My_button
{
    Q_OBJECT

public:
    Ui_MyGifButton(int frames, QWidget* parent);
    Q_DISABLE_COPY_MOVE(Ui_MyGifButton)

    void SetGif(const QString& path);
    // Shows and plays the animation, or hides and stops it; nothing without one.
    void SetGifPlaying(bool playing);
    QLabel* Overlay() const;
    QMovie* OverlayAnimation() const;

private:
    QLabel* m_overlay = nullptr;
    QMovie* m_overlayAnimation = nullptr;
};
