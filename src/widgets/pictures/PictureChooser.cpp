#include "PictureChooser.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>

#include "AppSetting.h"
#include "BoundedPicture.h"

namespace {

using PictureChooser::Hooks;

Hooks& CurrentHooks()
{
    // One set of hooks for the whole process; it starts with empty functions, so the real dialog
    // and box are used.
    static Hooks hooks;
    return hooks;
}

QString OpenFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    const Hooks& hooks = CurrentHooks();
    // An empty std::function is false, so clearing a hook falls back to the real dialog.
    if (hooks.openFile) {
        return hooks.openFile(parent, caption, folder, filter);
    }
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

void Warn(const QString& title, const QString& text)
{
    const Hooks& hooks = CurrentHooks();
    if (hooks.warn) {
        hooks.warn(title, text);
        return;
    }
    QMessageBox::warning(nullptr, title, text, QMessageBox::Ok);
}

} // namespace

namespace PictureChooser {

Hooks SetHooks(const Hooks& hooks)
{
    // The previous hooks are returned so a caller can put them back once it is done.
    Hooks previous = CurrentHooks();
    CurrentHooks() = hooks;
    return previous;
}

Outcome ReadWithinLimits(const QString& path, QPixmap* picture, const QByteArray& format)
{
    const QFileInfo file(path);
    if (!file.isFile()) {
        return Outcome::Unreadable;
    }
    // The byte limit is checked first and without opening the file; exactly 5242880 bytes is
    // already refused.
    if (file.size() >= MAXIMUM_FILE_BYTES) {
        return Outcome::TooLarge;
    }
    // The canvas the decoder fills is measured from the bytes, so a small file that declares,
    // or decodes to, a huge picture is refused before anything is allocated for it.
    QImage image;
    const platform::PictureRead read = platform::readBoundedPicture(
        path,
        [](const QSize& canvas) { return canvas.width() < MAXIMUM_SIDE && canvas.height() < MAXIMUM_SIDE; },
        &image,
        format);
    switch (read) {
    case platform::PictureRead::TooLarge:
        return Outcome::TooLarge;
    case platform::PictureRead::Unreadable:
        return Outcome::Unreadable;
    case platform::PictureRead::Loaded:
        break;
    }
    *picture = QPixmap::fromImage(image);
    return Outcome::Loaded;
}

Choice Choose(QWidget* parent)
{
    Choice choice;
    AppSetting* settings = AppSetting::instance();
    const QString path = OpenFile(parent,
        QStringLiteral("选择图片文件"),
        settings->dialogDefaultPath(),
        QStringLiteral("Images (*.jpg *.jpeg *.png *.bmp)"));
    if (path.isEmpty()) {
        // Cancelling returns an empty path with Outcome::Cancelled and leaves the dialog folder
        // unchanged.
        return choice;
    }
    choice.path = path;
    choice.outcome = ReadWithinLimits(path, &choice.picture);
    if (choice.outcome == Outcome::TooLarge) {
        Warn(QStringLiteral("提醒"),
            QStringLiteral("您选择的图片大于%1M或像素过大超过5000，请重新选择")
                .arg(MAXIMUM_FILE_BYTES / (1024 * 1024)));
    }
    // The path is remembered for TooLarge and Unreadable files as well, not only for loaded ones.
    settings->setDialogDefaultPath(path);
    return choice;
}

} // namespace PictureChooser
