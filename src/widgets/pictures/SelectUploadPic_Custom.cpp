/*
 * The body of the picture chooser: a picture area with a crop overlay, reset and re-upload
 * buttons, and a preview. LoadPicture reads the file within PictureChooser's limits, shows it
 * fitted into the area, and sizes and resets the overlay to the label. Every mouse release on the
 * overlay cuts the shown pixmap at the crop geometry into m_cropped and refreshes the preview.
 * ScaledCrop and SaveCropToFile produce the results: SaveCropToFile maps the crop from displayed
 * pixels back to the source and overwrites m_cropped with the full-resolution cut.
 */
#include "SelectUploadPic_Custom.h"

#include <cmath>

#include <QFile>
#include <QGridLayout>
#include <QLabel>

#include "MyButtonAlphaBack.h"
#include "PictureChooser.h"
#include "PictureHelpers.h"
#include "SelectUploadPic_PreviewWidget.h"
#include "ShowPhotoDialog.h"
#include "WidgetHelpers.h"

namespace {

MyButtonAlphaBack* MakeButton(QWidget* parent, const char* name, const QString& text, int x, int y)
{
    // The button gets two style sheets through SetStyles, plus a white text style.
    auto* button = new MyButtonAlphaBack(parent, 1, false);
    button->setObjectName(QString::fromLatin1(name));
    button->SetStyles(QStringLiteral(".MyButtonAlphaBack{background: rgb(20,150,185);border:1px solid "
                                     "rgb(228,235,241);border-radius: 4px;}"),
        QStringLiteral(".MyButtonAlphaBack{background: rgb(20,172,213);border:1px solid "
                       "rgb(228,235,241);border-radius: 4px;}"));
    button->SetTextStyle(QStringLiteral("color: rgb(255,255,255);font:14px;"));
    button->setFixedSize(88, 31);
    button->SetText(text);
    button->move(x, y);
    return button;
}

} // namespace

QRect CalcPictureDisplayRect(const QSize& source, const QSize& widget)
{
    // A missing picture has no aspect ratio to keep.
    if (source.isEmpty()) {
        return QRect();
    }
    const float ratio = static_cast<float>(source.width()) / source.height();
    float w = 0;
    float h = 0;
    // 140 px of width and 46 px of height are reserved. A 1000 x 500 source in 848 x 496 gives w =
    // 708 and h = 354, and 354 < 450 keeps that.
    if (widget.width() - 140 <= source.width()) {
        w = widget.width() - 140;
        h = w / ratio;
    } else {
        w = source.width();
        h = source.height();
    }
    if (h >= widget.height() - 46) {
        h = widget.height() - 46;
        // A 300 x 600 source in 848 x 496 starts at its own 300 x 600, and the height limit gives
        // h = 450 and w = 225.
        w = ratio * h;
    }
    return QRect(10, 30, static_cast<int>(w), static_cast<int>(h));
}

SelectUploadPic_Custom::SelectUploadPic_Custom(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("pictureChooser"));
    m_resetButton = MakeButton(this, "resetPictureButton", QStringLiteral("重置"), 40, 20);
    m_reuploadButton = MakeButton(this, "reuploadPictureButton", QStringLiteral("重新上传"), 170, 20);

    m_pictureArea = new QWidget(this);
    m_pictureArea->setGeometry(24, 74, AREA_WIDTH, AREA_HEIGHT);
    SetWidgetBackgroundImage(m_pictureArea, QStringLiteral(":images/Rizovi/item/v1_160707/bg_image.png"));
    m_areaLayout = new QGridLayout(m_pictureArea);
    SetGridLayoutNoSpacing(m_areaLayout);
    // No parent here; the area's layout adopts the label.
    m_pictureLabel = new QLabel();
    m_pictureLabel->setObjectName(QStringLiteral("chooserPictureLabel"));
    m_pictureLabel->setFixedSize(AREA_WIDTH, AREA_HEIGHT);
    m_pictureLabel->setStyleSheet(QStringLiteral("border:rgb(223,223,223) solid 1px;"));
    m_areaLayout->addWidget(m_pictureLabel, 0, 0, Qt::AlignCenter);

    m_preview = new SelectUploadPic_PreviewWidget(this);
    m_preview->move(453, 0);

    // The overlay is a child of the label covering it, so its crop coordinates are label pixels.
    m_overlay = new ShowPhotoDialog(m_pictureLabel);
    m_overlay->setGeometry(0, 0, AREA_WIDTH, AREA_HEIGHT);
    m_overlay->show();
    m_overlay->SetShowGuides(false);
    m_overlay->SetEllipse(false);
    m_overlay->SetKeepSquare(false);
    m_overlay->SetMaskColor(QColor(203, 203, 203), 0.5);

    connect(m_resetButton, &MyButtonAlphaBack::clicked, this, &SelectUploadPic_Custom::Slot_onClickMbtnReset);
    connect(m_reuploadButton, &MyButtonAlphaBack::clicked, this, &SelectUploadPic_Custom::onClickNativePicBtn);
    connect(m_overlay, &ShowPhotoDialog::mouseRelease, this, &SelectUploadPic_Custom::onMouseRelease);
}

