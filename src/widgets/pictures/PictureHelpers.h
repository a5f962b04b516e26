#pragma once

class QLabel;
class QPixmap;
class QString;

// Loading pictures into labels: scaled to a target box, optionally cut to it, and a
// desaturation filter. No state; GUI thread only (QPixmap).
//
// Loading: the format is taken from the file's content; when that fails for an existing
// file, "JPG" and then "PNG" are tried, so a picture whose name has the wrong extension
// still shows. The picture's size is read from its header first: a file of
// PictureChooser::MAXIMUM_FILE_BYTES or more, or a picture of PictureChooser::MAXIMUM_SIDE
// pixels or more on a side, is refused without being decoded.

// Shows the picture of path in the label, scaled by one divisor d (aspect ratio kept,
// smooth), with rw = W / w and rh = H / h for a W x H picture and a w x h target:
//  - larger than the target in at least one dimension: d = max(rw, rh) with fitInside (the
//    whole picture fits into w x h), else min(rw, rh) (the picture covers w x h);
//  - otherwise: d = max(rw, rh) with enlargeSmall (grown to the target), else 1.
// With crop, a scaled picture that overhangs the target is cut to the centred w x h (only
// the overhanging dimensions move; the cut keeps the part inside the picture). With fixSize
// the label's fixed size becomes the result's size. False for a null label, an empty path
// or a picture that does not load; the label is then unchanged.
bool LoadPictureToLabel(QLabel* label,
    int w,
    int h,
    const QString& path,
    bool fixSize,
    bool enlargeSmall,
    bool fitInside,
    bool crop);

// Shows the centred square of the picture (side = its smaller dimension) scaled into
// width x height (aspect ratio kept, smooth). False as LoadPictureToLabel.
bool LoadSquarePictureToLabel(QLabel* label, int width, int height, const QString& path);

// Every pixel keeps its hue, lightness and alpha and gets HSL saturation 10 (of 255).
// Always true; a null pixmap stays null.
bool DesaturatePixmap(QPixmap& pixmap);
