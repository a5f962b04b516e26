#pragma once

#include <QString>

#include "Ui_BarWidgetFrame.h"

class QGridLayout;
class QLabel;
class QMovie;
class QWebView;

// A titled popup frame showing one web page (570 x 570) under a cover that takes the mouse,
// so the page is only looked at. A loading animation runs from the start of a load to its
// end, whether the page loaded or not. Close (or Save, which is hidden) only hides the frame.
// GUI thread only.
class Ui_DetailImageBrowser final : public Ui_BarWidgetFrame
{
    Q_OBJECT

public:
    Ui_DetailImageBrowser(int width, int height, const QString& title, const QString& imagePrefix, QWidget* parent);
    Q_DISABLE_COPY_MOVE(Ui_DetailImageBrowser)

    // Shows the frame with the title and loads the address into the view.
    void ShowPage(const QString& url, const QString& title);

    QWebView* View() const;
    QLabel* LoadingLabel() const;

    void OnConfirm() override;

public slots:
    void slot_clicked_this_close();
    void Slot_loadStarted();
    void Slot_loadFinished(bool ok);

private:
    void InitUi();

    QGridLayout* m_grid = nullptr;
    QWidget* m_content = nullptr;
    QWebView* m_view = nullptr;
    QWidget* m_cover = nullptr;
    QLabel* m_loadingLabel = nullptr;
    QMovie* m_loadingMovie = nullptr;
    int m_width;
    int m_height;
};
