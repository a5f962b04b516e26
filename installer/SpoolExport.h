#pragma once

#include <functional>

#include <QString>
#include <QVector>

// Saving the pages of a spooled job as EMF files, one file per page: report.emf,
// report_002.emf, report_003.emf, ... The job is the virtual printer's spool file whose
// document name matches (the newest of them), else the first spool file by name; its pages are
// the page data records of the spool file, each written exactly as it stands in the file.
namespace installer {

// What the export needs from outside: where the spool files lie, the save dialog and the
// shell's "open".
struct SpoolExportEnvironment
{
    QString spoolFolder;
    // Shows the save dialog with the initial file name. False when the user cancelled; else the
    // chosen path and the text of the file type chosen (as "EMF  files (*.emf)").
    std::function<bool(const QString& initialName, QString* path, QString* fileTypeText)> askTargetPath;
    // Opens a written file in the user's viewer.
    std::function<void(const QString& path)> openFile;
};

// A page: where its EMF data lies in the spool file.
struct SpoolPage
{
    qint64 offset = 0;
    qint64 size = 0;
};

// Command lines longer than this are refused.
constexpr int MAX_EXPORT_LINE_CHARS = 511;
// A spool file naming more pages than this is refused, as the print road refuses such a job.
constexpr int MAX_EXPORT_PAGES = 2000;

// Runs the export for the command line (the document name is the text after its first "*";
// without one nothing happens). Returns the number of page files written.
int exportSpoolToEmf(const QString& commandLine, const SpoolExportEnvironment& environment);

// The dialog's initial name: an extension of up to 4 characters is cut off, and / \ : * ? < > | "
// and "." become "_".
QString cleanDocumentName(const QString& documentName);

// The target for a name chosen in the dialog: the chosen path when its file name has a ".",
// else the path with the file type's extension (from its first "." on, a final ")" dropped);
// empty when the file type holds no ".".
QString targetFromDialog(const QString& chosenPath, const QString& fileTypeText);

// Page 1 is the target; page n is base + "_" + n in at least three digits + extension.
QString makePageFileName(const QString& target, int page);

// The spool file of the document (see above); empty when the folder holds none.
QString findSpoolFile(const QString& folder, const QString& documentName);

// The pages of a spool file, in order; empty when it is no spool file, its first record is
// not a page or it holds more than MAX_EXPORT_PAGES pages.
QVector<SpoolPage> readSpoolPages(const QString& spoolPath);

// Writes one page's EMF data into pageFile (replacing it); false when that failed.
bool writePageFile(const QString& spoolPath, const QString& pageFile, const SpoolPage& page);

} // namespace installer
