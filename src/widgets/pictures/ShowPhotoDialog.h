#pragma once

#include <QBrush>
#include <QWidget>

class CutImg;

// A dimming overlay over a picture label with a crop frame (CutImg) in it: everything
// outside the frame (an ellipse or a rectangle) is covered by the mask brush. The frame's
// place is kept as ratios of the overlay's size, so a resize keeps it where it was (square
// mode) or resets it to the whole area (rectangle mode). GUI thread only.
class ShowPhotoDialog final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShowPhotoDialog)

public:
    // A child of the picture label, covering it.
    explicit ShowPhotoDialog(QWidget* pictureLabel);

    void SetEllipse(bool ellipse);
    void SetShowGuides(bool show);
    void SetKeepSquare(bool square);
    void SetMaskColor(const QColor& colour, double opacity);
    // Resizes the overlay and places the crop frame for the new size.
    void SetAreaSize(int width, int height);
    // Square mode: the largest square 10 pixels smaller than the area, centred. Both modes
    // then take the frame's place as the new ratios.
    void ResetCropFrame();
    // Square mode: the frame at the kept ratios of (width, height); else the whole area.
    void PlaceCropFrame(int width, int height);
    QRect CropGeometry() const;
    CutImg* CropFrame() const;

signals:
    void mouseRelease();

public slots:
    void onMouseReleased();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateRatios();

    CutImg* m_cropFrame = nullptr;
    int m_areaWidth = 0;
    int m_areaHeight = 0;
    // Until the first reset or release the frame sits at the top-left corner over the
    // whole width.
    float m_xRatio = 0;
    float m_yRatio = 0;
    float m_widthRatio = 1;
    bool m_ellipse = true;
    bool m_keepSquare = true;
    double m_maskOpacity = 0.5;
    QBrush m_maskBrush { Qt::black };
};
