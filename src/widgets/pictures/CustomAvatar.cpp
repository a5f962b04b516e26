/*
 * Builds the avatar chooser's body. The source picture is scaled into a label placed by
 * CalcPictureDisplayRect, and a ShowPhotoDialog overlay on that label holds the crop frame. Each
 * mouse release copies the framed part of the scaled picture into m_cropped and passes it to the
 * preview. Loading a picture, the default one or one from the button, runs ShowSource, resets the
 * frame and recomputes the crop, in that order. A resize re-scales the picture and sizes the
 * preview but keeps the frame and the old crop.
 */
#include "CustomAvatar.h"

#include <QLabel>
#include <QPushButton>

#include "PictureChooser.h"
#include "PreviewWidget.h"
#include "SelectUploadPic_Custom.h"
#include "ShowPhotoDialog.h"

CustomAvatar::CustomAvatar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("avatarChooser"));
    m_chooseButton = new QPushButton(QStringLiteral("选择照片..."), this);
    m_chooseButton->setObjectName(QStringLiteral("choosePictureButton"));
    m_chooseButton->setStyleSheet(
        QStringLiteral("QPushButton {border:1px solid gray; border-radius:3px;color:rgb(23,23,23);font:14px;}"));
    m_chooseButton->setGeometry(10, 3, 80, 25);
    m_noteLabel = new QLabel(QStringLiteral("（说明：鼠标移到蓝色边框上，可缩放选图范围。）"), this);
    m_noteLabel->setStyleSheet(QStringLiteral("color:rgb(23,23,23);font: 14px;"));
    m_noteLabel->setGeometry(130, 3, 380, 25);
    m_pictureLabel = new QLabel(this);
    m_pictureLabel->setObjectName(QStringLiteral("avatarPictureLabel"));
    m_pictureLabel->setStyleSheet(QStringLiteral("border:rgb(223,223,223) solid 1px;"));
    m_preview = new PreviewWidget(this);
    // The overlay is a child of the picture label, so crop coordinates are label coordinates, the
    // same as the pixels of m_displayed.
    m_overlay = new ShowPhotoDialog(m_pictureLabel);
    m_overlay->show();
    // This runs before the connections below; it calls onMouseRelease directly, so the first
    // preview does not depend on them.
    LoadDefaultPicture();
    connect(m_chooseButton, &QPushButton::clicked, this, &CustomAvatar::onClickNativePicBtn);
    connect(m_overlay, &ShowPhotoDialog::mouseRelease, this, &CustomAvatar::onMouseRelease);
}

QRect CustomAvatar::CalcDisplayRect() const
{
    return CalcPictureDisplayRect(m_source.size(), size());
}

void CustomAvatar::ShowSource()
{
    m_pictureLabel->setGeometry(CalcDisplayRect());
    // An empty label (no source, or no room) gets a null pixmap instead of a scale to zero size.
    m_displayed = m_pictureLabel->size().isEmpty()
        ? QPixmap()
        : m_source.scaled(m_pictureLabel->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    m_pictureLabel->setPixmap(m_displayed);
    m_overlay->SetAreaSize(m_pictureLabel->width(), m_pictureLabel->height());
}

void CustomAvatar::LoadDefaultPicture()
{
    const QPixmap source(QStringLiteral(":images/Rizovi/other/bg_no_pic.png"));
    // If the resource is missing, the current picture, frame and crop are kept.
    if (source.isNull()) {
        return;
    }
    m_source = source;
    ShowSource();
    // The frame is reset only after ShowSource has given the overlay its new area, and the crop is
    // taken after both.
    m_overlay->ResetCropFrame();
    onMouseRelease();
}

void CustomAvatar::onClickNativePicBtn()
{
    const PictureChooser::Choice choice = PictureChooser::Choose(this);
    // Cancelling or a failed load leaves the picture, path and crop unchanged.
    if (choice.outcome != PictureChooser::Outcome::Loaded) {
        return;
    }
    m_source = choice.picture;
    // Only a chosen picture sets the path; LoadDefaultPicture leaves it as it was.
    m_picturePath = choice.path;
    ShowSource();
    m_overlay->ResetCropFrame();
    onMouseRelease();
    update();
}

void CustomAvatar::resizeEvent(QResizeEvent*)
{
    ShowSource();
    m_preview->move(width() - m_preview->width(), 0);
    // The preview is 100 pixels wide and 100 shorter than the widget; for example, a 600 x 400
    // widget gives a 100 x 300 preview.
    m_preview->resize(100, height() - 100);
}

void CustomAvatar::onMouseRelease()
{
    // The frame is clipped to the scaled picture. Example: frame (250, 10, 100, 100) on a 300 x
    // 200 picture gives (250, 10, 50, 100).
    const QRect crop = m_overlay->CropGeometry().intersected(m_displayed.rect());
    // The crop is copied from the scaled picture, not the source, so its resolution is the
    // on-screen one.
    m_cropped = m_displayed.isNull() || crop.isEmpty() ? QPixmap() : m_displayed.copy(crop);
    m_preview->ShowPreview(m_cropped);
}

QPixmap CustomAvatar::ScaledCrop() const
{
    if (m_cropped.isNull()) {
        return QPixmap();
    }
    // Both sides are forced to 140, so a non-square crop is stretched.
    return m_cropped.scaled(140, 140, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QString CustomAvatar::PicturePath() const
{
    return m_picturePath;
}

ShowPhotoDialog* CustomAvatar::Overlay() const
{
    return m_overlay;
}

PreviewWidget* CustomAvatar::Preview() const
{
    return m_preview;
}
