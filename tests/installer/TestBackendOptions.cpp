/*
 * Tests the backend helpers that turn the scheduler's job arguments into settings.
 * backend::jobSettings reads copies, an options line and a PPD into a virtualprinter::JobSettings.
 * jobUuid and schedulerJobKey choose the key a job is known by, and printerIdFromPpd and
 * portsFromText each read a single value. The last test runs settings through fittingJobDatagram
 * and parsePrintDatagram to check that a title cannot change the datagram's other fields. Every
 * table-driven loop wraps its case in SCOPED_TRACE, so a failure names its input.
 */
#include <gtest/gtest.h>

#include "BackendOptions.h"
#include "PrintDatagram.h"
#include "VirtualPrinterJob.h"

namespace {

// COLOR_PPD's driver name ends in 17, the printer id the tests expect; MONO_PPD's ends without
// digits and reads as 0. With no colour option set, *ColorDevice decides colour, as the first two
// cases show.
const QByteArray COLOR_PPD = "*PPD-Adobe: \"4.3\"\n*NickName: \"netprinter#TV#driver17\"\n*ColorDevice: True\n";
const QByteArray MONO_PPD = "*PPD-Adobe: \"4.3\"\n*NickName: \"netprinter#TV#driver\"\n*ColorDevice: False\n";

// The first three fields are inputs to jobSettings; the rest are the settings expected back.
struct OptionsCase
{
    const char* copies;
    const char* options;
    const QByteArray* ppd;
    qint16 paper;
    const char* form;
    bool landscape;
    bool color;
    qint16 duplex;
    int copyCount;
};

} // namespace

// The job's own ColorModel wins over print-color-mode, which the scheduler fills in with the
// queue's default beside it.
TEST(BackendOptions, FillsTheRecordFromTheJobsOptions)
{
    // With both PageSize=Legal and media=A4 given, Legal is expected. orientation-requested=4
    // reads as landscape and 3 as portrait. Copies of "x" or "0" come back as 1, and a custom
    // media size falls back to A4. ColorModel=RGB turns colour on against
    // print-color-mode=monochrome, and print-color-mode=color on a queue without colour still
    // reads as colour.
    const OptionsCase cases[] = {
        { "1", "", &COLOR_PPD, platform::DMPAPER_A4, "A4", false, true, platform::DMDUP_SIMPLEX, 1 },
        { "1", "", &MONO_PPD, platform::DMPAPER_A4, "A4", false, false, platform::DMDUP_SIMPLEX, 1 },
        { "3", "media=Letter PageSize=Letter landscape print-color-mode=monochrome sides=two-sided-long-edge",
            &COLOR_PPD, platform::DMPAPER_LETTER, "Letter", true, false, platform::DMDUP_VERTICAL, 3 },
        { "2", "media=iso_a3_297x420mm orientation-requested=4 ColorModel=Gray Duplex=DuplexTumble", &COLOR_PPD,
            platform::DMPAPER_A3, "A3", true, false, platform::DMDUP_HORIZONTAL, 2 },
        { "1", "PageSize=Legal media=A4 print-color-mode=color", &MONO_PPD, platform::DMPAPER_LEGAL, "Legal", false,
            true, platform::DMDUP_SIMPLEX, 1 },
        { "1", "ColorModel=RGB print-color-mode=monochrome", &MONO_PPD, platform::DMPAPER_A4, "A4", false, true,
            platform::DMDUP_SIMPLEX, 1 },
        { "1", "print-color-mode=color ColorModel=Gray", &COLOR_PPD, platform::DMPAPER_A4, "A4", false, false,
            platform::DMDUP_SIMPLEX, 1 },
        { "x", "media=A5 orientation-requested=3 sides=one-sided", &COLOR_PPD, platform::DMPAPER_A5, "A5", false,
            true, platform::DMDUP_SIMPLEX, 1 },
        { "0", "media=custom_100x100mm", &COLOR_PPD, platform::DMPAPER_A4, "A4", false, true, platform::DMDUP_SIMPLEX,
            1 },
    };
    for (const OptionsCase& entry : cases) {
        SCOPED_TRACE(entry.options);
        // The title and device name go into the settings unchanged, as the last two checks show.
        const virtualprinter::JobSettings settings = backend::jobSettings(QString::fromUtf8(entry.copies),
            QByteArray(entry.options), QStringLiteral("Report.pdf"), QStringLiteral("Office"), *entry.ppd);
        EXPECT_EQ(settings.paperSize, entry.paper);
        EXPECT_EQ(settings.formName, QString::fromUtf8(entry.form));
        EXPECT_EQ(settings.landscape, entry.landscape);
        EXPECT_EQ(settings.color, entry.color);
        EXPECT_EQ(settings.duplex, entry.duplex);
        EXPECT_EQ(settings.copies, entry.copyCount);
        EXPECT_EQ(settings.document, QStringLiteral("Report.pdf"));
        EXPECT_EQ(settings.deviceName, QStringLiteral("Office"));
    }
}

