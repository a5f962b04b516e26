/*
 * Web page widget that sizes itself on construction and reloads the fixed local page whenever
 * ReloadPage is called.
 */
#include "WindowPopChoosePrinter_WebUi.h"

#include "UiDriverManager.h"

WindowPopChoosePrinter_WebUi::WindowPopChoosePrinter_WebUi(QWidget* parent)
    : BaseCommonWebUi(parent)
{
}

WindowPopChoosePrinter_WebUi::WindowPopChoosePrinter_WebUi(int width, int height, QWidget* parent)
    : BaseCommonWebUi(parent)
{
    // Only this constructor sets a size; the one-argument constructor leaves the page at its
    // default size.
    SetPageSize(width, height);
}

WindowPopChoosePrinter_WebUi::~WindowPopChoosePrinter_WebUi() = default;

void WindowPopChoosePrinter_WebUi::ReloadPage()
{
    // Reloads with this exact text, prefix included.
    ReloadWithText(QStringLiteral("333|popChoosePrinter"));
}
