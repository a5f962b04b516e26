#pragma once

#include <QString>
#include <QTemporaryDir>

class QWidget;

// A text that draws a pure red picture from a local file when a widget takes it for markup.
// Tests hand it where a widget shows someone else's text and check that no red is drawn and
// that the text shows as it stands.
class MarkupProbe
{
public:
    MarkupProbe();

    // "<img src='…/red.png' width=40 height=40>"
    QString text() const { return m_text; }
    // "<img src=red.png>", for widgets that cut a long text: it draws while the working folder
    // is folder().
    static QString shortText() { return QStringLiteral("<img src=red.png>"); }
    QString folder() const { return m_dir.path(); }
    // Whether the widget, painted off screen now, shows any of the picture's red.
    static bool DrawsPicture(QWidget* widget);
    // What a tool tip of this text shows to the eye: rich text rendered to plain, or the text.
    static QString ShownToolTip(const QString& toolTip);

private:
    QTemporaryDir m_dir;
    QString m_text;
};
