#pragma once

#include <QWidget>

class QLabel;
class QPixmap;

// The preview panel of the picture chooser: a title, a separator and a 315 x 315 label that
// shows the cropped picture tiled 3 x 3. GUI thread only.
class SelectUploadPic_PreviewWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SelectUploadPic_PreviewWidget)

public:
    explicit SelectUploadPic_PreviewWidget(QWidget* owner = nullptr);

    // Shows the picture repeated 3 x 3, scaled into width x height as LoadPictureToLabel
    // scales (fitInside, enlarge, crop and fit as there). A null picture clears the label.
    static void ShowTiledPreview(QLabel* label,
        int width,
        int height,
        const QPixmap& picture,
        bool fit,
        bool enlarge,
        bool fitInside,
        bool crop);
    void ShowPicture(const QPixmap& picture);
    QLabel* PreviewLabel() const;

private:
    QLabel* m_titleLabel = nullptr;
    QLabel* m_previewLabel = nullptr;
    QWidget* m_separator = nullptr;
};
