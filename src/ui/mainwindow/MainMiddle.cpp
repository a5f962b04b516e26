/*
 * Stacks the four main pages in one cell of an inner grid, so only the page the UI hub shows is
 * seen, and registers itself with the hub under UI code 3. The outer grid's second row stretches
 * to hold the page grid. AddPage and RemovePage put a page into the shared cell or take it out,
 * hiding it either way.
 */
#include "MainMiddle.h"

#include <QGridLayout>
#include <QRect>

#include "WidgetHelpers.h"

#include "MainPageIndex.h"
#include "MainPageSearchPrinter.h"
#include "MainPageSharePrinter.h"
#include "MainPageUserCommunity.h"
#include "UiDriverManager.h"

MainMiddle::MainMiddle(QWidget* mainWindow)
    : QWidget(mainWindow)
    , m_mainWindow(mainWindow)
    , m_outer(new QGridLayout())
    , m_pages(new QGridLayout())
{
    setObjectName(QStringLiteral("MainMiddle"));
    SetWidgetColor(this, 255, 255, 255, 0);
    SetGridLayoutNoSpacing(m_outer);
    SetGridLayoutNoSpacing(m_pages);
    m_outer->setRowStretch(0, 0);
    m_outer->setRowStretch(1, 1);
    m_pages->setColumnStretch(0, 0);
    // Only the middle column stretches, so a page placed in column 1 gets all the width.
    m_pages->setColumnStretch(1, 1);
    m_pages->setColumnStretch(2, 0);
    m_outer->addLayout(m_pages, 1, 0);
    setLayout(m_outer);

    // Created in UI-code order; each page registers itself. The index page shows until the
    // hub switches pages.
    QWidget* pages[] = { new MainPageIndex(this),
        new MainPageSearchPrinter(this),
        new MainPageSharePrinter(this),
        new MainPageUserCommunity(this) };
    // Each page is hidden as it is added; showing the first one afterwards leaves exactly one page
    // visible.
    for (QWidget* page : pages) {
        AddPage(page);
    }
    pages[0]->show();

    // Registered after the pages, so they are already in the hub when the hub learns of this area.
    UiDriverManager::instance()->RegisterUi(this, UI_CODE);
}

MainMiddle::~MainMiddle() = default;

void MainMiddle::AddPage(QWidget* page)
{
    // Every page goes into the same cell (0, 1); they overlap, and which one is visible depends
    // only on show and hide.
    m_pages->addWidget(page, 0, 1);
    page->hide();
}

void MainMiddle::RemovePage(QWidget* page)
{
    page->hide();
    // Removing from the layout does not reparent: the page stays a child of this widget and is
    // deleted with it.
    m_pages->removeWidget(page);
}

void MainMiddle::FitToRect(const QRect& rect)
{
    // The rectangle is ignored, so a maximise or restore leaves the pages at the size the layout
    // gives them.
    Q_UNUSED(rect)
}
