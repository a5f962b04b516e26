#pragma once

#include "MoveWidget_Base.h"

#include "ReloadablePage.h"

class WindowPopChoosePrinter_Head;
class WindowPopChoosePrinter_WebUi;

// The printer-choice window (UI code 401), 400 x 400: a title bar over the local page
// "popChoosePrinter". The hub creates it on first need, reloads the page and brings it to the
// front each time it shows it; closing hides it. It owns its bar and page. GUI thread only.
class WindowPopChoosePrinter final : public MoveWidget_Base, public ReloadablePage
{
    Q_OBJECT

public:
    static constexpr int WINDOW_WIDTH = 400;
    static constexpr int WINDOW_HEIGHT = 400;

    explicit WindowPopChoosePrinter(QWidget* parent = nullptr);
    ~WindowPopChoosePrinter() override;
    Q_DISABLE_COPY_MOVE(WindowPopChoosePrinter)

    // Loads the page again.
    void ReloadPage() override;
    WindowPopChoosePrinter_WebUi* Page() const;

public slots:
    void slot_btn_window_minimize_clicked();
    void slot_btn_window_close_clicked();

private:
    WindowPopChoosePrinter_Head* m_head = nullptr;
    WindowPopChoosePrinter_WebUi* m_page = nullptr;
};

// Lets the UI hub create the printer-choice window on first need. Start-up calls it once,
// after the hub's Init.
void InstallPrinterChooserCreator();