void SelectUploadPic_Custom::onClickNativePicBtn()
{
    const PictureChooser::Choice choice = PictureChooser::Choose(this);
    if (choice.outcome == PictureChooser::Outcome::Cancelled) {
        return;
    }
    // The chooser is shown again even after a refused or unreadable file, where Choose has already
    // given any warning.
    show();
    if (choice.outcome == PictureChooser::Outcome::Loaded) {
        LoadPicture(choice.path);
        update();
    }
}

bool SelectUploadPic_Custom::LoadPicture(const QString& path)
{
    QPixmap source;
    // The file is read before any state changes, so a failure keeps the current picture, path and
    // crop.
    if (PictureChooser::ReadWithinLimits(path, &source) != PictureChooser::Outcome::Loaded) {
        return false;
    }
    m_source = source;
    m_picturePath = path;
    // The label is reset to the area size before loading, because fixSize then fixes it to the
    // scaled picture.
    m_pictureLabel->setFixedSize(AREA_WIDTH, AREA_HEIGHT);
    // Arguments: fixed size, enlarge small, fit inside, no crop; so the whole picture fits in the
    // area and small pictures are grown to it.
    LoadPictureToLabel(m_pictureLabel, AREA_WIDTH, AREA_HEIGHT, path, true, true, true, false);
    // The shown pixmap is kept so crops are cut in the same pixels the overlay covers.
    m_displayed = m_pictureLabel->pixmap(Qt::ReturnByValue);
    m_overlay->setFixedSize(m_pictureLabel->size());
    m_overlay->SetAreaSize(m_pictureLabel->width(), m_pictureLabel->height());
    m_overlay->ResetCropFrame();
    // Cuts the new default frame at once, so the preview matches the reset picture.
    onMouseRelease();
    return true;
}

QString SelectUploadPic_Custom::PicturePath() const
{
    return m_picturePath;
}

QPixmap SelectUploadPic_Custom::SourcePicture() const
{
    return m_source;
}

void SelectUploadPic_Custom::onMouseRelease()
{
    // The crop geometry is in label pixels, so it indexes m_displayed directly; without a picture
    // the crop is null.
    m_cropped = m_displayed.isNull() ? QPixmap() : m_displayed.copy(m_overlay->CropGeometry());
    QLabel* label = m_preview->PreviewLabel();
    SelectUploadPic_PreviewWidget::ShowTiledPreview(
        label, label->width(), label->height(), m_cropped, false, true, true, false);
}

void SelectUploadPic_Custom::Slot_onClickMbtnReset()
{
    // Reloads the remembered file, which resets the frame; with no path yet ReadWithinLimits fails
    // and nothing changes.
    LoadPicture(m_picturePath);
}

void SelectUploadPic_Custom::resizeEvent(QResizeEvent*)
{
    if (m_source.isNull()) {
        return;
    }
    // Rescaled to the label's size with the aspect ratio ignored, so the shown pixels match the
    // area the overlay measures.
    m_displayed = m_source.scaled(m_pictureLabel->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    m_pictureLabel->setPixmap(m_displayed);
    m_overlay->SetAreaSize(m_pictureLabel->width(), m_pictureLabel->height());
}

QPixmap SelectUploadPic_Custom::ScaledCrop() const
{
    if (m_cropped.isNull()) {
        return QPixmap();
    }
    // Always 140 x 140, whatever the crop's aspect; a null crop stays null, which SaveHeadImage
    // then reports.
    return m_cropped.scaled(140, 140, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool SelectUploadPic_Custom::SaveCropToFile(const QString& path)
{
    // Any old file at path is removed first, even when no new one is written.
    QFile::remove(path);
    if (m_source.isNull() || m_pictureLabel->width() <= 0 || m_pictureLabel->height() <= 0) {
        return false;
    }
    // The shown picture may be smaller or larger than the source on either axis.
    const double sx = static_cast<double>(m_source.width()) / m_pictureLabel->width();
    const double sy = static_cast<double>(m_source.height()) / m_pictureLabel->height();
    const QRect g = m_overlay->CropGeometry();
    // A 2000 x 1000 source shown at 700 x 350 gives sx = sy ≈ 2.857, so a crop (70, 35, 140, 140)
    // maps to (200, 100, 400, 400).
    const QRect region = QRect(static_cast<int>(std::lround(g.x() * sx)),
        static_cast<int>(std::lround(g.y() * sy)),
        static_cast<int>(std::lround(g.width() * sx)),
        static_cast<int>(std::lround(g.height() * sy)))
                             .intersected(m_source.rect());
    if (region.isEmpty()) {
        return false;
    }
    m_cropped = m_source.copy(region);
    m_croppedRect = QRect(0, 0, m_cropped.width(), m_cropped.height());
    // A null format takes the format from the path's suffix, and 100 is the highest quality.
    return m_cropped.save(path, nullptr, 100);
}

QRect SelectUploadPic_Custom::CalcDisplayRect() const
{
    // The rectangle is computed against this widget's own size.
    return CalcPictureDisplayRect(m_source.size(), size());
}

ShowPhotoDialog* SelectUploadPic_Custom::Overlay() const
{
    return m_overlay;
}

QLabel* SelectUploadPic_Custom::PictureLabel() const
{
    return m_pictureLabel;
}
