// The printer-choice window, opened through the hub with the program's own local page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWebView>

#include "WebPageHost.h"
#include "WebPageTestSupport.h"

#include "My_button.h"
#include "UiDriverManagerFakes.h"
#include "WindowPopChoosePrinter.h"
#include "WindowPopChoosePrinter_WebUi.h"

namespace {

// Returns the first top-level widget that is a WindowPopChoosePrinter, or null if there is none.
// It finds the window the hub created without holding any pointer to it.
WindowPopChoosePrinter* chooserWindow()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<WindowPopChoosePrinter*>(top)) {
            return window;
        }
    }
    return nullptr;
}

} // namespace

TEST(WindowPopChoosePrinter, OpensOnTopWithItsPageAndHidesOnClose)
{
    UiDriverManager* hub = UiTest::InitialisedHub();
    InstallPrinterChooserCreator();
    // With the creator installed, this hub slot builds the window and shows it. The wait on the
    // page title confirms the local page has loaded.
    hub->Slot_user_pop_choose_printer();
    WindowPopChoosePrinter* window = chooserWindow();
    ASSERT_NE(window, nullptr);
    QWebView* view = window->Page()->Host()->View();
    EXPECT_TRUE(QTest::qWaitFor([view] { return WebPageTest::Title(view) == QStringLiteral("选择打印机"); }, 10000));

    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window->size(), QSize(400, 400));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tavrin-选择打印机"));
    // The page is 398×370 inside the 400×400 window, the rest being taken by the window's border
    // and title bar.
    EXPECT_EQ(window->Page()->size(), QSize(398, 370));

    // The bar has no minimise button; its close button hides the window, which the next
    // request shows again, reloaded.
    EXPECT_FALSE(window->findChild<My_button*>(QStringLiteral("headMinimiseButton"))->isVisible());
    QTest::mouseClick(window->findChild<My_button*>(QStringLiteral("headCloseButton")), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    // Asking again reuses the hidden window rather than building another. LoadAndWait confirms the
    // page loads anew.
    EXPECT_TRUE(WebPageTest::LoadAndWait(view, [hub] { hub->Slot_user_pop_choose_printer(); }));
    EXPECT_EQ(chooserWindow(), window);
    EXPECT_TRUE(window->isVisible());

    // Clearing the creator and deleting the window leaves later tests with neither a creator nor a
    // top-level chooser window for chooserWindow() to find.
    hub->SetWindowCreator(UiDriverManager::UI_PRINTER_CHOOSER, nullptr);
    delete window;
}
