#pragma once

#include <QString>

// Keeping what the program writes to its user alone: folders 0700, files 0600.
namespace platform {

// From now on every file and folder this process (and a child it starts) creates is its user's
// alone: the file-creation mask becomes 077. Call once, first thing in main.
void KeepNewFilesPrivate();

// Makes the folder and everything below it its user's alone: folders 0700, other entries 0600.
// Symbolic links are neither changed nor followed. False when the folder is missing or an entry
// could not be changed (one owned by another user, say); the rest is changed all the same.
bool MakeTreePrivate(const QString& folder);

} // namespace platform
