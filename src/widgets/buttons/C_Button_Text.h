#pragma once

#include <QWidget>

class My_button;
class QGridLayout;
class QLabel;

// A 60 x 60 sprite picture button above a caption. A click on the picture emits clicked()
// and then id_clicked(id). The picture button can be replaced from a slot of its own click.
class C_Button_Text : public QWidget
{
    Q_OBJECT

public:
    // id: the value id_clicked carries.
    C_Button_Text(int id, int frames, const QString& picture, const QString& caption);
    Q_DISABLE_COPY_MOVE(C_Button_Text)

    // Replaces the picture button; false, with nothing changed, when the picture does not load.
    bool SetImage(const QString& picture, int frames);
    bool SetText(const QString& caption);
    // A frame of 0 or less, or above the constructor's frame count, shows frame 1.
    void ShowFrame(int frame);
    void SetHintCount(int count);
    bool SetClickable(bool clickable);
    bool SetToolTipText(const QString& text);
    My_button* PictureButton() const;
    QLabel* CaptionLabel() const;

signals:
    void id_clicked(int id);
    void clicked();

public slots:
    void slot_imageclick();

private:
    My_button* NewPictureButton(const QPixmap& sprite, int frames);

    My_button* m_button = nullptr;
    QLabel* m_caption = nullptr;
    int m_frames;
    QGridLayout* m_grid = nullptr;
    int m_id;
};
