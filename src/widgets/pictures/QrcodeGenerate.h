#pragma once

#include <qrencode.h>

#include <QString>
#include <QWidget>

class QPainter;

// Shows a text as a QR code filling the whole widget (no quiet zone; a non-square widget
// stretches the modules), and saves it as a monochrome picture. Owns at most one encoded
// code at a time. GUI thread only.
class QrcodeGenerate final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QrcodeGenerate)

public:
    explicit QrcodeGenerate(QWidget* parent = nullptr);
    ~QrcodeGenerate() override;

    // Encodes the text (UTF-8, 8-bit mode, level L, the smallest version that holds it) and
    // repaints; a text that cannot be encoded, the empty text among them, leaves no code.
    void SetText(const QString& text);
    QString Text() const;
    // The code's width in modules, 0 without a code.
    int ModuleCount() const;
    // Draws the dark modules into (0, 0, w, h) with a black brush.
    void DrawCode(QPainter* painter, int width, int height) const;
    // Saves the code as a size x size one-bit picture, format from the path's suffix.
    // False for an empty path, a size of 0 or less, or a failed save.
    bool SaveImage(const QString& path, int size) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QRcode* m_code = nullptr;
};
