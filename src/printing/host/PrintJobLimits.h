#pragma once

#include <QtGlobal>

// Bounds the printer host puts on what a remote sender asks of its printers and on what its
// job archive may cost the host to read.

// At most this many copies of one job, whatever its settings record asks for.
constexpr int MAX_JOB_COPIES = 99;
// At most this many page images ("img/1.bmp" ... "img/2000.bmp") in one job.
constexpr int MAX_JOB_PAGES = 2000;
// The largest "set/set.set" read (the settings are a few KiB of JSON).
constexpr qint64 MAX_JOB_SETTINGS_BYTES = 1024 * 1024;
// The largest "mod/data.data" read (an 8-byte count and the 220-byte record).
constexpr qint64 MAX_JOB_DEVMODE_BYTES = 4 * 1024;
// The largest page image read.
constexpr qint64 MAX_JOB_PAGE_IMAGE_BYTES = 256LL * 1024 * 1024;
// The virtual printer draws its pages at 150 dpi on papers up to A3 (842 x 1191 points), so no
// page image of a job is larger than A3 at that resolution, either way up: 1756 x 2483 pixels,
// each side rounded up and one more, as the printer's renderer counts them. A page whose picture
// would decode to more is refused before it is decoded.
constexpr int MAX_JOB_PAGE_DPI = 150;
constexpr int LARGEST_PAPER_SHORT_POINTS = 842;
constexpr int LARGEST_PAPER_LONG_POINTS = 1191;
constexpr int MAX_JOB_PAGE_SHORT_SIDE = (LARGEST_PAPER_SHORT_POINTS * MAX_JOB_PAGE_DPI + 71) / 72 + 1;
constexpr int MAX_JOB_PAGE_LONG_SIDE = (LARGEST_PAPER_LONG_POINTS * MAX_JOB_PAGE_DPI + 71) / 72 + 1;
// The largest job archive the host downloads: 2000 A4 pages in colour at 150 dpi, as the virtual
// printer draws them, deflate to well under this even as photographs (about 0.9 MB a page).
constexpr qint64 MAX_JOB_ARCHIVE_BYTES = 2LL * 1024 * 1024 * 1024;
