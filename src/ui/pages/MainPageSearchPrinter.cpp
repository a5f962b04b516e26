/*
 * Registers the search-printer page with the UI hub and reloads it from its local page name each
 * time the hub asks.
 */
#include "MainPageSearchPrinter.h"

#include "UiDriverManager.h"

MainPageSearchPrinter::MainPageSearchPrinter(QWidget* parent)
    : BaseCommonWebUi(parent)
{
    UiDriverManager::instance()->RegisterUi(this, UiDriverManager::UI_PAGE_SEARCH_PRINTER);
}

MainPageSearchPrinter::~MainPageSearchPrinter() = default;

void MainPageSearchPrinter::ReloadPage()
{
    ReloadWithText(QStringLiteral("333|mainPageSearchPrinter"));
}
