#pragma once

#include <QImage>
#include <QString>

// A page image of a print job, re-saved for the paper of the target printer. Sizes w and h
// are given in the unit where the image's full width counts as 210 (the millimetres of an A4
// page width), so both are measured against the image width. Load it with QImage::load.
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
};
