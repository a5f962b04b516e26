#pragma once

#include <vector>

#include <QString>
#include <QStringList>

#include "DevMode.h"
#include "PrintJobLimits.h"

namespace Json {
class Value;
}

// Packs an accepted print job into the archive that travels to the printer host. The job
// folder (below the spool folder) arrives holding the page images "1.bmp", "2.bmp", ... of
// the virtual printer; packing leaves, at the moment of zipping:
//   img/<i>.bmp     the pages 1..pageNum, converted for the printer's paper
//   set/set.set     the request (without "cmd") plus "printer_config", styled JSON in GBK
//   mod/data.data   8-byte little-endian length L, then the record's first L bytes
//                   (L = dmSize, at most 220)
//   anything else the virtual printer left there, unchanged.
// The archive is "<job folder>.zip" beside the folder, holding the folder under its own name
// as its one top-level folder (PrintRequestActionDataDriver::CompressPrintImages). The folder is
// deleted only once the archive is good.
// Everything runs on the calling thread and blocks it for the conversion and the zipping.
namespace PrintJobPacking {

// The folder below the job folder where the virtual printer leaves each page's archive entry data
// (the zip library's ZipEntryData.h), made as the page was drawn: packing moves it along with the
// page ("<page>.bmp" to "img/<page>.bmp"), drops it for a page it converts, and the zip library
// takes it as the entry's data instead of deflating the page again. It stays out of the archive.
inline constexpr const char* ENTRY_DATA_FOLDER = ".entries";

// The tray texts the caller shows before packing and when packing fails.
extern const QString START_MESSAGE;
extern const QString FAILURE_MESSAGE;
// The text for the user of a job whose packing met a full disk: the room it needs, in MB.
QString NoRoomToPackText(qint64 neededBytes);
// The document name used when the job has none.
extern const QString DEFAULT_DOCUMENT_NAME;

struct Job
{
    QString folder; // the job folder, "/" separators, trailing "/" optional
    QString spoolRoot; // the spool folder the job folder must be a direct child of
    int pageCount = 0; // pages the virtual printer wrote, already bounded by the caller
    platform::DEVMODEW devMode;
    QString documentName; // fFilename; DEFAULT_DOCUMENT_NAME when empty
    QString printerEmail; // pEmail
    QString printerName; // pDname
    QString account; // fEmail: the signed-in account
    qint64 uploadLimit = MAX_UPLOAD_BYTES; // the largest archive the print service takes
};

struct Result
{
    bool ok = false;
    QString archivePath; // "imgZippath"
    int pageNum = 0;
    int totalPage = 0; // dmCopies for a single page printed more than once, else pageNum
    QString documentName;
    QString error; // for the log when !ok
    // When !ok because the job is beyond what the printer host reads or the print service
    // takes: the text for the user, naming the limit; when the disk filled while it was zipped:
    // NoRoomToPackText. Empty for any other failure.
    QString refusal;
    qint64 unpackedBytes = 0; // of the job folder as packed
    qint64 archiveBytes = 0;
};

// Packs the job and completes request with "pageNum", "totalPage", "pEmail", "pDname",
// "fFilename", "imgZippath" and "fEmail" (the request never receives "printer_config";
// request members "cmd" are left out of set.set), and once packed with "unpacked_bytes" and
// "zip_bytes", which let the printer host see whether it has room before it allows the job.
// printerConfig is the printer's property configuration document. Before zipping, the pages
// are checked against the printer host's bounds (the custom paper before any page is converted,
// CheckCustomPaper, then the pages, CheckPages) and against the print service's upload limit: a
// job whose samples estimate it more than a quarter over it (EstimateArchiveBytes,
// FarOverUploadLimit) is refused unzipped when a spread of its pages leaves no real doubt that it
// passes it (EstimateArchiveBytesFromSpread, OverUploadLimitBeyondDoubt); the zipping stops once
// the archive passes the limit: a job beyond them is refused (the refusal says why). ok only when the zip library
// reported success and the archive exists; the job folder is then deleted (entries that cannot be deleted stay). On a
// failure the job folder with its pages is kept and no archive is left behind.
Result Pack(const Job& job, const Json::Value& printerConfig, Json::Value* request);

// mod/data.data in the job folder. False when it cannot be written.
bool AddDevmodToFile(const QString& folder, const platform::DEVMODEW& devMode);

// set/set.set in the job folder: request (minus "cmd") plus "printer_config". False when the
// file could not be written.
bool AddSettingToFile(const QString& folder, const Json::Value& request, const Json::Value& printerConfig);

// Moves the pages 1..pageNum of the job folder into img/, converted for the custom paper of
// printerConfig ("is_customer_paper" 1 with positive "customer_paper_w" and
// "customer_paper_h": scaled to the paper width when "customer_paper_cut_algin" is 1, else
// cut to it); without a custom paper the files move unchanged. A page that cannot be
// converted, or whose size is unknown or would be beyond the largest page once converted
// (CheckCustomPaper), moves unchanged rather than being lost. Returns the number of pages in img/.
int ConvertPages(const QString& folder, int pageNum, const Json::Value& printerConfig);

// The custom paper of printerConfig (as ConvertPages reads it) against what the printer host
// reads, before any page is converted: a paper larger than A3 (LARGEST_PAPER_SHORT_MM x
// LARGEST_PAPER_LONG_MM, either way up), or one that would make a page 1.bmp .. <pageNum>.bmp of
// the job folder larger than the largest page, measured from the pages' headers. Empty when it
// passes or there is no custom paper, else the text for the user, naming the printer setting.
QString CheckCustomPaper(const QString& folder, int pageNum, const Json::Value& printerConfig);
// The pages img/1.bmp .. img/<pageNum>.bmp of the job folder against what the printer host
// reads (PrintJobLimits.h): at most MAX_JOB_PAGES pages, none larger than the largest paper
// or than MAX_JOB_PAGE_IMAGE_BYTES. Empty when they pass, else the text for the user.
QString CheckPages(const QString& folder, int pageNum);
// Pages EstimateArchiveBytes deflates; a job of no more pages has no estimate.
inline constexpr int ESTIMATE_SAMPLE_PAGES = 8;
// The pages of a job of pageNum pages that an estimate deflates: ESTIMATE_SAMPLE_PAGES spread
// evenly over the whole job, the first and the last among them, in order; none for a job of no
// more pages than that. For no period of 2 pages or more do they all fall on the same page of
// the period, so a document that repeats (a form, a chapter opening every so many pages) never
// has only its heavy pages sampled.
std::vector<int> EstimateSamplePages(int pageNum);
// What each page image of paths takes in an archive: deflated as the zip library does (level 1)
// plus the entry's headers. The pages are deflated side by side, one thread each up to the
// machine's cores, each read a piece at a time. -1 for a page that is missing or larger than
// MAX_JOB_PAGE_IMAGE_BYTES.
std::vector<qint64> DeflatedPageBytes(const QStringList& paths);
// An estimate, from a sample of its pages, of the archive of pageNum pages: the sampled pages as
// they deflate plus every other page at the smallest sample's size. It is no bound either way:
// pages not sampled may deflate better (a blank page in a text document) or worse (the dense
// pages of a job whose samples fell on light ones) than that. 0 without samples, with a sample
// that is not positive or with no more pages than samples.
qint64 ArchiveBytesFromSamples(const std::vector<qint64>& sampled, int pageNum);
// count pages of a job of pageNum pages (all of them when count is larger), one in each of count
// equal stretches of it, in order, each at a place in its stretch that follows no period: a
// document that repeats every so many pages has each page of its period about as often among
// them as the others, however the period and the stretches meet. The same for the same figures.
std::vector<int> SpreadPages(int pageNum, int count);
// How many standard errors an estimate from a spread must pass the limit by to refuse a job.
inline constexpr int SPREAD_DOUBT_ERRORS = 4;
// An estimate of the archive of pageNum pages once countedPages of them are drawn and deflated
// (countedBytes together), among them the pages of a SpreadPages spread (spread, their bytes
// each, in the order of their pages): every page not counted at the spread pages' mean.
// *doubt is SPREAD_DOUBT_ERRORS times the estimate's standard error as the differences of
// neighbouring spread pages give it. 0, and no doubt, without a spread; the counted bytes alone
// when every page is counted.
qint64 ArchiveBytesFromSpread(qint64 countedBytes,
    int countedPages,
    const std::vector<qint64>& spread,
    int pageNum,
    qint64* doubt);
// The fewest pages a spread must hold to decide anything: fewer tell their doubt too roughly.
inline constexpr int MIN_SPREAD_PAGES = 30;
// A spread takes at most this share (1 / SPREAD_SHARE_DIVISOR) of the job's pages.
inline constexpr int SPREAD_SHARE_DIVISOR = 4;
// The most page file bytes the spread of EstimateArchiveBytesFromSpread deflates.
inline constexpr qint64 SPREAD_BYTES = 1024LL * 1024 * 1024;
// The archive of the job folder's pages img/1.bmp .. img/<pageNum>.bmp, estimated from a
// SpreadPages spread of them (ArchiveBytesFromSpread, with its *doubt): as many pages as
// SPREAD_BYTES of page files hold at their average, at most a SPREAD_SHARE_DIVISOR-th of the job;
// *spreadPages how many. 0, and no spread, when fewer than MIN_SPREAD_PAGES fit, or a spread page
// is missing or larger than MAX_JOB_PAGE_IMAGE_BYTES.
qint64 EstimateArchiveBytesFromSpread(const QString& folder, int pageNum, qint64* doubt, int* spreadPages);
// Whether an estimate and its doubt leave no real doubt that the archive passes the limit.
bool OverUploadLimitBeyondDoubt(qint64 estimate, qint64 doubt, qint64 uploadLimit);
// Whether an estimate passes the limit by more than a quarter of it: a job whose samples say so
// may be far beyond the limit, and is judged from a spread of its pages before it is zipped. The
// samples alone never refuse it: its unsampled pages may deflate better than they do.
bool FarOverUploadLimit(qint64 estimate, qint64 uploadLimit);
// The archive of the job folder's pages img/1.bmp .. img/<pageNum>.bmp, estimated: the
// ArchiveBytesFromSamples of the EstimateSamplePages among them (the few bytes of the settings and
// the record are left out). 0 when there is no estimate: no more pages than the sample, or a
// sampled page missing or larger than MAX_JOB_PAGE_IMAGE_BYTES. Reads and deflates the sampled
// pages side by side (under a second for colour A4 pages).
qint64 EstimateArchiveBytes(const QString& folder, int pageNum);
// The most bytes the pages img/1.bmp .. img/<pageNum>.bmp of the job folder can take in an
// archive: deflate stores what it cannot shrink, with a few bytes a block, and each entry adds
// its headers. A job that stays clear of the upload limit by this bound is zipped without an
// estimate (colour A4 pages as the virtual printer draws them: about 49 under the default limit).
qint64 ArchiveBytesAtMost(const QString& folder, int pageNum);
// The most one page image file of pageFileBytes can take in an archive, stored as it is with its
// deflate blocks' and its entry's headers.
qint64 ArchiveBytesAtMost(qint64 pageFileBytes);
// What the pages img/1.bmp .. img/<pageNum>.bmp of the job folder take in the archive, exactly, from
// their entry data (ENTRY_DATA_FOLDER) with their entries' headers; -1 when a page has none that
// matches it (an older virtual printer, a converted page).
qint64 PreparedPageBytes(const QString& folder, int pageNum);
// The pages of a job of pageNum pages and archiveBytes that one upload of uploadLimit takes,
// at the job's average page size, rounded down; pageNum when archiveBytes is not positive.
int PagesThatFit(int pageNum, qint64 archiveBytes, qint64 uploadLimit);
// The text for the user of an archive of archiveBytes over the print service's upload limit,
// naming the limit and how many pages would fit; an estimate from estimatedFrom of the pages
// (more than 0 and fewer than pageNum) says so and from how many. Exact for any figures.
QString TooLargeForUploadText(int pageNum, qint64 archiveBytes, qint64 uploadLimit, int estimatedFrom = 0);
// The upload limit of config.ini's UPLOAD_LIMIT_KEY: a whole number of bytes, at most
// virtualprinter::MAX_FIGURE (what the virtual printer reads back; a larger one is taken as that);
// MAX_UPLOAD_BYTES when the text is empty or not a positive number.
qint64 UploadLimitFromSetting(const QString& text);
// config.ini key of the most the print service takes in one upload, in bytes, for a service
// whose limit differs from MAX_UPLOAD_BYTES.
inline constexpr const char* UPLOAD_LIMIT_KEY = "Upload_Max_Bytes";

} // namespace PrintJobPacking
