#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "DocumentStart.h"
#include "PrintRequestActionDataDriver.h"
#include "VirtualPrinterJob.h"

namespace {

using virtualprinter::DocumentStart;

QByteArray bytes(const char* data, int size)
{
    return QByteArray(data, size);
}

} // namespace

// Only a file that is a PDF from its first byte is one; anything before "%PDF-" (which the PDF
// library would pass over and Ghostscript would run) makes it a file of another kind.
TEST(DocumentStart, APdfStartsWithItsHeaderAtTheFirstByte)
{
    struct Case
    {
        QByteArray start;
        DocumentStart kind;
    };
    const Case cases[] = {
        { "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", DocumentStart::Pdf },
        { "%PDF-", DocumentStart::Pdf },
        { "", DocumentStart::Empty },
        { "%!PS-Adobe-3.0\n%PDF-1.4\n", DocumentStart::PostScript },
        { "%!\n", DocumentStart::PostScript },
        { "\xc5\xd0\xd3\xc6\x1e\x00\x00\x00", DocumentStart::PostScript }, // an EPS with a preview
        { "\xef\xbb\xbf%PDF-1.4\n", DocumentStart::ByteOrderMark },
        { "\xfe\xff\x00%", DocumentStart::ByteOrderMark },
        { "\xff\xfe%\x00", DocumentStart::ByteOrderMark },
        { " %PDF-1.4\n", DocumentStart::Whitespace },
        { "\r\n%PDF-1.4\n", DocumentStart::Whitespace },
        { "\t%PDF-1.4\n", DocumentStart::Whitespace },
        { "\f%PDF-1.4\n", DocumentStart::Whitespace },
        { bytes("\0%PDF-1.4\n", 10), DocumentStart::Whitespace },
        { "\x1b%-12345X@PJL JOB\n@PJL ENTER LANGUAGE = PDF\n%PDF-1.4\n", DocumentStart::Pjl },
        { "@PJL ENTER LANGUAGE = PDF\n", DocumentStart::Pjl },
        { "%PDF", DocumentStart::Other }, // cut short of its dash
        { "%pdf-1.4\n", DocumentStart::Other },
        { "PDF-1.4\n", DocumentStart::Other },
        { "%%PDF-1.4\n", DocumentStart::Other },
        { "\x89PNG\r\n\x1a\n", DocumentStart::Other },
    };
    for (const Case& test : cases) {
        EXPECT_EQ(virtualprinter::documentStart(test.start), test.kind) << test.start.toHex().constData();
    }
}

// The start is shown as plain text of a bounded length: a file's bytes cannot break a line,
// turn the text around, ring or steer a terminal, or run on.
TEST(DocumentStart, ItsBytesShowAsBoundedPlainText)
{
    const struct
    {
        QByteArray start;
        QString shown;
    } cases[] = {
        { "%!PS-Adobe-3.0\n", QStringLiteral("%!PS-Adobe-3.0 ") },
        { "\xef\xbb\xbf%PDF-1.4", QStringLiteral("%PDF-1.4") },
        { bytes("\\\0\x7f", 3), QStringLiteral("\\") },
        { "\x1b[2J\x07\xe2\x80\xae%!PS", QStringLiteral("[2J%!PS") },
        { "\xc5\xd0\xd3\xc6", QString(4, QChar::ReplacementCharacter) },
        { QByteArray(1000, 'A'), QString(virtualprinter::MAX_SHOWN_START_BYTES, 'A') },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.start.toHex().constData());
        EXPECT_EQ(virtualprinter::startAsText(test.start), test.shown);
    }
}

// The backend tells the program what the file starts with; the program tells its user that, and
// to print it without the raw option. A start of any bytes travels whole within its bound.
TEST(DocumentStart, ARefusalOfAFileThatIsNoPdfSaysWhatItStartsWith)
{
    const QString token = virtualprinter::senderToken(virtualprinter::newSecret());
    struct Case
    {
        QByteArray start;
        QString kind; // in the user's words; empty: not named
        QString shown;
    };
    const Case cases[] = {
        { "%!PS-Adobe-3.0\n%%Title: #report", QStringLiteral("PostScript"), QStringLiteral("%!PS-Adobe-3.0 %") },
        { "\xef\xbb\xbf%PDF-1.4\n", QStringLiteral("字节顺序标记"), QStringLiteral("%PDF-1.4 ") },
        { "\r\n%PDF-1.4", QStringLiteral("空白字符"), QStringLiteral("  %PDF-1.4") },
        { "\x1b%-12345X@PJL JOB", QStringLiteral("PJL"), QStringLiteral("%-12345X@PJL JO") }, // 16 bytes of 17
        { bytes("GIF89a:#%\0\xff", 11), QStringLiteral("其他内容"), QString::fromUtf8("GIF89a:#%\xef\xbf\xbd") },
        { "", QString(), QString() }, // an older or quieter printer's: no start told
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.start.toHex().constData());
        virtualprinter::JobRefusal sent;
        sent.reason = virtualprinter::Refusal::NotPdf;
        sent.start = test.start;
        sent.document = QStringLiteral("报告.ps");
        const QByteArray datagram = virtualprinter::refusalDatagram(sent, token);
        virtualprinter::JobRefusal read;
        ASSERT_TRUE(virtualprinter::parseRefusalDatagram(datagram, &read)) << datagram.constData();
        EXPECT_EQ(read.reason, virtualprinter::Refusal::NotPdf);
        EXPECT_EQ(read.start, test.start.left(virtualprinter::MAX_SHOWN_START_BYTES));
        EXPECT_EQ(read.document, sent.document);

        const QString told = PrintRequestActionDataDriver::VirtualPrinterRefusalMessage(read);
        QStringList parts { QStringLiteral("“报告.ps”无法打印：文件不是从第一个字节开始的 PDF"),
            QStringLiteral("lp -o raw") };
        if (!test.kind.isEmpty()) {
            parts << test.kind << QStringLiteral("（“") + test.shown + QStringLiteral("”）");
        }
        for (const QString& part : parts) {
            EXPECT_TRUE(told.contains(part)) << told.toStdString();
        }
        EXPECT_FALSE(told.contains(QStringLiteral("已损坏"))) << told.toStdString();
    }
    // A start past its bound, or cut from a datagram, reads as its first bytes.
    const QByteArray tokenBytes = token.toLatin1();
    virtualprinter::JobRefusal read;
    ASSERT_TRUE(virtualprinter::parseRefusalDatagram(
        "netprinter#refused#notpdf:" + QByteArray(40, 'x') + "#0#" + tokenBytes + "#doc", &read));
    EXPECT_EQ(read.reason, virtualprinter::Refusal::NotPdf);
    EXPECT_EQ(read.start, QByteArray(virtualprinter::MAX_SHOWN_START_BYTES, 'x'));
    ASSERT_TRUE(virtualprinter::parseRefusalDatagram("netprinter#refused#notpdf:a:b#0#" + tokenBytes + "#doc", &read));
    EXPECT_EQ(read.reason, virtualprinter::Refusal::Failed);
}