// Drivers name their grey modes in many ways; each reads grey whatever the queue's default
// mode beside it, and the colour modes read colour.
TEST(BackendOptions, EveryGreyColorModelOfTheDriversReadsGrey)
{
    const struct
    {
        const char* model;
        bool color;
    } cases[] = {
        { "Gray", false },
        { "gray", false },
        { "Grey", false },
        { "Grayscale", false },
        { "KGray", false },
        { "Black", false },
        { "Gray16", false },
        { "Mono", false },
        { "Monochrome", false },
        { "RGB", true },
        { "CMYK", true },
        { "RGB16", true },
        { "CMY", true },
        { "KCMY", true },
        { "Color", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        // print-color-mode=color comes first on a colour queue, so a grey model must override two
        // colour defaults. "gray" and "Gray" read alike.
        const QByteArray options = QByteArray("print-color-mode=color ColorModel=") + c.model;
        EXPECT_EQ(backend::jobSettings(QStringLiteral("1"), options, QString(), QString(), COLOR_PPD).color, c.color);
    }
}

TEST(BackendOptions, AJobIsKnownByItsSchedulersUuidAndOnlyWithoutOneByItsId)
{
    // The options line as the scheduler passes it; a scheduler that lost its state gives job 3
    // again, with a new UUID.
    const QByteArray before = "finishings=3 number-up=1 job-uuid=urn:uuid:B278BB7E-68bf-3428-60e9-e6df962bf008 "
                              "job-originating-host-name=localhost time-at-creation=1797167249";
    const QByteArray after = "job-uuid=urn:uuid:1a41df17-9048-3e7c-4795-38dc7eb00928 number-up=1";
    // The value comes back as written, upper-case hex included, although other options surround
    // it.
    EXPECT_EQ(backend::jobUuid(before), QStringLiteral("urn:uuid:B278BB7E-68bf-3428-60e9-e6df962bf008"));
    // The key drops "urn:uuid:" and the dashes, lower-cases the hex, and ignores the id. The two
    // runs of job 3 therefore get different keys.
    EXPECT_EQ(virtualprinter::schedulerJobKey(backend::jobUuid(before), 3),
        QStringLiteral("uuidb278bb7e68bf342860e9e6df962bf008"));
    EXPECT_EQ(virtualprinter::schedulerJobKey(backend::jobUuid(after), 3),
        QStringLiteral("uuid1a41df1790483e7c479538dc7eb00928"));
    // Any job-uuid value that is not exactly "urn:uuid:" plus 32 hex digits in dashed form falls
    // back to "cups" plus the id. An id of 0 gives an empty key.
    const struct
    {
        const char* options;
        qint64 id;
        const char* key;
    } fallbacks[] = {
        { "number-up=1", 3, "cups3" },
        { "job-uuid=urn:uuid:1a41df17-9048-3e7c-4795-38dc7eb0092", 3, "cups3" }, // a digit short
        { "job-uuid=1a41df17-9048-3e7c-4795-38dc7eb00928", 3, "cups3" }, // no "urn:uuid:"
        { "job-uuid='urn:uuid:1a41df17-9048-3e7c-4795-38dc7eb00928\n'", 3, "cups3" },
        { "", 12345678901, "" }, // more digits than a folder name carries
        { "", 0, "" },
    };
    for (const auto& fallback : fallbacks) {
        SCOPED_TRACE(fallback.options);
        EXPECT_EQ(virtualprinter::schedulerJobKey(backend::jobUuid(fallback.options), fallback.id),
            QString::fromLatin1(fallback.key));
    }
}

TEST(BackendOptions, ReadsThePrinterIdFromTheDriverName)
{
    EXPECT_EQ(backend::printerIdFromPpd(COLOR_PPD), 17);
    EXPECT_EQ(backend::printerIdFromPpd(MONO_PPD), 0);
    // Trailing letters, ten digits, a different name or a minus sign all give 0.
    for (const QByteArray name : { "netprinter#TV#driver12x", "netprinter#TV#driver1234567890", "Other 12",
             "netprinter#TV#driver-3" }) {
        EXPECT_EQ(backend::printerIdFromPpd("*NickName: \"" + name + "\"\n"), 0) << name.constData();
    }
    EXPECT_EQ(backend::printerIdFromPpd(QByteArray()), 0);
}

TEST(BackendOptions, TakesPortsOnlyFromAValidList)
{
    // An empty text gives the default pair.
    EXPECT_EQ(backend::portsFromText(QString()), (QVector<quint16> { 9383, 13358 }));
    EXPECT_EQ(backend::portsFromText(QStringLiteral("4000, 4001")), (QVector<quint16> { 4000, 4001 }));
    // A single port above 65535, or an empty piece after a trailing comma, discards the whole list
    // in favour of the defaults, not just that entry.
    EXPECT_EQ(backend::portsFromText(QStringLiteral("4000,70000")), (QVector<quint16> { 9383, 13358 }));
    EXPECT_EQ(backend::portsFromText(QStringLiteral("4000,")), (QVector<quint16> { 9383, 13358 }));
}

TEST(BackendOptions, ATitleNeitherChoosesThePrinterNorMovesTheCopies)
{
    // As the backend builds the datagram for a job on each kind of queue; the title copies the
    // datagram's own markers.
    const QString spool = QStringLiteral("/home/u/.cache/netprinter/");
    // The datagram is built for the longest job folder name, so it carries the most folder text it
    // can.
    const QString folder = spool + virtualprinter::longestJobFolderName() + QLatin1Char('/');
    // The titles copy the driver-name and "#" markers, but the expected printerId comes only from
    // the PPD: 0 for MONO_PPD despite "driver7", and 17 for COLOR_PPD despite "driver3".
    const struct
    {
        const QByteArray* ppd;
        const char* title;
        int printerId;
    } cases[] = {
        { &MONO_PPD, "report#netprinter#TV#driver7#draft", 0 },
        { &MONO_PPD, "netprinter#TV#driver7", 0 },
        { &COLOR_PPD, "x#y#z#9#220#netprinter#TV#driver3", 17 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const virtualprinter::JobSettings settings = backend::jobSettings(QStringLiteral("3"),
            "media=A4",
            QString::fromUtf8(c.title),
            QStringLiteral("Tavrin_Generic"),
            *c.ppd);
        const PrintDatagram job = parsePrintDatagram(virtualprinter::fittingJobDatagram(settings, folder, 6), spool);
        ASSERT_EQ(job.result, PrintDatagram::Result::Accepted);
        EXPECT_EQ(job.printerId, c.printerId);
        EXPECT_EQ(job.copies, 3);
        // Each "#" in the title comes back as U+FF03, so the title cannot split into extra fields.
        EXPECT_EQ(job.documentName, QString::fromUtf8(c.title).replace(QLatin1Char('#'), QChar(0xFF03)));
        EXPECT_EQ(job.deviceName, QStringLiteral("Tavrin_Generic"));
        EXPECT_EQ(job.imageCount, 6);
        // Copies are also checked inside the devMode bytes, not only in the datagram's own field.
        EXPECT_EQ(platform::readDevMode(job.devMode).dmCopies, 3);
    }
}
