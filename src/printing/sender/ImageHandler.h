#pragma once

#include <QImage>
#include <QString>

// A page image of a print job, re-saved for the paper of the target printer. Sizes w and h
// are given in the unit where the image's full width counts as 210 (the millimetres of an A4
// page width), so both are measured against the image width. A part that reaches past the
// image is white there, like the paper. Load it with QImage::load.
class ImageHandler : public QImage
{
public:
    ImageHandler() = default;
    ~ImageHandler() override = default;

    // Saves the top-left (width*w/210) x (width*h/210) pixels (integer division); the whole
    // image unchanged when w <= 0. The format follows the path's suffix, quality 100.
    bool SaveCropped(const QString& path, int w, int h) const;

    // Scales the image smoothly to a width of width*w/210 (height in proportion), then saves
    // its top-left (width*w/210) x (width*h/210) pixels, both from the width before scaling;
    // the whole image unchanged when w <= 0. Quality 100.
    bool SaveScaled(const QString& path, int w, int h) const;

    // The same two with the custom paper stored in the printer settings of the printer code
    // (PrinterSetting_DataDriver::GetCustomPaperSize; none stored counts as w = h = 0).
    // SaveScaledForPrinter does what SaveScaled does. SaveAspectCroppedForPrinter keeps the
    // whole width and saves the top (width*h/w) pixel rows, in the format's default quality;
    // the whole image unchanged when w <= 0. False when nothing was saved (an empty part
    // included).
    bool SaveScaledForPrinter(const QString& path, const QString& printerCode) const;
    bool SaveAspectCroppedForPrinter(const QString& path, const QString& printerCode) const;
};
