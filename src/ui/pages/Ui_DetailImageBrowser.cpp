/*
 * Builds a framed popup around a fixed-size web view covered by a widget that takes the mouse,
 * with an animated label that runs while the view loads. ShowPage shows the frame, sets the title
 * and starts the load, which fires the two load slots. Closing only hides the frame, so the same
 * view is reused for the next page.
 */
#include "Ui_DetailImageBrowser.h"

#include <QGridLayout>
#include <QLabel>
#include <QMovie>
#include <QUrl>
#include <QWebView>

#include "IdentityNetworkAccess.h"
#include "WidgetHelpers.h"

Ui_DetailImageBrowser::Ui_DetailImageBrowser(int width,
    int height,
    const QString& title,
    const QString& imagePrefix,
    QWidget* parent)
    : Ui_BarWidgetFrame(width, height, title, imagePrefix, parent)
    , m_width(width)
    , m_height(height)
{
    InitUi();
}

void Ui_DetailImageBrowser::InitUi()
{
    SetWidgetColor(this, 255, 255, 255, 0);
    m_content = new QWidget(this);
    m_grid = new QGridLayout(m_content);
    SetGridLayoutNoSpacing(m_grid);
    m_view = new QWebView(m_content);
    m_view->setObjectName(QStringLiteral("pageView"));
    m_view->page()->setNetworkAccessManager(new IdentityNetworkAccess(m_view->page()));
    m_view->setFixedSize(570, 570);
    m_grid->addWidget(m_view, 0, 0);

    // Created after the view, so it lies above it and the view gets no mouse input.
    m_cover = new QWidget(m_content);
    m_cover->setObjectName(QStringLiteral("mouseCover"));
    // The cover spans the whole 570 x 570 view and reaches 260 past its right edge.
    m_cover->setGeometry(0, 0, 830, 570);

    m_loadingMovie = new QMovie(QStringLiteral(":/images/control_common/waiting_2.gif"), QByteArray(), this);
    m_loadingLabel = new QLabel(this);
    m_loadingLabel->setObjectName(QStringLiteral("loadingLabel"));
    m_loadingLabel->setFixedSize(60, 60);
    m_loadingLabel->setMovie(m_loadingMovie);
    // The position comes from the frame's own size, not the view's: a 900 x 700 frame puts the
    // label's corner at (450, 380).
    m_loadingLabel->move(m_width / 2, m_height / 2 + 30);
    m_loadingLabel->raise();

    SetContentWidget(m_content);
    connect(m_view, &QWebView::loadStarted, this, &Ui_DetailImageBrowser::Slot_loadStarted);
    connect(m_view, &QWebView::loadFinished, this, &Ui_DetailImageBrowser::Slot_loadFinished);
    m_loadingLabel->hide();
    SetOkButtonHidden(true);
}

void Ui_DetailImageBrowser::ShowPage(const QString& url, const QString& title)
{
    show();
    SetTitle(title);
    m_view->load(QUrl(url));
}

QWebView* Ui_DetailImageBrowser::View() const
{
    return m_view;
}

QLabel* Ui_DetailImageBrowser::LoadingLabel() const
{
    return m_loadingLabel;
}

// Left empty because the confirm button is hidden in InitUi.
void Ui_DetailImageBrowser::OnConfirm() { }

void Ui_DetailImageBrowser::slot_clicked_this_close()
{
    hide();
}

void Ui_DetailImageBrowser::Slot_loadStarted()
{
    m_loadingLabel->show();
    m_loadingMovie->start();
}

void Ui_DetailImageBrowser::Slot_loadFinished(bool /*ok*/)
{
    // This runs for failed loads too, so the animation never keeps spinning.
    m_loadingLabel->hide();
    m_loadingMovie->stop();
}
