#include "ImagePsWriter.h"

#include <cmath>
#include <cstring>

#include <QSize>

#include "ImagePdfWriter.h"

namespace {

constexpr int LINE_LENGTH = 76;
// A picture goes to the file in pieces of this many bytes (whole groups of 4): its ASCII85 text
// is never held whole.
constexpr int PIECE_BYTES = 48 * 1024;

QByteArray psNumber(double value)
{
    return QByteArray::number(value, 'f', 3);
}

// ASCII85 text of data given in pieces, each but the last a whole number of 4-byte groups.
class Ascii85Encoder
{
public:
    explicit Ascii85Encoder(QByteArray* text)
        : m_text(text)
    {
    }

    void add(const char* data, int size)
    {
        // The text goes through a pointer into room made for it first: appending it a character
        // at a time took longer than encoding the page's JPEG.
        const int start = m_text->size();
        m_text->resize(start + roomFor(size));
        m_out = m_text->data() + start;
        int at = 0;
        // Whole groups, most of a page: their digits go in five at a time while the line has
        // room for them past its start.
        for (; at + 4 <= size; at += 4) {
            const quint32 group = (quint32(uchar(data[at])) << 24) | (quint32(uchar(data[at + 1])) << 16)
                | (quint32(uchar(data[at + 2])) << 8) | quint32(uchar(data[at + 3]));
            if (group == 0) {
                put('z');
                continue;
            }
            quint32 rest = group;
            char digits[5];
            for (int i = 4; i >= 0; --i) {
                digits[i] = static_cast<char>('!' + rest % 85);
                rest /= 85;
            }
            if (m_column > 0 && m_column <= LINE_LENGTH - 5) {
                std::memcpy(m_out, digits, 5);
                m_out += 5;
                m_column += 5;
            } else {
                for (const char digit : digits) {
                    put(digit);
                }
            }
        }
        for (; at < size; at += 4) {
            const int count = qMin(4, size - at);
            quint32 group = 0;
            for (int i = 0; i < 4; ++i) {
                group = (group << 8) | (i < count ? static_cast<uchar>(data[at + i]) : 0u);
            }
            if (count == 4 && group == 0) {
                put('z');
                continue;
            }
            char digits[5];
            for (int i = 4; i >= 0; --i) {
                digits[i] = static_cast<char>('!' + group % 85);
                group /= 85;
            }
            // A last group of n bytes is written as its first n + 1 digits.
            for (int i = 0; i < count + 1; ++i) {
                put(digits[i]);
            }
        }
        m_text->resize(int(m_out - m_text->constData()));
    }

    // The end marker "~>" never breaks over a line: a strict interpreter reads a "~" alone as
    // an error.
    void end()
    {
        if (m_column > LINE_LENGTH - 2) {
            *m_text += '\n';
        }
        *m_text += "~>\n";
        m_column = 0;
    }

private:
    // The most text size bytes take: 5 digits a group, and before each line's first digit a
    // line break and a space.
    static int roomFor(int size)
    {
        const int digits = (size + 3) / 4 * 5;
        return digits + (digits / (LINE_LENGTH - 1) + 2) * 2;
    }

    // One character into the room add() made, after a line break when the line is full.
    void put(char c)
    {
        if (m_column == LINE_LENGTH) {
            *m_out++ = '\n';
            m_column = 0;
        }
        if (m_column == 0 && c == '%') {
            *m_out++ = ' '; // the decoder skips white space; a structure comment starts a line with "%"
            ++m_column;
        }
        *m_out++ = c;
        ++m_column;
    }

    QByteArray* m_text;
    char* m_out = nullptr;
    int m_column = 0;
};

} // namespace

QByteArray ImagePsWriter::Ascii85(const QByteArray& bytes)
{
    QByteArray text;
    Ascii85Encoder encoder(&text);
    encoder.add(bytes.constData(), bytes.size());
    encoder.end();
    return text;
}

bool ImagePsWriter::Open(const QString& path)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    m_pages = 0;
    m_paper = QSizeF();
    m_failed = false;
    return Write("%!PS-Adobe-3.0\n%%Creator: Tavrin\n%%LanguageLevel: 2\n%%DocumentData: Clean7Bit\n"
                 "%%Pages: (atend)\n%%EndComments\n%%BeginProlog\n"
                 // An image dictionary, its JPEG following in ASCII85: whatever the decoders left
                 // unread of it, up to "~>", is read before the page goes on.
                 "/tavrinimage { /tavrindata currentfile /ASCII85Decode filter def\n"
                 "dup /DataSource tavrindata /DCTDecode filter put image tavrindata flushfile } bind def\n"
                 "%%EndProlog\n");
}

