#pragma once

#include <QString>
#include <QStringList>

// Small binary files and folder trees. None keeps state; all may be called from any
// thread. Paths use "/" separators.

// Writes an 8-byte little-endian length followed by length bytes of data, replacing the
// file. False when the file cannot be written completely or the length is negative.
bool WriteBlobFile(const QString& path, const char* data, qint64 length);

// Reads a file written by WriteBlobFile into buffer, which holds capacity bytes.
// *length receives the stored length on success and 0 otherwise. False when the file
// cannot be opened, its header is short, the stored length is negative or above
// capacity, or the file holds fewer bytes than its header says.
bool ReadBlobFile(const QString& path, char* buffer, qint64 capacity, qint64* length);

// The folder that stands in for "C:/Windows/Temp/", created with its parents when
// missing. Returns its path (trailing "/"), or the empty text when it cannot be created.
QString EnsureWindowsTempDir();

// Removes every entry the folder lists by default (hidden entries stay) and, unless
// keepFolder is set, the folder itself. Failures of single entries are skipped.
// False when the folder does not exist or, without keepFolder, cannot be removed.
// Symbolic links are removed as links; the folders they point to are left alone.
bool ClearDirectory(const QString& path, bool keepFolder);

// ClearDirectory that leaves files named in excludedFiles and folders named in
// excludedFolders (with their content) in place, at every level. Names compare
// case-sensitively; every folder name met goes to the debug output.
bool RemoveDirectoryAll(const QString& path,
    bool keepFolder,
    const QStringList& excludedFiles,
    const QStringList& excludedFolders);

// Copies the content of from into to (created with its parents when missing), hidden
// entries included. overwrite replaces files that exist at the target. Without
// ignoreErrors the first failure, in a sub-folder too, ends the copy with false; with
// it the copy goes on and the result is true.
bool CopyDirectoryTree(const QString& from, const QString& to, bool overwrite, bool ignoreErrors);

// Moves the files directly inside from into to (created, one level, when missing);
// sub-folders are copied with CopyDirectoryTree and stay in from. A source file is
// removed only after its copy succeeded. Failures as in CopyDirectoryTree.
bool MoveDirectoryTree(const QString& from, const QString& to, bool overwrite, bool ignoreErrors);

// Copies one file; backslashes in to become "/". True at once when from equals to.
bool CopyFileTo(const QString& from, const QString& to, bool overwrite);
