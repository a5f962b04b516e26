/*
 * The index page of the main window, a web view that registers with the UI hub as the index page
 * so tab switches can reload it. It loads the service's index/main page, logs the target of its
 * own reloads, and opens links in the browser only after a scheme check.
 */
#include "MainPageIndex.h"

#include <QDebug>
#include <QUrl>

#include "LogData.h"
#include "ShellHelpers.h"

#include "ServiceRoots.h"

#include "UiDriverManager.h"
#include "WebPageRules.h"

MainPageIndex::MainPageIndex(QWidget* parent)
    : BaseCommonWebUi(parent)
{
    UiDriverManager::instance()->RegisterUi(this, UiDriverManager::UI_PAGE_INDEX);
}

MainPageIndex::~MainPageIndex() = default;

void MainPageIndex::ReloadPage()
{
    ReloadWithText(QStringLiteral("333|%1/index/main").arg(QString::fromStdString(ServiceRoots::WebUrl())));
}

void MainPageIndex::Slot_ReloadThisUI(QString key, QString text)
{
    // Only a reload for this page's own key is logged, with the second field of the split text as
    // its target.
    if (key == OwnKey()) {
        const QStringList parts = WebPageRules::SplitLoadText(text);
        if (parts.size() >= 2) {
            qDebug().noquote() << QStringLiteral("===>toUrl:") << parts.at(1);
        }
    }
    // Every reload is passed on whatever its key; the check above only decides the log line.
    ReloadRemotePage(key, text);
}

void MainPageIndex::Slot_OpenNewUrl(QUrl url)
{
    // Only web links leave the program; a page must not open local files or other schemes.
    if (!WebPageRules::MayOpenInBrowser(url)) {
        LogData::instance()->WriteLog(
            QStringLiteral("@MainPageIndex::Slot_OpenNewUrl#refused link scheme:") + url.scheme(), 2);
        return;
    }
    OpenQUrl(url);
}
