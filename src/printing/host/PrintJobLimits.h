#pragma once

#include <QtGlobal>

// Bounds the printer host puts on what a remote sender asks of its printers and on what its
// job archive may cost the host to read. The sender checks a job against the same bounds
// before it packs it, so a job the host would refuse never travels.

// At most this many copies of one job, whatever its settings record asks for.
constexpr int MAX_JOB_COPIES = 99;
// At most this many page images ("img/1.bmp" ... "img/2000.bmp") in one job: as many as the
// virtual printer draws for one job (pages times copies).
constexpr int MAX_JOB_PAGES = 2000;
// The largest "set/set.set" read (the settings are a few KiB of JSON).
constexpr qint64 MAX_JOB_SETTINGS_BYTES = 1024 * 1024;
// The largest "mod/data.data" read (an 8-byte count and the 220-byte record).
constexpr qint64 MAX_JOB_DEVMODE_BYTES = 4 * 1024;
// The virtual printer draws its pages at 150 dpi on papers up to A3 (842 x 1191 points), so no
// page image of a job is larger than A3 at that resolution, either way up: 1756 x 2483 pixels,
// each side rounded up and one more, as the printer's renderer counts them. A page whose picture
// would decode to more is refused before it is decoded.
constexpr int MAX_JOB_PAGE_DPI = 150;
constexpr int LARGEST_PAPER_SHORT_POINTS = 842;
constexpr int LARGEST_PAPER_LONG_POINTS = 1191;
constexpr int MAX_JOB_PAGE_SHORT_SIDE = (LARGEST_PAPER_SHORT_POINTS * MAX_JOB_PAGE_DPI + 71) / 72 + 1;
constexpr int MAX_JOB_PAGE_LONG_SIDE = (LARGEST_PAPER_LONG_POINTS * MAX_JOB_PAGE_DPI + 71) / 72 + 1;
// The same paper in millimetres, for a printer's custom paper: a larger one is refused by the
// sender before it converts a page for it.
constexpr int LARGEST_PAPER_SHORT_MM = 297;
constexpr int LARGEST_PAPER_LONG_MM = 420;
// The largest page image file: the largest page as an uncompressed bitmap of 4 bytes a pixel
// (the virtual printer's are 3) with its header and palette: 17,506,128 bytes.
constexpr qint64 MAX_JOB_PAGE_HEADER_BYTES = 64 * 1024;
constexpr qint64 MAX_JOB_PAGE_IMAGE_BYTES
    = qint64(MAX_JOB_PAGE_SHORT_SIDE) * MAX_JOB_PAGE_LONG_SIDE * 4 + MAX_JOB_PAGE_HEADER_BYTES;
// What a job may hold unpacked: every page at its largest, the settings and the record
// (35,013,308,672 bytes). Every job of pages the host reads fits; whether the host has the room
// is asked of its disk before the archive is fetched and again before it is unpacked.
constexpr qint64 MAX_JOB_UNPACKED_BYTES
    = MAX_JOB_PAGES * MAX_JOB_PAGE_IMAGE_BYTES + MAX_JOB_SETTINGS_BYTES + MAX_JOB_DEVMODE_BYTES;
// The entries of a job archive: the job folder, "img/", "set/", "mod/", the two files and the
// pages, with a few to spare for what else the virtual printer left beside them.
constexpr int MAX_JOB_ARCHIVE_ENTRIES = MAX_JOB_PAGES + 16;
// The largest job archive the host downloads. The print service takes far less in one upload
// (MAX_UPLOAD_BYTES): colour A4 pages at 150 dpi, as the virtual printer draws them, deflate to
// about 0.2 MB a page of text and 5 MB a page of photographs.
constexpr qint64 MAX_JOB_ARCHIVE_BYTES = 2LL * 1024 * 1024 * 1024;
// The largest job archive the print service takes as one upload ("index/upload"): a larger one
// is refused by the sender before it asks the host.
constexpr qint64 MAX_UPLOAD_BYTES = 256LL * 1024 * 1024;

// The longest job uuid, in UTF-8 bytes: the sender's journal names its entries by it and refuses a longer one,
// and the host refuses every command of a job whose uuid is longer.
constexpr int MAX_JOB_UUID_LENGTH = 64;

// Megabytes (MiB) for the user, rounded up, so that a size just over a limit never reads as the
// limit; 0 for none. Exact for any qint64.
constexpr qint64 MEGABYTE = 1024 * 1024;
constexpr qint64 MegabytesUp(qint64 bytes)
{
    return bytes <= 0 ? 0 : bytes / MEGABYTE + (bytes % MEGABYTE != 0 ? 1 : 0);
}
