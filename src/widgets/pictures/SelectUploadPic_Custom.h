#pragma once

#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

class MyButtonAlphaBack;
class QGridLayout;
class QLabel;
class SelectUploadPic_PreviewWidget;
class ShowPhotoDialog;

// The body of the picture chooser: a 402 x 394 picture area with a rectangular crop frame
// over the chosen picture, reset and re-upload buttons, and the tiled preview of the crop.
// It keeps the chosen source picture and re-derives the shown and cropped pictures on each
// load, resize and release of the frame. GUI thread only.
class SelectUploadPic_Custom final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SelectUploadPic_Custom)

public:
    static constexpr int AREA_WIDTH = 402;
    static constexpr int AREA_HEIGHT = 394;

    explicit SelectUploadPic_Custom(QWidget* parent = nullptr);

    // Loads the picture (within the chooser's size limits) and shows it with the frame over
    // all of it. False, with nothing changed, when it does not load.
    bool LoadPicture(const QString& path);
    QString PicturePath() const;
    QPixmap SourcePicture() const;
    // The current crop scaled to 140 x 140 (aspect ignored); null without a crop.
    QPixmap ScaledCrop() const;
    // Saves the crop frame's region of the source picture (real-valued scale per axis from
    // the shown picture to the source) at quality 100, format from the path. False without
    // a picture or when the save fails.
    bool SaveCropToFile(const QString& path);
    // The place of the shown picture for the widget's size; empty without a source picture.
    QRect CalcDisplayRect() const;
    ShowPhotoDialog* Overlay() const;
    QLabel* PictureLabel() const;

public slots:
    void Slot_onClickMbtnReset();
    void onClickNativePicBtn();
    void onMouseRelease();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPixmap m_source;
    QPixmap m_displayed;
    QPixmap m_cropped;
    QRect m_croppedRect;
    QLabel* m_pictureLabel = nullptr;
    QString m_picturePath;
    SelectUploadPic_PreviewWidget* m_preview = nullptr;
    ShowPhotoDialog* m_overlay = nullptr;
    QWidget* m_pictureArea = nullptr;
    QGridLayout* m_areaLayout = nullptr;
    MyButtonAlphaBack* m_resetButton = nullptr;
    MyButtonAlphaBack* m_reuploadButton = nullptr;
};

// The place of a picture of the source's size in a widget of the given size: 140 pixels
// narrower and 46 lower at most, aspect kept, at (10, 30). Empty for a null or empty source.
QRect CalcPictureDisplayRect(const QSize& source, const QSize& widget);
