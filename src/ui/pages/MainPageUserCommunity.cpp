/*
 * Registers the user-community page with the UI hub and builds its remote address from the service
 * root and a cached flag. Remote reloads and link clicks go to the base class helpers.
 */
#include "MainPageUserCommunity.h"

#include <QDebug>
#include <QUrl>

#include "AppSetting.h"

#include "ServiceRoots.h"

#include "UiDriverManager.h"

MainPageUserCommunity::MainPageUserCommunity(QWidget* parent)
    : BaseCommonWebUi(parent)
{
    UiDriverManager::instance()->RegisterUi(this, UiDriverManager::UI_PAGE_USER_COMMUNITY);
}

MainPageUserCommunity::~MainPageUserCommunity() = default;

void MainPageUserCommunity::ReloadPage()
{
    // The cached value goes into the query as it is: a flag of 7 gives the web root followed by
    // /user/usercenter?flag=7.
    ReloadWithText(QStringLiteral("333|%1/user/usercenter?flag=%2")
        .arg(QString::fromStdString(ServiceRoots::WebUrl()),
            AppSetting::instance()->GetCacheValue(QStringLiteral("TV"), QStringLiteral("flag"))));
}

void MainPageUserCommunity::Slot_ReloadThisUI(QString key, QString text)
{
    ReloadRemotePage(key, text);
}

void MainPageUserCommunity::Slot_OpenNewUrl(QUrl url)
{
    OpenRemoteLink(url);
}
