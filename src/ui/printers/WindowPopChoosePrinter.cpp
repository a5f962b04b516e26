/*
 * Builds the printer-choice window as three grid rows: a title bar, a white body, and a one-pixel
 * grey line at the bottom. In the body the page sits between two one-pixel grey lines. The bar's
 * close and minimise signals go to slots that hide or minimise the window, and the constructor
 * registers the window with the UI hub under the printer-chooser code.
 */
#include "WindowPopChoosePrinter.h"

#include <QGridLayout>

#include "WidgetHelpers.h"

#include "UiDriverManager.h"
#include "WindowPopChoosePrinter_Head.h"
#include "WindowPopChoosePrinter_WebUi.h"

namespace {

// Height of the title bar row; the page gets the rest of the window, 400 − 30 = 370 pixels.
constexpr int HEAD_HEIGHT = 30;

// Returns a new grey widget with no parent. The caller fixes its width or height to one pixel, and
// adding it to a layout gives it a parent.
QWidget* greyLine()
{
    auto* line = new QWidget();
    SetWidgetColor(line, 178, 178, 178, 0);
    return line;
}

} // namespace

WindowPopChoosePrinter::WindowPopChoosePrinter(QWidget* parent)
    : MoveWidget_Base(parent)
{
    SetUpHeadedWindow(this, WINDOW_WIDTH, WINDOW_HEIGHT, QStringLiteral("Tavrin-选择打印机"));

    auto* grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(grid);
    m_head = new WindowPopChoosePrinter_Head(WINDOW_WIDTH, HEAD_HEIGHT, QStringLiteral("Tavrin-请选择打印机"), this);
    grid->addWidget(m_head, 0, 0);

    auto* body = new QWidget();
    SetWidgetColor(body, 255, 255, 255, 0);
    auto* bodyGrid = new QGridLayout(body);
    SetGridLayoutNoSpacing(bodyGrid);
    // Columns 0 and 2 hold the side lines; column 1 holds the panel and is the only column that
    // stretches.
    for (int column : { 0, 2 }) {
        QWidget* line = greyLine();
        line->setFixedWidth(1);
        bodyGrid->addWidget(line, 0, column);
    }
    auto* panel = new QWidget();
    bodyGrid->addWidget(panel, 0, 1);
    bodyGrid->setColumnStretch(1, 1);
    // Two pixels narrower than the window to leave room for the two side lines, so the page is 398
    // x 370 with the defaults.
    m_page = new WindowPopChoosePrinter_WebUi(WINDOW_WIDTH - 2, WINDOW_HEIGHT - HEAD_HEIGHT, panel);
    m_page->setObjectName(QStringLiteral("printerChoicePage"));
    grid->addWidget(body, 1, 0);
    // Only the body row stretches, so the bar and the bottom line keep their fixed heights.
    grid->setRowStretch(1, 1);
    QWidget* bottom = greyLine();
    bottom->setFixedHeight(1);
    grid->addWidget(bottom, 2, 0);

    connect(m_head,
        &WindowUserSetting_Head::signal_btn_window_close_clicked,
        this,
        &WindowPopChoosePrinter::slot_btn_window_close_clicked);
    connect(m_head,
        &WindowUserSetting_Head::signal_btn_window_minimize_clicked,
        this,
        &WindowPopChoosePrinter::slot_btn_window_minimize_clicked);

    UiDriverManager::instance()->RegisterUi(this, UiDriverManager::UI_PRINTER_CHOOSER);
}

WindowPopChoosePrinter::~WindowPopChoosePrinter() = default;

void WindowPopChoosePrinter::ReloadPage()
{
    m_page->ReloadPage();
}

WindowPopChoosePrinter_WebUi* WindowPopChoosePrinter::Page() const
{
    return m_page;
}

void WindowPopChoosePrinter::slot_btn_window_minimize_clicked()
{
    showMinimized();
}

void WindowPopChoosePrinter::slot_btn_window_close_clicked()
{
    // Hides the window rather than closing it, so the window and its page remain for the next time
    // the hub shows it.
    hide();
}

void InstallPrinterChooserCreator()
{
    // The creator builds a window with no parent, so each window it makes is a top-level window.
    UiDriverManager::instance()->SetWindowCreator(
        UiDriverManager::UI_PRINTER_CHOOSER, [] { return new WindowPopChoosePrinter(); });
}