bool ImagePsWriter::Write(const QByteArray& bytes)
{
    if (!m_failed && m_file.write(bytes) != bytes.size()) {
        m_failed = true;
    }
    return !m_failed;
}

bool ImagePsWriter::AddPage(const QSizeF& pagePoints, const QByteArray& jpeg)
{
    int components = 0;
    QSize pixels;
    if (!m_file.isOpen() || !std::isfinite(pagePoints.width()) || !std::isfinite(pagePoints.height())
        || pagePoints.isEmpty() || !ImagePdfWriter::JpegFrame(jpeg, &components, &pixels)) {
        return false;
    }
    const QSizeF shown = QSizeF(pixels).scaled(pagePoints, Qt::KeepAspectRatio);
    // A page wider than high lies on the paper turned a quarter to the left (its top along the
    // paper's left edge), as the scheduler puts a landscape page of a PDF on its paper: the
    // paper itself is asked for upright.
    const bool turned = pagePoints.width() > pagePoints.height();
    const QSizeF paper = turned ? pagePoints.transposed() : pagePoints;
    const QByteArray page = QByteArray::number(m_pages + 1);
    const QByteArray space = components == 1 ? "/DeviceGray" : components == 3 ? "/DeviceRGB" : "/DeviceCMYK";
    const QByteArray decode = components == 1 ? "[0 1]" : components == 3 ? "[0 1 0 1 0 1]" : "[0 1 0 1 0 1 0 1]";
    // The paper is asked for once, in the document's setup, and again only on a page whose paper
    // differs from the page before: on a duplex printer every setpagedevice starts a new sheet,
    // which would leave back sides blank.
    const QByteArray pageSize
        = "<< /PageSize [" + psNumber(paper.width()) + ' ' + psNumber(paper.height()) + "] >> setpagedevice\n";
    QByteArray text;
    if (m_pages == 0) {
        text += "%%BeginSetup\n" + pageSize + "%%EndSetup\n";
    }
    // Whole points, rounded up in floating point: a page too large for an int still gets its box.
    text += "%%Page: " + page + ' ' + page + "\n%%PageBoundingBox: 0 0 "
        + QByteArray::number(std::ceil(paper.width()), 'f', 0) + ' '
        + QByteArray::number(std::ceil(paper.height()), 'f', 0) + '\n';
    if (m_pages > 0 && paper != m_paper) {
        text += "%%BeginPageSetup\n" + pageSize + "%%EndPageSetup\n";
    }
    m_paper = paper;
    text += "gsave\n";
    if (turned) {
        text += psNumber(paper.width()) + " 0 translate 90 rotate\n";
    }
    // PostScript counts from the bottom: the picture's top-left corner is the page's.
    text += "0 " + psNumber(pagePoints.height() - shown.height()) + " translate " + psNumber(shown.width()) + ' '
        + psNumber(shown.height()) + " scale\n" + space + " setcolorspace\n<< /ImageType 1 /Width "
        + QByteArray::number(pixels.width()) + " /Height " + QByteArray::number(pixels.height())
        + " /BitsPerComponent 8 /Decode " + decode + " /ImageMatrix [" + QByteArray::number(pixels.width()) + " 0 0 -"
        + QByteArray::number(pixels.height()) + " 0 " + QByteArray::number(pixels.height()) + "] >> tavrinimage\n";
    Write(text);
    QByteArray piece;
    piece.reserve(PIECE_BYTES / 4 * 5 + PIECE_BYTES / 4 * 5 / LINE_LENGTH * 2 + 16);
    Ascii85Encoder encoder(&piece);
    for (int at = 0; at < jpeg.size(); at += PIECE_BYTES) {
        piece.resize(0);
        encoder.add(jpeg.constData() + at, qMin(PIECE_BYTES, jpeg.size() - at));
        if (at + PIECE_BYTES >= jpeg.size()) {
            encoder.end();
        }
        Write(piece);
    }
    Write("grestore\nshowpage\n");
    ++m_pages;
    return !m_failed;
}

bool ImagePsWriter::Finish()
{
    if (!m_file.isOpen()) {
        return false;
    }
    Write("%%Trailer\n%%Pages: " + QByteArray::number(m_pages) + "\n%%EOF\n");
    const bool flushed = m_file.flush();
    m_file.close();
    return !m_failed && flushed && m_pages > 0;
}

int ImagePsWriter::PageCount() const
{
    return m_pages;
}
