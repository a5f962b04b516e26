#pragma once

#include <QString>

class QUrl;
class QWidget;

// Links the program hands to the desktop's browser: from a page, a notice or the update check.
// Where the desktop opens no browser, the address is shown in a box of its own (objectName
// "linkBox"), selectable to copy, with one button; the box goes when it is closed.
namespace PageLinks {

// The box's text: the address takes the place of "%1".
extern const QString LINK_BOX_TEXT;
extern const QString DOWNLOAD_BOX_TEXT;

// Opens the link, or shows it in the box over parent (which may be null) with boxText. GUI
// thread only; the box may come after this returns, once the desktop has said it opened nothing.
void OpenOrShow(const QUrl& url, QWidget* parent, const QString& boxText = LINK_BOX_TEXT);
// The box itself, shown at once.
void ShowLinkBox(const QUrl& url, QWidget* parent, const QString& boxText = LINK_BOX_TEXT);

} // namespace PageLinks
