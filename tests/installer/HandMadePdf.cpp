#include "HandMadePdf.h"

namespace testpdf {

const QByteArray RED_AND_BLUE = "1 0 0 rg 0 0 100 100 re f 0 0 1 rg 100 0 100 100 re f";

QByteArray pdfOfObjects(const QList<QByteArray>& objects, const QByteArray& trailerExtra, qint64 declaredSize)
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<int> offsets;
    for (int index = 0; index < objects.size(); ++index) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(index + 1) + " 0 obj\n" + objects[index] + "\nendobj\n";
    }
    const int xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const int offset : offsets) {
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    const qint64 size = declaredSize != 0 ? declaredSize : objects.size() + 1;
    pdf += "trailer\n<< /Size " + QByteArray::number(size) + " /Root 1 0 R " + trailerExtra + " >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

QByteArray pagesPdf(const QList<QByteArray>& pageEntries)
{
    QList<QByteArray> objects { "<< /Type /Catalog /Pages 2 0 R >>",
        QByteArray(),
        "<< /Length " + QByteArray::number(RED_AND_BLUE.size()) + " >>\nstream\n" + RED_AND_BLUE + "\nendstream" };
    QByteArray kids;
    for (const QByteArray& entries : pageEntries) {
        kids += QByteArray::number(objects.size() + 1) + " 0 R ";
        objects.append("<< /Type /Page /Parent 2 0 R " + entries + " /Contents 3 0 R >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pageEntries.size()) + " >>";
    return pdfOfObjects(objects, {});
}

QByteArray sharedKidsPdf(int levels, int fanOut)
{
    qint64 pages = 1;
    for (int level = 0; level < levels; ++level) {
        pages *= fanOut;
    }
    // Object 2 is the root node, object 2 + level the node of that level, the last one the page.
    QList<QByteArray> objects { "<< /Type /Catalog /Pages 2 0 R >>" };
    qint64 count = pages;
    for (int level = 0; level < levels; ++level) {
        const QByteArray kid = QByteArray::number(level + 3) + " 0 R ";
        const QByteArray parent = level == 0 ? QByteArray() : " /Parent " + QByteArray::number(level + 1) + " 0 R";
        objects.append("<< /Type /Pages /Kids [" + kid.repeated(fanOut) + "] /Count " + QByteArray::number(count)
            + parent + " >>");
        count /= fanOut;
    }
    objects.append("<< /Type /Page /Parent " + QByteArray::number(levels + 1) + " 0 R /MediaBox [0 0 595 842] >>");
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
        objects.append("<< /Type /Pages /Kids [" + kid.repeated(fanOut) + "] /Count 0 >>");
    }
    objects.append("<< /Type /Pages /Kids [] /Count 0 >>");
    objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
    return pdfOfObjects(objects, {});
}

} // namespace testpdf
