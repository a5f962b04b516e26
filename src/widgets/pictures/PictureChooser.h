#pragma once

#include <functional>

#include <QByteArray>
#include <QPixmap>
#include <QString>

class QWidget;

// Choosing a local picture for the croppers: the file dialog, the size limits and the
// warning for a picture that is too large. The dialog and the warning go through hooks so
// tests can answer them; GUI thread only.
namespace PictureChooser {

// Files of this many bytes or more, and pictures with a side of this many pixels or more,
// are refused.
constexpr qint64 MAXIMUM_FILE_BYTES = 5242880;
constexpr int MAXIMUM_SIDE = 5000;

struct Hooks
{
    // (parent, caption, folder, filter) -> the chosen file, empty when cancelled.
    std::function<QString(QWidget*, const QString&, const QString&, const QString&)> openFile;
    // (title, text): a modal warning.
    std::function<void(const QString&, const QString&)> warn;
};

// Replaces the hooks (an empty function restores the real dialog or box) and returns the
// previous ones.
Hooks SetHooks(const Hooks& hooks);

enum class Outcome {
    Cancelled, // no file chosen
    TooLarge, // refused with the warning
    Unreadable, // not a picture, or its size cannot be read
    Loaded,
};

struct Choice
{
    Outcome outcome = Outcome::Cancelled;
    QString path;
    QPixmap picture;
};

// Reads the picture at path when the file is below MAXIMUM_FILE_BYTES and the canvas its
// decoder fills (platform::pictureCanvas, found before anything is decoded) is below
// MAXIMUM_SIDE on both sides. Only BMP, PNG, JPEG and GIF are read. The format is taken from
// the content unless one is given ("JPG"). TooLarge or Unreadable leave picture null.
Outcome ReadWithinLimits(const QString& path, QPixmap* picture, const QByteArray& format = QByteArray());

// Asks for a picture file in the dialog folder (AppSetting) and reads it with
// ReadWithinLimits; a picture that is too large is refused with the warning. Any chosen
// file makes its folder the dialog folder.
Choice Choose(QWidget* parent);

} // namespace PictureChooser
