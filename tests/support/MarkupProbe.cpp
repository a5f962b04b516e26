/*
 * Gives tests a markup text whose picture is a pure red image in a private temporary folder.
 * DrawsPicture() grabs a widget to spot that red. ShownToolTip() turns a tool tip into what a
 * reader sees.
 */
#include "MarkupProbe.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QTextDocument>
#include <QWidget>

MarkupProbe::MarkupProbe()
{
    const QString path = m_dir.filePath(QStringLiteral("red.png"));
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    red.save(path);
    // The absolute path keeps the picture loadable whatever the working folder is.
    m_text = QStringLiteral("<img src='%1' width=40 height=40>").arg(path);
}

bool MarkupProbe::DrawsPicture(QWidget* widget)
{
    widget->ensurePolished();
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Only an exact pure red pixel counts, and the search stops at the first one found.
            if (image.pixel(x, y) == qRgb(255, 0, 0)) {
                return true;
            }
        }
    }
    return false;
}

QString MarkupProbe::ShownToolTip(const QString& toolTip)
{
    // Plain text is shown as it stands; only text Qt would take for rich text is rendered.
    if (!Qt::mightBeRichText(toolTip)) {
        return toolTip;
    }
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}
