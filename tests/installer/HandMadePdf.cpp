/*
 * Builds small PDF files as raw bytes. pdfOfObjects numbers the given object bodies from 1,
 * records each one's byte offset as it appends it, and then writes a cross-reference table and a
 * trailer that point at those objects exactly. pagesPdf, sharedKidsPdf and emptyKidsPdf assemble
 * catalog, page-tree and page objects and hand them to pdfOfObjects. definedAgain and
 * shiftedCrossReferences edit a finished PDF so that its table no longer describes its objects.
 * The trailer always names object 1 as /Root, and each builder puts its catalog there and its
 * page-tree root at object 2.
 */
#include "HandMadePdf.h"

namespace testpdf {

// Fills the square from 0 to 100 in red, then the square from 100 to 200 in blue; pagesPdf writes
// its byte size as the stream's /Length.
const QByteArray RED_AND_BLUE = "1 0 0 rg 0 0 100 100 re f 0 0 1 rg 100 0 100 100 re f";

QByteArray pdfOfObjects(const QList<QByteArray>& objects, const QByteArray& trailerExtra, qint64 declaredSize)
{
    // The header is 9 bytes, so the first object always starts at offset 9.
    QByteArray pdf = "%PDF-1.4\n";
    QList<int> offsets;
    for (int index = 0; index < objects.size(); ++index) {
        // The offset is taken before the append, so it points at the "n 0 obj" line, as a table
        // entry must.
        offsets.append(pdf.size());
        pdf += QByteArray::number(index + 1) + " 0 obj\n" + objects[index] + "\nendobj\n";
    }
    const int xref = pdf.size();
    // Entry 0 is the head of the free list. This line and every "n" line are 20 bytes long,
    // counting the newline.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const int offset : offsets) {
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    // /Size counts object 0 as well, so three objects give /Size 4.
    const qint64 size = declaredSize != 0 ? declaredSize : objects.size() + 1;
    pdf += "trailer\n<< /Size " + QByteArray::number(size) + " /Root 1 0 R " + trailerExtra + " >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

QByteArray
pagesPdf(const QList<QByteArray>& pageEntries, const QByteArray& treeEntries, const QList<QByteArray>& moreObjects)
{
    // Object 2 stays empty until the pages are known, because its /Kids and /Count depend on them.
    // Object 3 is the one content stream that every page shares.
    QList<QByteArray> objects { "<< /Type /Catalog /Pages 2 0 R >>",
        QByteArray(),
        "<< /Length " + QByteArray::number(RED_AND_BLUE.size()) + " >>\nstream\n" + RED_AND_BLUE + "\nendstream" };
    QByteArray kids;
    for (const QByteArray& entries : pageEntries) {
        // Each page takes the next free number, so the first page is object 4 and two pages give
        // "4 0 R 5 0 R ".
        kids += QByteArray::number(objects.size() + 1) + " 0 R ";
        objects.append("<< /Type /Page /Parent 2 0 R " + entries + " /Contents 3 0 R >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pageEntries.size()) + ' '
        + treeEntries + " >>";
    // moreObjects come after the pages, so with two pages the first of them is object 6.
    return pdfOfObjects(objects + moreObjects, {});
}

QByteArray definedAgain(const QByteArray& pdf, int number, const QByteArray& body, bool afterTheEnd)
{
    const QByteArray object = QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
    if (afterTheEnd) {
        return pdf + object;
    }
    // Before the table, whose own offset then moves as far.
    const int table = pdf.lastIndexOf("\nxref\n") + 1;
    const int start = pdf.lastIndexOf("startxref\n");
    // The table and trailer are kept byte for byte. Only startxref moves, by the object's size: a
    // table at 200 and a 30-byte object give 230.
    return pdf.left(table) + object + pdf.mid(table, start - table) + "startxref\n"
        + QByteArray::number(table + object.size()) + "\n%%EOF\n";
}

QByteArray shiftedCrossReferences(const QByteArray& pdf, int shift)
{
    QByteArray shifted;
    // Splitting drops the newlines. The final empty piece gets one back, which chop(1) then
    // removes, so that unchanged lines come out identical.
    for (const QByteArray& line : pdf.split('\n')) {
        // "0000000123 00000 n " lines: ten digits of offset.
        const bool entry = line.size() == 19 && line.endsWith(" 00000 n ");
        shifted
            += (entry ? QByteArray::number(line.left(10).toLongLong() + shift).rightJustified(10, '0') + line.mid(10)
                      : line)
            + '\n';
    }
    shifted.chop(1);
    return shifted;
}

QByteArray sharedKidsPdf(int levels, int fanOut)
{
    qint64 pages = 1;
    // pages = fanOut^levels; for example, 3 levels of 10 give 1000.
    for (int level = 0; level < levels; ++level) {
        pages *= fanOut;
    }
    // Object 2 is the root node, object 2 + level the node of that level, the last one the page.
    QList<QByteArray> objects { "<< /Type /Catalog /Pages 2 0 R >>" };
    qint64 count = pages;
    for (int level = 0; level < levels; ++level) {
        // The node at object level + 2 lists object level + 3 fanOut times. On the last level,
        // that object is the page itself.
        const QByteArray kid = QByteArray::number(level + 3) + " 0 R ";
        const QByteArray parent = level == 0 ? QByteArray() : " /Parent " + QByteArray::number(level + 1) + " 0 R";
        objects.append("<< /Type /Pages /Kids [" + kid.repeated(fanOut) + "] /Count " + QByteArray::number(count)
            + parent + " >>");
        // Each level's /Count is the number of pages below one of its nodes: 9, 3, 1 for levels 2
        // and fanOut 3.
        count /= fanOut;
    }
    objects.append("<< /Type /Page /Parent " + QByteArray::number(levels + 1) + " 0 R /MediaBox [0 0 595 842] >>");
    // Levels 2 and fanOut 3 give 4 objects and 9 pages, so /Size is 14.
    return pdfOfObjects(objects, {}, pages + objects.size() + 1);
}

QByteArray emptyKidsPdf(int levels, int fanOut)
{
    // Object 2 is the root, object 2 + level the empty node of that level, the last one the page.
    const QByteArray page = QByteArray::number(levels + 3) + " 0 R";
    QList<QByteArray> objects { "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + QByteArray("3 0 R ").repeated(fanOut) + page + "] /Count 1 >>" };
    for (int level = 1; level < levels; ++level) {
        const QByteArray kid = QByteArray::number(level + 3) + " 0 R ";
        // Every node below the root has /Count 0, since none of them leads to a page.
        objects.append("<< /Type /Pages /Kids [" + kid.repeated(fanOut) + "] /Count 0 >>");
    }
    objects.append("<< /Type /Pages /Kids [] /Count 0 >>");
    // The page's /Parent is object 2, because the root lists the page directly.
    objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
    return pdfOfObjects(objects, {});
}

} // namespace testpdf
