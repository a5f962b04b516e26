#pragma once

#include <json/value.h>

#include <QSize>
#include <QString>

#include "DevMode.h"

class PrintJobFiles;

// What the printer host reads from a job, before anything of it reaches a printer: from its
// archive as it stands (PrintJobFiles::InArchive) or from the folder an archive was unpacked
// into. Every file is a sender's and is checked against its bound (PrintJobLimits.h) before it
// is read; links are never followed. Pure file reads: no Qt objects beyond Core and the picture
// headers' reader, so the fuzz target can run it on any folder.
namespace PrintJobFolder {

// What a usable job folder holds.
struct Contents
{
    Json::Value settings; // "set/set.set": a JSON object
    QString settingsText; // its whole text
    platform::DEVMODEW devMode; // "mod/data.data"; zeroed when the file is not there
    int pageCount = 0; // "img/1.bmp" ... "img/<pageCount>.bmp", consecutive from 1
};

// The job in an extraction folder: the first folder directly inside it, in case-insensitive
// name order, whose name has 4 or more characters (no links, no hidden folders: names that
// begin with a dot). Empty when there is none.
QString FindJobFolder(const QString& extractionFolder);

// Reads the job's files. False, with the reason in *error, when "set/set.set"
// is missing, larger than MAX_JOB_SETTINGS_BYTES or no JSON object; when "mod/data.data" is
// larger than MAX_JOB_DEVMODE_BYTES; or when CountPages fails. *contents is complete only on
// success.
bool Read(const PrintJobFiles& files, Contents* contents, QString* error);
// Read of the files in a job folder (no trailing "/").
bool Read(const QString& jobFolder, Contents* contents, QString* error);

// The number of page images "img/1.bmp", "img/2.bmp", ... up to the first number that is not
// there. -1, with the reason in *error, when there is no page, more than MAX_JOB_PAGES, or a
// page that is not a plain file, is larger than MAX_JOB_PAGE_IMAGE_BYTES or is a picture that
// would decode beyond PageFitsLargestPaper (found from its bytes, nothing decoded; a page whose
// picture cannot be read is left for the printing to skip). What "set/set.set" says of the
// page count is never used: the host prints the pages that came.
int CountPages(const PrintJobFiles& files, QString* error);
int CountPages(const QString& jobFolder, QString* error);

// The name of page image pageNumber among the job's files: "img/<pageNumber>.bmp".
QString PageName(int pageNumber);

// True when a page image of this many pixels fits the largest paper at the highest resolution
// of the virtual printer (PrintJobLimits.h), either way up.
bool PageFitsLargestPaper(const QSize& pixels);

// The DEVMODEW record of a "mod/data.data" file's bytes: an 8-byte little-endian count, then
// the record's bytes. At most min(count, 220, bytes present) bytes are read; the rest of the
// record stays zero. Bytes too short for the count (a missing or unreadable file has none) give
// a zeroed record.
platform::DEVMODEW DevModeOf(const QByteArray& bytes);

} // namespace PrintJobFolder
