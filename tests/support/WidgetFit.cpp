#include "WidgetFit.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QLayout>
#include <QList>
#include <QRect>
#include <QTextDocument>
#include <QWidget>

namespace {

QString describe(const QWidget* widget)
{
    QString text = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty()) {
        text += QLatin1Char('#') + widget->objectName();
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget); label != nullptr && !label->text().isEmpty()) {
        text += QStringLiteral(" \"%1\"").arg(label->text());
    }
    return text;
}

// The text as the user reads it (rich text without its tags).
QString shownText(const QLabel* label)
{
    if (label->textFormat() == Qt::PlainText
        || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()))) {
        return label->text();
    }
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// A tool tip on the widget or on one of its parents up to the root shows over the widget.
bool hasToolTip(const QWidget* widget, const QWidget* root)
{
    for (const QWidget* w = widget; w != nullptr; w = w == root ? nullptr : w->parentWidget()) {
        if (!w->toolTip().isEmpty()) {
            return true;
        }
    }
    return false;
}

bool insideScrollArea(const QWidget* widget)
{
    for (const QWidget* w = widget->parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(w) != nullptr) {
            return true;
        }
    }
    return false;
}

} // namespace

QStringList WidgetFitProblems(const QWidget* root)
{
    // Layouts settle on the next pass of the event loop; what the user sees is the settled one.
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    for (QWidget* widget : QList<QWidget*> { const_cast<QWidget*>(root) } + widgets) {
        if (widget->layout() != nullptr) {
            widget->layout()->activate();
        }
    }
    QStringList problems;
    for (const QWidget* widget : qAsConst(widgets)) {
        // An empty widget shows nothing wherever it is.
        if (widget->isWindow() || !widget->isVisibleTo(root) || widget->size().isEmpty() || insideScrollArea(widget)) {
            continue;
        }
        const QWidget* parent = widget->parentWidget();
        if (parent != nullptr && !parent->isWindow() && !parent->rect().contains(widget->geometry())) {
            problems << QStringLiteral("%1 at %2,%3 %4x%5 reaches outside %6 (%7x%8)")
                            .arg(describe(widget))
                            .arg(widget->x())
                            .arg(widget->y())
                            .arg(widget->width())
                            .arg(widget->height())
                            .arg(describe(parent))
                            .arg(parent->width())
                            .arg(parent->height());
        }
        const auto* label = qobject_cast<const QLabel*>(widget);
        if (label == nullptr || label->text().isEmpty()) {
            continue;
        }
        const QString text = shownText(label).trimmed();
        if ((text.endsWith(QStringLiteral("...")) || text.endsWith(QChar(0x2026))) && !hasToolTip(label, root)) {
            problems << QStringLiteral("%1 is shortened and has no tool tip").arg(describe(widget));
        }
        // A label needs its size hint to show the whole text, a label with word wrap the height
        // for its width.
        QSize needed = label->sizeHint();
        if (label->wordWrap()) {
            needed = QSize(label->width(), label->heightForWidth(label->width()));
        }
        if (needed.width() > label->width() || needed.height() > label->height()) {
            problems << QStringLiteral("%1 needs %2x%3 but has %4x%5")
                            .arg(describe(widget))
                            .arg(needed.width())
                            .arg(needed.height())
                            .arg(label->width())
                            .arg(label->height());
        }
    }
    return problems;
}
