#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

class PreviewWidget;
class QLabel;
class QPushButton;
class ShowPhotoDialog;

// The body of the avatar chooser: a picture with a round crop frame (square mode, guides),
// a button to choose another picture and the round previews. Starts with the placeholder
// picture. GUI thread only.
class CustomAvatar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomAvatar)

public:
    explicit CustomAvatar(QWidget* parent = nullptr);

    // The place of the shown picture for the widget's size; empty without a source picture.
    QRect CalcDisplayRect() const;
    // The current crop scaled to 140 x 140 (aspect ignored); null without a crop.
    QPixmap ScaledCrop() const;
    void LoadDefaultPicture();
    QString PicturePath() const;
    ShowPhotoDialog* Overlay() const;
    PreviewWidget* Preview() const;

public slots:
    void onClickNativePicBtn();
    void onMouseRelease();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Places the picture label for the widget's size and shows the source scaled into it.
    void ShowSource();

    QPixmap m_source;
    QPixmap m_displayed;
    QPixmap m_cropped;
    QLabel* m_pictureLabel = nullptr;
    QPushButton* m_chooseButton = nullptr;
    QLabel* m_noteLabel = nullptr;
    QString m_picturePath;
    PreviewWidget* m_preview = nullptr;
    ShowPhotoDialog* m_overlay = nullptr;
};
