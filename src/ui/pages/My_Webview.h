#pragma once

#include <QWebView>

class My_button;
class QGridLayout;
class QLabel;

// A web view that covers itself with a "LOADING..." overlay while a page loads and can show
// a close button that hides it. A page that opens a new window gets one pop-up view, owned
// by this view and never shown; a later window replaces it. GUI thread only.
class My_Webview final : public QWebView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(My_Webview)

public:
    explicit My_Webview(QWidget* parent = nullptr);
    ~My_Webview() override;

    // Adds the close button once; later calls do nothing.
    void AddCloseButton();
    bool IsOverlayShown() const;
    QWidget* Overlay() const;
    // The pop-up view of the last window a page opened, null before any.
    QWebView* PopupView() const;

public slots:
    void Slot_WebView_LoadStarted();
    void Slot_WebView_LoadFinished(bool ok);
    void Slot_btn_my_close_clicked();

protected:
    QWebView* createWindow(QWebPage::WebWindowType type) override;

private:
    QWebView* m_popup = nullptr;
    QGridLayout* m_overlayLayout = nullptr;
    QWidget* m_overlay = nullptr;
    QLabel* m_loadingLabel = nullptr;
    My_button* m_closeButton = nullptr;
    bool m_overlayShown = false;
};
