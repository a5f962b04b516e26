#pragma once

#include <QByteArray>
#include <QString>

// The datagram the virtual printer sends for each job, read without any state or file system
// access. Its text part (up to the first zero byte, at most 1024 bytes, read as UTF-8) holds
// "#"-separated fields:
//   netprinter # 0 # <last page image path> # <document name> # <spare> # <email> # <device name>
//   # <copies> # <record length n> # ... netprinter#TV#driver<printer id> # <DEVMODEW record bytes>
// The record starts right after the last "#" before the first zero byte.
//
// The caller keeps the order of the checks around its own state:
//   NotForUs → drop silently; account signed out → log and drop (nothing remembered);
//   Dropped → drop silently; text equal to the last one → duplicate; remember text;
//   InvalidRequest → log "error1"; same spoolFolder as the last accepted job → duplicate;
//   OutsideSpool, BadImageCount → log and drop; Accepted → go on (and check the job folder on
//   disk with platform::isUsableJobFolder).
struct PrintDatagram {
    enum class Result {
        Accepted,
        NotForUs,       // no field, or field 0 is not "netprinter"
        Dropped,        // field 1 is not "0", or fewer than 9 fields
        InvalidRequest, // exactly 9 fields: no record part
        OutsideSpool,   // the page images are not in a job folder directly below the spool folder
        BadImageCount,  // the image count is not a number from 1 to MaxImages
    };

    static constexpr int MaxImages = 2000;
    static constexpr int DevModeSize = 220;

    Result result = Result::NotForUs;
    QByteArray text;        // the text part as rewritten (invalid UTF-8 replaced), for the duplicate rule
    QString pageImagePath;  // field 2 as sent
    QString spoolFolder;    // its folder, in platform::spoolFolderKey form (trailing "/")
    int imageCount = 0;     // the page image's base name
    QString documentName;   // field 3; may itself contain "#"
    QString spare;          // field 4, unused
    QString email;          // field 5
    QString deviceName;     // field 6
    int copies = 0;         // field 7, 0 when not a number
    int devModeLength = 0;  // field 8 as declared, 0 when not a number
    QByteArray devMode;     // DevModeSize bytes: the first min(n, 220) record bytes sent, then zeros
    int printerId = 0;      // 0 for the user's default printer
};

// spoolRoot is the spool folder (platform::spoolFolder()) the job folder must lie directly below.
PrintDatagram parsePrintDatagram(const QByteArray& datagram, const QString& spoolRoot);

// The number of pages: the image count divided by the record's copies when those are not 0,
// and at least 1.
int printPageCount(int imageCount, int devModeCopies);

// A text field as the writer sends it: each "#" becomes the full-width "\uFF03" and zero
// characters are left out, so no text (a document title, a queue name) can add a separator,
// move the fields after it, name a printer with a marker of its own or end the text part early.
QString printDatagramField(const QString& text);

// The datagram the virtual printer sends for these fields (result, text, spoolFolder and
// imageCount are not read; the text fields go through printDatagramField; devMode is sent
// whole after the printer id).
QByteArray writePrintDatagram(const PrintDatagram& job);
