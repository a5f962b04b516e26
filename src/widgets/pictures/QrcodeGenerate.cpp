/*
 * Encodes a text as a QR code with libqrencode and draws it either on the widget or into a one-bit
 * picture. SetText replaces the owned QRcode and repaints, and ModuleCount, the size hints and
 * DrawCode all read that same code. DrawCode is shared by paintEvent and SaveImage, so the screen
 * and the file use the same module layout.
 */
#include "QrcodeGenerate.h"

#include <algorithm>

#include <QImage>
#include <QPainter>

QrcodeGenerate::QrcodeGenerate(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("qrcodeWidget"));
}

QrcodeGenerate::~QrcodeGenerate()
{
    QRcode_free(m_code);
}

void QrcodeGenerate::SetText(const QString& text)
{
    m_text = text;
    // The old code is freed before encoding, and the pointer is nulled so that a failed encode
    // leaves no code rather than a freed one.
    QRcode_free(m_code);
    m_code = nullptr;
    const QByteArray bytes = text.toUtf8();
    if (!bytes.isEmpty()) {
        // By length, not as a C string: the text may hold a NUL character.
        m_code = QRcode_encodeData(
            bytes.size(), reinterpret_cast<const unsigned char*>(bytes.constData()), 1, QR_ECLEVEL_L);
    }
    // The size hints depend on the module count, so the layout is told they changed.
    updateGeometry();
    update();
}

QString QrcodeGenerate::Text() const
{
    return m_text;
}

int QrcodeGenerate::ModuleCount() const
{
    return m_code != nullptr ? m_code->width : 0;
}

void QrcodeGenerate::DrawCode(QPainter* painter, int width, int height) const
{
    if (m_code == nullptr) {
        return;
    }
    painter->setBrush(Qt::black);
    // The max(1, …) keeps the cell size from dividing by zero.
    const int n = std::max(1, m_code->width);
    const qreal cellWidth = static_cast<qreal>(width) / n;
    const qreal cellHeight = static_cast<qreal>(height) / n;
    for (int row = 0; row < n; ++row) {
        for (int column = 0; column < n; ++column) {
            // In libqrencode's module bytes the lowest bit marks a dark module.
            if ((m_code->data[row * n + column] & 1) != 0) {
                // Fractional cell sizes make the modules fill width x height exactly; with 21
                // modules at 100 px each cell is about 4.76 px.
                painter->drawRect(QRectF(column * cellWidth, row * cellHeight, cellWidth, cellHeight));
            }
        }
    }
}

bool QrcodeGenerate::SaveImage(const QString& path, int size) const
{
    if (path.isEmpty() || size <= 0) {
        return false;
    }
    // Index 0 white, index 1 black: the painter maps the black brush to index 1.
    QImage image(size, size, QImage::Format_Mono);
    image.setColorTable({ qRgb(255, 255, 255), qRgb(0, 0, 0) });
    // Index 0 is white, so the picture starts blank.
    image.fill(0);
    {
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        // The painter is destroyed when this block closes, before the save, so the drawing is
        // finished.
        DrawCode(&painter, size, size);
    }
    return image.save(path);
}

QSize QrcodeGenerate::sizeHint() const
{
    const int n = ModuleCount();
    // Four pixels per module: a 21-module code asks for 84 x 84.
    return n > 0 ? QSize(4 * n, 4 * n) : QSize(50, 50);
}

QSize QrcodeGenerate::minimumSizeHint() const
{
    const int n = ModuleCount();
    return n > 0 ? QSize(n, n) : QSize(50, 50);
}

void QrcodeGenerate::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    // A white background is drawn first, because DrawCode paints only the dark modules.
    painter.setBrush(Qt::white);
    painter.drawRect(rect());
    DrawCode(&painter, width(), height());
}
