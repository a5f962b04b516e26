/*
 * Implements the palette, layout, mask and tool-tip helpers. The colour and picture helpers map
 * mode numbers to palette roles through RoleForMode. Each builds a new QPalette and replaces the
 * widget's palette with it. Both mask helpers start from BlankMask, paint the kept shape in black
 * with no outline and pass the bitmap to QWidget::setMask.
 */
#include "WidgetHelpers.h"

#include <QBitmap>
#include <QBoxLayout>
#include <QGridLayout>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QTextDocument>
#include <QWidget>

namespace {

// The palette role a mode number stands for; false for a mode that sets nothing.
bool RoleForMode(int mode, QPalette::ColorRole* role)
{
    // Modes outside 0 to 2 leave *role unwritten, and callers read it only when this returns true.
    switch (mode) {
    case 0:
        *role = QPalette::Window;
        return true;
    case 1:
        *role = QPalette::Base;
        return true;
    case 2:
        *role = QPalette::Dark;
        return true;
    default:
        return false;
    }
}

// A bitmap of the widget's size that starts all white (outside the mask); the caller
// paints the kept shape on it in black.
QBitmap BlankMask(const QWidget* widget)
{
    // Sized at call time, so the mask fits the widget only until its next resize.
    QBitmap mask(widget->size());
    mask.fill(Qt::white);
    return mask;
}

} // namespace

bool SetWidgetColor(QWidget* widget, int red, int green, int blue, int mode)
{
    return SetWidgetColorAlpha(widget, red, green, blue, 255, mode);
}

bool SetWidgetColorAlpha(QWidget* widget, int red, int green, int blue, int alpha, int mode)
{
    if (widget == nullptr) {
        return false;
    }
    QPalette palette;
    QPalette::ColorRole role;
    // Example: mode 1 with (255, 0, 0) paints the Base role red. Mode 5 sets no colour, but the
    // palette is still replaced and filling is still turned on.
    if (RoleForMode(mode, &role)) {
        palette.setColor(role, QColor(red, green, blue, alpha));
    }
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    return true;
}

bool SetWidgetBackgroundPixmap(QWidget* widget, const QPixmap& pixmap)
{
    if (widget == nullptr) {
        return false;
    }
    QPalette palette;
    // backgroundRole() is Window for a plain QWidget, but a widget may choose another role; the
    // brush follows whichever one it reports.
    palette.setBrush(widget->backgroundRole(), QBrush(pixmap));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    return true;
}

bool SetWidgetBackgroundImage(QWidget* widget, const QString& path, int mode, bool fixSize)
{
    if (widget == nullptr) {
        return false;
    }
    QPalette palette;
    QPalette::ColorRole role;
    const bool hasRole = RoleForMode(mode, &role);
    // Even an empty path replaces the whole palette, also for a mode that sets no brush.
    if (path.isEmpty()) {
        if (hasRole) {
            palette.setBrush(role, QBrush(Qt::transparent));
        }
        widget->setPalette(palette);
        return true;
    }

    QPixmap picture;
    // This fails before any palette change, which is why a false result leaves the widget as it
    // was.
    if (!picture.load(path)) {
        return false;
    }
    if (hasRole) {
        palette.setBrush(role, QBrush(picture));
    }
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    if (fixSize) {
        // With the fixed size equal to the picture's pixel size, the pixmap brush covers the
        // widget once instead of tiling.
        widget->setFixedSize(picture.size());
    }
    return true;
}

void SetWidgetBackgroundStyle(QWidget* widget, const QString& path, bool fixSize)
{
    if (widget == nullptr || path.isEmpty()) {
        return;
    }
    widget->setStyleSheet(QStringLiteral("background-image:url(%1);").arg(path));
    if (fixSize) {
        // The picture is loaded here only to read its size. A file that fails to load leaves the
        // size free but keeps the style sheet set above.
        const QImage picture(path);
        if (!picture.isNull()) {
            widget->setFixedSize(picture.size());
        }
    }
}

bool SetGridLayoutNoSpacing(QGridLayout* layout)
{
    if (layout == nullptr) {
        return false;
    }
    layout->setVerticalSpacing(0);
    layout->setHorizontalSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    // This sets both directions to 0 again after the two setters above; the result is the same.
    layout->setSpacing(0);
    return true;
}

bool SetBoxLayoutNoSpacing(QBoxLayout* layout)
{
    if (layout == nullptr) {
        return false;
    }
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return true;
}

bool SetBoxLayoutNoSpacing2(QBoxLayout* layout)
{
    // Same effect as SetBoxLayoutNoSpacing.
    return SetBoxLayoutNoSpacing(layout);
}

void SetWidgetRoundedMask(QWidget* widget, double r)
{
    if (widget == nullptr) {
        return;
    }
    QBitmap mask = BlankMask(widget);
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(Qt::black));
    // Qt::AbsoluteSize makes r a radius in pixels. Example: a 200 x 100 widget with r 8 keeps
    // everything except the four 8-pixel corners.
    painter.drawRoundedRect(mask.rect(), r, r, Qt::AbsoluteSize);
    painter.end();
    // Black bitmap pixels stay visible; white ones are cut away.
    widget->setMask(mask);
}

void SetWidgetEllipseMask(QWidget* widget, int x, int y, int width, int height)
{
    if (widget == nullptr) {
        return;
    }
    QBitmap mask = BlankMask(widget);
    QPainter painter(&mask);
    // Qt 5.15 folds the old high-quality antialiasing hint into plain antialiasing.
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(Qt::black));
    // The rectangle is in widget coordinates; any part outside the widget's size falls outside the
    // bitmap and is lost.
    painter.drawEllipse(QRect(x, y, width, height));
    painter.end();
    widget->setMask(mask);
}

QString PlainToolTip(const QString& text)
{
    // Tool tips use the same mightBeRichText test, so a text that passes as plain here is also
    // shown plain.
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    // Example: "<b>bold</b>" comes back as "<p
    // style='white-space:pre-wrap'>&lt;b&gt;bold&lt;/b&gt;</p>", which a tool tip shows as the
    // literal tags.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
