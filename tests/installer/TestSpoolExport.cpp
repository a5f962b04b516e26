/*
 * Tests the export of a print spool file to EMF files: splitting a job into one file per page,
 * choosing which spool file belongs to a document, refusing malformed lines, targets and files,
 * and the naming helpers. The fixture gives each test a SpoolExportEnvironment pointing at a
 * temporary spool folder. Its dialog callback returns a preset target, and its open callback
 * records what was opened and how many page files existed at that moment. Together these let a
 * test see the chosen names, the written bytes and the moment the first page was handed to the
 * opener.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "EmfSpool.h"
#include "SpoolExport.h"
#include "SpoolFileBuilder.h"

using namespace installer;

namespace {

// An unreadable or missing file yields an empty array, so a page that was never written compares
// unequal to any expected page.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A spool folder and an output folder, a dialog that answers with a preset path and file
// type, and an opener that records what it was asked to open and which pages existed then.
class SpoolExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_spool.isValid() && m_out.isValid());
        m_environment.spoolFolder = m_spool.path();
        // An empty m_answer makes this return false, which the export handles as a cancelled
        // dialog. The type string matches the one targetFromDialog accepts in the name test below.
        m_environment.askTargetPath = [this](const QString& initial, QString* path, QString* type) {
            m_initialNames << initial;
            *path = m_answer;
            *type = QStringLiteral("EMF  files (*.emf)");
            return !m_answer.isEmpty();
        };
        m_environment.openFile = [this](const QString& path) {
            m_opened << path;
            // Counting the output folder's files at open time shows whether the opener ran before
            // or after the later pages were written.
            m_pagesWhenOpened = QDir(m_out.path()).entryList(QDir::Files).size();
        };
    }

    // Back-dates the file's modification time by ageSeconds, so findSpoolFile's choice of the
    // newest matching file can be steered.
    void addSpool(const QString& name, const QByteArray& bytes, int ageSeconds = 0)
    {
        const QString path = m_spool.filePath(name);
        ASSERT_TRUE(SpoolFileBuilder::writeFile(path, bytes));
        QFile file(path);
        // setFileTime works on an open file, so the file is reopened after SpoolFileBuilder wrote
        // it.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
    }

    QString out(const QString& name) const { return m_out.filePath(name); }

    QTemporaryDir m_spool;
    QTemporaryDir m_out;
    SpoolExportEnvironment m_environment;
    QString m_answer;
    QStringList m_initialNames;
    QStringList m_opened;
    // Stays -1 when the opener is never called.
    int m_pagesWhenOpened = -1;
};

} // namespace

TEST_F(SpoolExportTest, WritesEachPageAsItsOwnEmfFileAndOpensTheFirst)
{
    // Records after each page (a settings record, an unknown type) stay out of the page files,
    // and a page whose header differs from the first one's is still found.
    addSpool(QStringLiteral("00001.SPL"),
        SpoolFileBuilder(QStringLiteral("Q3 report.docx"))
            .page(1)
            .record(platform::EMRI_DEVMODE, SpoolFileBuilder::settingsRecord(9, 1, "A4"))
            .record(12, SpoolFileBuilder::emfPage(2, 300).replace(4, 1, "\x70"))
            .record(99, SpoolFileBuilder::emfPage(9))
            .page(3, 10)
            .bare());
    m_answer = out(QStringLiteral("report.emf"));

    // The line is the printer name, a star, then the document name. The result is the page count.
    // The dialog is offered the document name without its extension.
    EXPECT_EQ(exportSpoolToEmf(QStringLiteral("netprinter*Q3 report.docx"), m_environment), 3);
    EXPECT_EQ(m_initialNames, QStringList({ "Q3 report" }));
    // Page 1 keeps the chosen name, and later pages get a three-digit suffix before the extension.
    EXPECT_EQ(QDir(m_out.path()).entryList(QDir::Files),
        QStringList({ "report.emf", "report_002.emf", "report_003.emf" }));
    EXPECT_EQ(readAll(out(QStringLiteral("report.emf"))), SpoolFileBuilder::emfPage(1));
    // A page record whose header byte was changed is still written out byte for byte as page 2.
    EXPECT_EQ(readAll(out(QStringLiteral("report_002.emf"))), SpoolFileBuilder::emfPage(2, 300).replace(4, 1, "\x70"));
    EXPECT_EQ(readAll(out(QStringLiteral("report_003.emf"))), SpoolFileBuilder::emfPage(3, 10));
    EXPECT_EQ(m_opened, QStringList({ out(QStringLiteral("report.emf")) }));
    // One file existed when the opener ran, so the first page is opened before pages 2 and 3 are
    // written.
    EXPECT_EQ(m_pagesWhenOpened, 1);
}

TEST_F(SpoolExportTest, ExportsNothingForBadLinesTargetsAndFiles)
{
    const QByteArray good = SpoolFileBuilder(QStringLiteral("doc")).page(1).bare();
    const struct
    {
        const char* name;
        QByteArray spool;
        QString line;
        QString target;
    } cases[] = {
        { "no star", good, QStringLiteral("netprinter"), QStringLiteral("report.emf") },
        { "line too long", good, QStringLiteral("netprinter*") + QString(600, 'a'), QStringLiteral("report.emf") },
        { "dialog cancelled", good, QStringLiteral("netprinter*doc"), QString() },
        { "not .emf", good, QStringLiteral("netprinter*doc"), QStringLiteral("report.txt") },
        { "first record no page",
            SpoolFileBuilder().record(platform::EMRI_DEVMODE, "xxxx").page(1).bare(), QStringLiteral("netprinter*doc"),
            QStringLiteral("report.emf") },
        { "not a spool file", QByteArray(300, 'x'), QStringLiteral("netprinter*doc"), QStringLiteral("report.emf") },
        { "page past the end", SpoolFileBuilder().recordAnnouncing(12, 5000, SpoolFileBuilder::emfPage(1)).bare(),
            QStringLiteral("netprinter*doc"), QStringLiteral("report.emf") },
    };
    // Every case writes the same spool file name, so each overwrites the previous case's file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        addSpool(QStringLiteral("00001.SPL"), c.spool);
        // An empty target leaves m_answer empty, which turns into a cancelled dialog.
        m_answer = c.target.isEmpty() ? QString() : out(c.target);
        EXPECT_EQ(exportSpoolToEmf(c.line, m_environment), 0);
        EXPECT_TRUE(QDir(m_out.path()).entryList(QDir::Files).isEmpty());
        EXPECT_TRUE(m_opened.isEmpty());
    }
    // No spool file at all.
    QFile::remove(m_spool.filePath(QStringLiteral("00001.SPL")));
    m_answer = out(QStringLiteral("report.emf"));
    EXPECT_EQ(exportSpoolToEmf(QStringLiteral("netprinter*doc"), m_environment), 0);
}

// "mine" matches 00002.SPL (age 100) and 00004.spl (age 10), and the newer 00004.spl wins.
// 00001.txt is ignored although it is newest and names "mine", so only the .spl extension counts,
// in either case. For an unknown document the first spool file by name is 00002.SPL, and a folder
// without spool files gives an empty path.
TEST_F(SpoolExportTest, PicksTheNewestSpoolFileOfTheDocumentElseTheFirstByName)
{
    addSpool(QStringLiteral("00003.SPL"), SpoolFileBuilder(QStringLiteral("other")).page(3).bare(), 0);
    addSpool(QStringLiteral("00002.SPL"), SpoolFileBuilder(QStringLiteral("mine")).page(2).bare(), 100);
    addSpool(QStringLiteral("00004.spl"), SpoolFileBuilder(QStringLiteral("mine")).page(4).bare(), 10);
    addSpool(QStringLiteral("00001.txt"), SpoolFileBuilder(QStringLiteral("mine")).page(1).bare(), 0);

    EXPECT_EQ(findSpoolFile(m_spool.path(), QStringLiteral("mine")), m_spool.filePath(QStringLiteral("00004.spl")));
    EXPECT_EQ(findSpoolFile(m_spool.path(), QStringLiteral("unknown")), m_spool.filePath(QStringLiteral("00002.SPL")));
    EXPECT_TRUE(findSpoolFile(m_out.path(), QStringLiteral("mine")).isEmpty());
}

TEST_F(SpoolExportTest, SpoolFilesWithHugeHeadersArePassedOver)
{
    // Sparse files as long as their header sizes say: the document-name lookup opens every
    // spool file's header, and none of these may be read.
    for (quint32 size : { platform::MAX_SPL_HEADER_SIZE + 1, 0x80000000u, 0xFFFFFFF0u }) {
        SCOPED_TRACE(size);
        const QString huge = m_spool.filePath(QStringLiteral("00001.SPL"));
        // The sparse file is longer than its claimed header, so only the header-size limit, not
        // the file's length, can reject it.
        ASSERT_TRUE(SpoolFileBuilder::writeSparseFile(
            huge, SpoolFileBuilder(QStringLiteral("doc")).headerSize(size).bare(), qint64(size) + 1024));
        EXPECT_TRUE(readSpoolPages(huge).isEmpty());
        // No readable header names "doc", so the fallback to the first file by name returns the
        // huge file itself.
        EXPECT_EQ(findSpoolFile(m_spool.path(), QStringLiteral("doc")), huge) << "no file names the document";
    }
    addSpool(QStringLiteral("00002.SPL"), SpoolFileBuilder(QStringLiteral("doc")).page(1).bare());
    m_answer = out(QStringLiteral("report.emf"));
    // The unreadable file names no document, so the readable 00002.SPL is the one matched by "doc"
    // and gives one page.
    EXPECT_EQ(exportSpoolToEmf(QStringLiteral("netprinter*doc"), m_environment), 1);
}

TEST_F(SpoolExportTest, AJobOfMoreThanTheMostPagesExportsNothing)
{
    SpoolFileBuilder job(QStringLiteral("doc"));
    for (int page = 1; page <= MAX_EXPORT_PAGES; ++page) {
        job.page(page, 0);
    }
    const QString path = m_spool.filePath(QStringLiteral("00001.SPL"));
    ASSERT_TRUE(SpoolFileBuilder::writeFile(path, job.bare()));
    // A job of exactly MAX_EXPORT_PAGES pages is still read in full.
    EXPECT_EQ(readSpoolPages(path).size(), MAX_EXPORT_PAGES);

    // One more page makes readSpoolPages return no pages at all, so the job is refused whole
    // rather than cut short.
    ASSERT_TRUE(SpoolFileBuilder::writeFile(path, job.page(MAX_EXPORT_PAGES + 1, 0).bare()));
    EXPECT_TRUE(readSpoolPages(path).isEmpty());
    m_answer = out(QStringLiteral("report.emf"));
    EXPECT_EQ(exportSpoolToEmf(QStringLiteral("netprinter*doc"), m_environment), 0);
    EXPECT_TRUE(QDir(m_out.path()).entryList(QDir::Files).isEmpty());
}

TEST(SpoolExportNames, DialogNamesAndPageFileNames)
{
    const struct
    {
        QString document;
        QString cleaned;
    } documents[] = {
        { "Q3 report.docx", "Q3 report" },
        { "a.b.c", "a_b" },
        { "notes.backup", "notes_backup" },
        { "a/b\\c:d*e?f<g>h|i\"j", "a_b_c_d_e_f_g_h_i_j" },
        { "", "" },
    };
    for (const auto& d : documents) {
        EXPECT_EQ(cleanDocumentName(d.document), d.cleaned) << qPrintable(d.document);
    }

    const QString type = QStringLiteral("EMF  files (*.emf)");
    // ".emf" is appended when missing, and an existing extension is kept in any case. A dot in a
    // folder name does not count as an extension. A file type other than EMF gives an empty
    // target.
    EXPECT_EQ(targetFromDialog(QStringLiteral("/out/report"), type), QStringLiteral("/out/report.emf"));
    EXPECT_EQ(targetFromDialog(QStringLiteral("/out/REPORT.EMF"), type), QStringLiteral("/out/REPORT.EMF"));
    EXPECT_EQ(targetFromDialog(QStringLiteral("/out.d/report"), type), QStringLiteral("/out.d/report.emf"));
    EXPECT_TRUE(targetFromDialog(QStringLiteral("/out/report"), QStringLiteral("All files")).isEmpty());

    // Page numbers under 1000 are padded to three digits, while 1234 is written in full. The
    // suffix goes before the extension, which keeps its case.
    EXPECT_EQ(makePageFileName(QStringLiteral("/out/report.emf"), 1), QStringLiteral("/out/report.emf"));
    EXPECT_EQ(makePageFileName(QStringLiteral("/out/report.emf"), 2), QStringLiteral("/out/report_002.emf"));
    EXPECT_EQ(makePageFileName(QStringLiteral("/o.d/REPORT.EMF"), 1234), QStringLiteral("/o.d/REPORT_1234.EMF"));
}
