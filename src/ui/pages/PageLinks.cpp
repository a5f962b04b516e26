/*
 * Hands a URL to the desktop's opener. When the desktop reports that it opened nothing, it logs
 * the reason and shows the address in a message box that deletes itself.
 */
#include "PageLinks.h"

#include <QLabel>
#include <QPointer>
#include <QUrl>

#include "LogData.h"
#include "MyMsgBox.h"
#include "UrlOpener.h"

namespace PageLinks {

const QString LINK_BOX_TEXT = QStringLiteral("无法打开浏览器。请在浏览器中打开以下地址：\n%1");
const QString DOWNLOAD_BOX_TEXT = QStringLiteral("无法打开浏览器。请在浏览器中打开以下地址下载新版本：\n%1");

namespace {

constexpr int LINK_BOX_WIDTH = 460;
constexpr int LINK_BOX_HEIGHT = 220;

} // namespace

void ShowLinkBox(const QUrl& url, QWidget* parent, const QString& boxText)
{
    // The box deletes itself when closed, so nothing here keeps a pointer to it. If it has no
    // label named msgLabel, its text stays unselectable.
    auto* box = new MyMsgBox(LINK_BOX_WIDTH, LINK_BOX_HEIGHT, parent);
    box->setObjectName(QStringLiteral("linkBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->SetMsgText(QString(), boxText.arg(url.toString()));
    box->SetSingleButton();
    if (auto* text = box->findChild<QLabel*>(QStringLiteral("msgLabel"))) {
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    box->show();
}

void OpenOrShow(const QUrl& url, QWidget* parent, const QString& boxText)
{
    // A desktop without a browser is the machine's state, not the program's fault: the log
    // keeps it as information, and the user gets the address.
    QPointer<QWidget> owner = parent;
    const bool hadParent = parent != nullptr;
    // url and boxText are captured by value because the callback may run after this function
    // returns.
    platform::urlOpener().openUrlChecked(url, [url, owner, hadParent, boxText](bool opened, const QString& reason) {
        if (opened) {
            return;
        }
        LogData::instance()->WriteLog(
            QStringLiteral("@PageLinks::OpenOrShow#cannot open %1: %2").arg(url.toString(), reason), 1);
        if (hadParent && !owner) {
            return;
        }
        ShowLinkBox(url, owner, boxText);
    });
}

} // namespace PageLinks
