#pragma once

#include <QString>

class QPixmap;

// Saving a cropped avatar into the data folder's "HeadImage/" as
// "yyyyMMddhhmmsszzz.jpg" (JPEG, quality 50). The folder is created when missing, and a name
// already taken gets a "-N" suffix, so two saves never overwrite each other. Returns the
// saved file's path, or the empty text with the reason in error when the picture is empty or
// the folder or file cannot be written (nothing is left behind then).
QString SaveHeadImage(const QPixmap& picture, QString* error);
