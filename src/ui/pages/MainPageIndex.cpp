/*
 * Registers the index page with the UI hub under its code and loads the print service's index page
 * on each reload. Remote reloads and link clicks go to the base class helpers.
 */
#include "MainPageIndex.h"

#include <QDebug>
#include <QUrl>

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
    // Only a reload meant for this page logs its target, the second part of the split load text.
    // Every key still goes on to ReloadRemotePage.
    if (key == OwnKey()) {
        const QStringList parts = WebPageRules::SplitLoadText(text);
        if (parts.size() >= 2) {
            qDebug().noquote() << QStringLiteral("===>toUrl:") << parts.at(1);
        }
    }
    ReloadRemotePage(key, text);
}

void MainPageIndex::Slot_OpenNewUrl(QUrl url)
{
    OpenRemoteLink(url);
}
