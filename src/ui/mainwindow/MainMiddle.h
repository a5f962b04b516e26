#pragma once

#include <QWidget>

class QGridLayout;
class QRect;

// The page area of the main window (UI code 3): the four embedded pages (index, search
// printer, share printer, user community) in one cell, of which the UI hub shows one at a
// time. The pages register themselves with the hub; this widget registers itself. Owns the
// pages; GUI thread only.
class MainMiddle final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int UI_CODE = 3;

    explicit MainMiddle(QWidget* mainWindow);
    ~MainMiddle() override;
    Q_DISABLE_COPY_MOVE(MainMiddle)

    // Puts the page into the page cell, hidden.
    void AddPage(QWidget* page);
    // Hides the page and takes it out of the page cell (it stays a child).
    void RemovePage(QWidget* page);
    // The window's new rectangle; the pages keep their size.
    void FitToRect(const QRect& rect);

private:
    QWidget* m_mainWindow;
    QGridLayout* m_outer;
    QGridLayout* m_pages;
};
