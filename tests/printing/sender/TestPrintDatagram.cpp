/*
 * Tests the job datagram a printer sends, in which '#'-separated text fields are followed by a
 * binary DEVMODEW record. parsePrintDatagram reads one against a spool root and sets a Result
 * verdict; writePrintDatagram builds one from a PrintDatagram, so most tests write and then parse
 * to check a round trip. Text fields are written with '#' turned into a fullwidth ＃ and zero
 * characters removed, so no value can move another field or set the printer id. The stored record
 * is compared as 220 bytes: it is cut or zero-padded to that size.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "PrintDatagram.h"

namespace {

using Result = PrintDatagram::Result;

// Spool root with its trailing slash; every accepted job's folder in these tests is a subfolder
// strictly below it.
const QString Root = QStringLiteral("/home/u/.cache/netprinter/");

// A DEVMODEW record as the printer sends it: the UTF-16 device name first, so its second
// byte is zero and the text part ends inside it.
QByteArray record(int size, char fill = 'x')
{
    // Byte 1 is zero, so the parser's text stops after 'n': ReadsTheFieldsOfAValidJob expects text
    // to be Job plus "#n".
    QByteArray bytes(size, fill);
    bytes[0] = 'n';
    bytes[1] = '\0';
    return bytes;
}

// The default 220-byte record matches the length field "220" used by most of the hand-written
// field lists.
QByteArray datagram(const QByteArray& fields, const QByteArray& devMode = record(220))
{
    return fields + '#' + devMode;
}

// Field 2's folder gives the spool folder and its file name "6.bmp" gives an image count of 6; "2"
// is the copies and "220" the record length; the trailing "netprinter#TV#driver12" gives printer
// id 12.
const QByteArray Job = "netprinter#0#/home/u/.cache/netprinter/1377226651/6.bmp#Report.docx#x#a@b.c#HP#2#220"
                       "#netprinter#TV#driver12";

} // namespace

TEST(PrintDatagram, ReadsTheFieldsOfAValidJob)
{
    const QByteArray devMode = record(220, 'm');
    const PrintDatagram job = parsePrintDatagram(datagram(Job, devMode), Root);
    ASSERT_EQ(job.result, Result::Accepted);
    EXPECT_EQ(job.text, Job + "#n");
    EXPECT_EQ(job.spoolFolder, Root + "1377226651/");
    EXPECT_EQ(job.imageCount, 6);
    EXPECT_EQ(job.documentName, "Report.docx");
    EXPECT_EQ(job.email, "a@b.c");
    EXPECT_EQ(job.deviceName, "HP");
    EXPECT_EQ(job.copies, 2);
    EXPECT_EQ(job.devModeLength, 220);
    EXPECT_EQ(job.devMode, devMode);
    EXPECT_EQ(job.printerId, 12);

    // Parsing what writePrintDatagram produced must give the same fields back.
    const PrintDatagram again = parsePrintDatagram(writePrintDatagram(job), Root);
    EXPECT_EQ(again.result, Result::Accepted);
    EXPECT_EQ(again.documentName, job.documentName);
    EXPECT_EQ(again.devMode, job.devMode);
    EXPECT_EQ(again.printerId, 12);
}

// Each case stops at a different check: wrong marker, field 1 not "0", too few fields, a folder
// not strictly under Root, then an image count outside 1 to 2000.
TEST(PrintDatagram, ValidationChain)
{
    const QByteArray base = "netprinter#0#/home/u/.cache/netprinter/";
    struct Case {
        const char* name;
        QByteArray bytes;
        Result result;
    } const cases[] = {
        {"empty", "", Result::NotForUs},
        {"other printer", datagram("netprinterX#0#a#b#c#d#e#f#g#h"), Result::NotForUs},
        {"field 1 not 0", datagram("netprinter#1#a#b#c#d#e#f#g#h"), Result::Dropped},
        {"8 fields", "netprinter#0#a#b#c#d#e#f", Result::Dropped},
        {"9 fields", "netprinter#0#a#b#c#d#e#f#g", Result::InvalidRequest},
        {"folder outside", datagram("netprinter#0#/home/u/Documents/6.bmp#d#x#e#n#1#220"), Result::OutsideSpool},
        {"dot-dot escape", datagram(base + "../../Documents/6.bmp#d#x#e#n#1#220"), Result::OutsideSpool},
        {"spool root itself", datagram(base + "6.bmp#d#x#e#n#1#220"), Result::OutsideSpool},
        {"sibling with the same prefix", datagram("netprinter#0#/home/u/.cache/netprinterX/j/6.bmp#d#x#e#n#1#220"),
         Result::OutsideSpool},
        {"relative path", datagram("netprinter#0#netprinter/j/6.bmp#d#x#e#n#1#220"), Result::OutsideSpool},
        {"huge image count", datagram(base + "j/999999999.bmp#d#x#e#n#1#220"), Result::BadImageCount},
        {"image count not a number", datagram(base + "j/six.bmp#d#x#e#n#1#220"), Result::BadImageCount},
        {"image count zero", datagram(base + "j/0.bmp#d#x#e#n#1#220"), Result::BadImageCount},
        {"largest image count", datagram(base + "j/2000.bmp#d#x#e#n#1#220"), Result::Accepted},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parsePrintDatagram(c.bytes, Root).result, c.result) << c.name;
    }
}

// The '#' characters in the title leave email, device, copies, length and printer id where they
// were; writing the job again turns each '#' into ＃.
TEST(PrintDatagram, HashInTheDocumentNameShiftsNoOtherField)
{
    const QByteArray bytes = datagram(
        "netprinter#0#/home/u/.cache/netprinter/j/3.bmp#Report #3#draft.docx#x#a@b.c#HP#4#100#netprinter#TV#driver7");
    const PrintDatagram job = parsePrintDatagram(bytes, Root);
    ASSERT_EQ(job.result, Result::Accepted);
    EXPECT_EQ(job.documentName, "Report #3#draft.docx");
    EXPECT_EQ(job.email, "a@b.c");
    EXPECT_EQ(job.deviceName, "HP");
    EXPECT_EQ(job.copies, 4);
    EXPECT_EQ(job.devModeLength, 100);
    EXPECT_EQ(job.printerId, 7);
    EXPECT_EQ(parsePrintDatagram(writePrintDatagram(job), Root).documentName, QString::fromUtf8("Report ＃3＃draft.docx"));
}

// Each text value tries to forge a field or the printer marker; after writing and parsing, only
// printerId as written may come back.
TEST(PrintDatagram, NoTextFieldCanMoveAFieldOrChooseThePrinter)
{
    const QString hash = QString::fromUtf8("＃");
    const struct Case {
        const char* name;
        QString document;
        QString email;
        QString deviceName;
        int printerId;
    } cases[] = {
        {"title with the other fields", QStringLiteral("t#x#evil@x#Other#9#220#netprinter#TV#driver9"), QString(),
         QStringLiteral("netprinter"), 0},
        {"title starting with the marker", QStringLiteral("netprinter#TV#driver9#x"), QString(),
         QStringLiteral("netprinter"), 0},
        {"title ending with the marker", QStringLiteral("x#netprinter#TV"), QString(), QStringLiteral("netprinter"), 3},
        {"generic queue", QStringLiteral("report#netprinter#TV#driver7#draft"), QString(),
         QStringLiteral("Tavrin网络打印机"), 0},
        {"e-mail with a marker", QStringLiteral("d"), QStringLiteral("a@b#netprinter#TV#driver8#"),
         QStringLiteral("netprinter"), 0},
        {"queue name with fields", QStringLiteral("d"), QString(), QStringLiteral("Q#1#2#3"), 5},
        {"zero characters", QStringLiteral("ab") + QChar(0) + QStringLiteral("cd#"), QStringLiteral("e") + QChar(0),
         QStringLiteral("n") + QChar(0) + QStringLiteral("q"), 4},
    };
    for (const Case& c : cases) {
        PrintDatagram written;
        written.pageImagePath = Root + QStringLiteral("j/6.bmp");
        written.documentName = c.document;
        written.email = c.email;
        written.deviceName = c.deviceName;
        written.copies = 2;
        written.devMode = record(220, 'r');
        written.devModeLength = 220;
        written.printerId = c.printerId;
        const PrintDatagram job = parsePrintDatagram(writePrintDatagram(written), Root);
        ASSERT_EQ(job.result, Result::Accepted) << c.name;
        // The expected values apply the same change as writing does: '#' becomes ＃ and zero
        // characters are dropped.
        EXPECT_EQ(job.documentName, QString(c.document).replace(QLatin1Char('#'), hash).remove(QChar(0))) << c.name;
        EXPECT_EQ(job.email, QString(c.email).replace(QLatin1Char('#'), hash).remove(QChar(0))) << c.name;
        EXPECT_EQ(job.deviceName, QString(c.deviceName).replace(QLatin1Char('#'), hash).remove(QChar(0))) << c.name;
        EXPECT_EQ(job.spoolFolder, Root + QStringLiteral("j/")) << c.name;
        EXPECT_EQ(job.imageCount, 6) << c.name;
        EXPECT_EQ(job.copies, 2) << c.name;
        EXPECT_EQ(job.devModeLength, 220) << c.name;
        EXPECT_EQ(job.devMode, written.devMode) << c.name;
        EXPECT_EQ(job.printerId, c.printerId) << c.name;
    }
}

// Bad numbers read as 0, so "-3" copies, "2x0" length and "driver-5" all give 0; the printer id is
// 0 without the marker or without digits after "driver".
TEST(PrintDatagram, NumbersPrinterIdAndRecordLength)
{
    const QByteArray front = "netprinter#0#/home/u/.cache/netprinter/j/6.bmp#d#x#e#n#";
    struct Case {
        const char* name;
        QByteArray fields;
        QByteArray devMode;
        int copies;
        int length;
        int copiedBytes;
        int printerId;
    } const cases[] = {
        {"no marker: default printer", front + "3#220#rest", record(220), 3, 220, 220, 0},
        {"marker without driver", front + "3#220#netprinter#TV#abc", record(220), 3, 220, 220, 0},
        {"bad numbers read as 0", front + "-3#2x0#netprinter#TV#driver-5", record(220), 0, 0, 0, 0},
        {"longer record is cut", front + "1#300#netprinter#TV#driver1", record(300), 1, 300, 220, 1},
        {"shorter record is zero-padded", front + "1#100#netprinter#TV#driver1", record(100), 1, 100, 100, 1},
        {"length past the datagram end", front + "1#220#netprinter#TV#driver1", record(50), 1, 220, 50, 1},
    };
    for (const Case& c : cases) {
        const PrintDatagram job = parsePrintDatagram(datagram(c.fields, c.devMode), Root);
        ASSERT_EQ(job.result, Result::Accepted) << c.name;
        EXPECT_EQ(job.copies, c.copies) << c.name;
        EXPECT_EQ(job.devModeLength, c.length) << c.name;
        EXPECT_EQ(job.printerId, c.printerId) << c.name;
        // For "length past the datagram end" the length is 220 but only 50 bytes follow, so 50
        // record bytes and 170 zeros make up the 220; for "longer record is cut" 220 of the 300
        // bytes are kept and no zeros are added.
        const QByteArray expected = c.devMode.left(c.copiedBytes) + QByteArray(220 - c.copiedBytes, '\0');
        EXPECT_EQ(job.devMode, expected) << c.name;
    }
}

// Document names are decoded as UTF-8, as the "报告.txt" case shows; bytes that are not valid UTF-8
// become U+FFFD.
TEST(PrintDatagram, TextIsUtf8WithInvalidBytesReplacedAndCut)
{
    // A GBK-encoded name is not valid UTF-8; its bytes become U+FFFD and the fields stay in place.
    const QByteArray gbk = "\xb1\xa8\xb8\xe6"; // "报告" in GBK
    const PrintDatagram job = parsePrintDatagram(
        datagram("netprinter#0#/home/u/.cache/netprinter/j/1.bmp#" + gbk + "#x#e#n#1#220"), Root);
    ASSERT_EQ(job.result, Result::Accepted);
    EXPECT_FALSE(job.documentName.isEmpty());
    EXPECT_TRUE(job.documentName.contains(QChar(0xFFFD)));
    EXPECT_EQ(QString::fromUtf8("报告.txt"),
              parsePrintDatagram(datagram("netprinter#0#/home/u/.cache/netprinter/j/1.bmp#报告.txt#x#e#n#1#220"), Root)
                  .documentName);

    // Only the first 1024 bytes of text count.
    const QByteArray longName(2000, 'a');
    const PrintDatagram cut = parsePrintDatagram(
        datagram("netprinter#0#/home/u/.cache/netprinter/j/1.bmp#" + longName + "#x#e#n#1#220"), Root);
    // The 2000-byte name fills the 1024-byte text before the later fields start, so too few fields
    // are left and the job is Dropped, as in the "8 fields" case.
    EXPECT_EQ(cut.text.size(), 1024);
    EXPECT_EQ(cut.result, Result::Dropped);
}

// The image count is divided by copies: 6 and 4 give 1; 0 copies leaves 6 unchanged, and 1 image
// with 3 copies still counts as 1 page, not 0.
TEST(PrintDatagram, PageCountDividesByCopies)
{
    EXPECT_EQ(printPageCount(6, 2), 3);
    EXPECT_EQ(printPageCount(6, 4), 1);
    EXPECT_EQ(printPageCount(6, 0), 6);
    EXPECT_EQ(printPageCount(1, 3), 1);
}
