/*
 * Registers the share-printer page with the UI hub and reloads it from its local page name each
 * time the hub asks.
 */
#include "MainPageSharePrinter.h"

#include "UiDriverManager.h"

MainPageSharePrinter::MainPageSharePrinter(QWidget* parent)
    : BaseCommonWebUi(parent)
{
    UiDriverManager::instance()->RegisterUi(this, UiDriverManager::UI_PAGE_SHARE_PRINTER);
}

MainPageSharePrinter::~MainPageSharePrinter() = default;

void MainPageSharePrinter::ReloadPage()
{
    ReloadWithText(QStringLiteral("333|mainPageSharePrinter"));
}
