/*
 * Builds a fixed-size widget whose grid layout holds the WebPageHost's view, and routes the host's
 * script calls, clicked links and printer-install results through this class. Both reload paths
 * check the key against the runtime class name and split the load text. Part 1 then goes to the
 * host either as a local page or, for the remote pages, as a URL loaded with the login token.
 * resizeEvent keeps the view at the stored size and the loading label centred, so a size set by
 * SetPageSize reaches the view only when a resize event arrives.
 */
#include "BaseCommonWebUi.h"

#include <QGridLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QUrl>
#include <QWebView>

#include "LogData.h"
#include "PageLinks.h"

#include "LocalPrinter_DataDriver.h"
#include "Login_DataDriver.h"

#include "WidgetHelpers.h"

#include "UiDriverManager.h"
#include "WebPageHost.h"
#include "WebPageRules.h"

namespace {

const QString CLOSE_WIDGET = QStringLiteral("CloseWidget");
constexpr int VIEW_ROW = 5;
constexpr int STRETCH_ROW = 6;

} // namespace

BaseCommonWebUi::BaseCommonWebUi(QWidget* parent)
    : QWidget(parent)
    , m_layout(new QGridLayout())
    , m_host(new WebPageHost(this, DEFAULT_WIDTH, DEFAULT_HEIGHT, [this](const QString& text) {
        // Whatever WebUIBridgeCall returns is what the host hands back to the page's script.
        return WebUIBridgeCall(text);
    }))
{
    setFixedSize(m_width, m_height);
    SetWidgetColor(this, 255, 255, 255, 0);
    SetGridLayoutNoSpacing(m_layout);
    // Rows 0 to 5 get no stretch and row 6 takes all spare height. The empty rows collapse, and
    // with no spacing the view in row 5 sits at the top at its own height.
    for (int row = 0; row < STRETCH_ROW; ++row) {
        m_layout->setRowStretch(row, 0);
    }
    m_layout->setRowStretch(STRETCH_ROW, 1);
    m_layout->addWidget(m_host->View(), VIEW_ROW, 0);
    setLayout(m_layout);
    // The label is raised after the view joins the layout, so it is stacked above the view and not
    // hidden behind it.
    m_host->LoadingLabel()->raise();

    connect(m_host->View(), &QWebView::linkClicked, this, &BaseCommonWebUi::Slot_OpenNewUrl);
    // Installs end on a worker thread; the page hears of it on this one.
    connect(LocalPrinter_DataDriver::instance(),
        &LocalPrinter_DataDriver::signal_install_ended,
        this,
        &BaseCommonWebUi::Slot_InstallEnded,
        Qt::QueuedConnection);
}

BaseCommonWebUi::~BaseCommonWebUi() = default;

void BaseCommonWebUi::SetPageSize(int width, int height)
{
    m_width = width;
    m_height = height;
    setFixedSize(width, height);
}

void BaseCommonWebUi::Slot_ReloadThisUI(QString key, QString text)
{
    // Every page can receive the same reload signal; the key picks one page. A subclass whose
    // class name is "X" answers only key "X", because OwnKey reads the most derived meta-object.
    if (key != OwnKey()) {
        return;
    }
    const QStringList parts = WebPageRules::SplitLoadText(text);
    // A text without a page part loads nothing and leaves the current page showing.
    if (parts.size() < 2) {
        return;
    }
    m_host->LoadLocalPage(parts.at(1));
}

void BaseCommonWebUi::slot_btn_window_close_clicked()
{
    hide();
    emit signal_close_clicked();
}

void BaseCommonWebUi::Slot_OpenNewUrl(QUrl url)
{
    // Links other than the design site's are not followed: the view stays on its page.
    m_host->OpenDesignLink(url);
}

QString BaseCommonWebUi::WebUIBridgeCall(QString text)
{
    // Any other text is ignored, and the reply is the empty text in every case.
    if (text == CLOSE_WIDGET) {
        emit signal_close_clicked();
    }
    return QString();
}

void BaseCommonWebUi::Slot_InstallEnded(int printerId, bool installed)
{
    // The payload is built by hand. For example, printer 7 installed gives
    // {"printerId":7,"installed":true}.
    m_host->DispatchPageEvent(QStringLiteral("installEnded"),
        QStringLiteral("{\"printerId\":%1,\"installed\":%2}")
            .arg(printerId)
            .arg(installed ? QStringLiteral("true") : QStringLiteral("false")));
}

void BaseCommonWebUi::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_host->View()->setFixedSize(m_width, m_height);
    QLabel* label = m_host->LoadingLabel();
    // With the default width 918 and a label 100 wide, x is (918 - 100) / 2 = 409; integer
    // division drops odd halves.
    label->move((m_width - label->width()) / 2, (m_height - label->height()) / 2);
}

void BaseCommonWebUi::ReloadRemotePage(const QString& key, const QString& text)
{
    if (key != OwnKey()) {
        return;
    }
    const QStringList parts = WebPageRules::SplitLoadText(text);
    if (parts.size() < 2) {
        return;
    }
    // TolerantMode lets a slightly malformed address from the load text still parse; the token is
    // read at the moment of each reload.
    m_host->LoadWithToken(QUrl(parts.at(1), QUrl::TolerantMode), Login_DataDriver::instance()->GetToken());
}

void BaseCommonWebUi::OpenRemoteLink(const QUrl& url)
{
    // Only web links leave the program; a page must not open local files or other schemes.
    if (!WebPageRules::MayOpenInBrowser(url)) {
        LogData::instance()->WriteLog(
            QStringLiteral("@%1::Slot_OpenNewUrl#refused link scheme:").arg(OwnKey()) + url.scheme(), 2);
        return;
    }
    PageLinks::OpenOrShow(url, window());
}

QString BaseCommonWebUi::OwnKey() const
{
    // This is the name of the most derived class that declares Q_OBJECT, so a subclass without the
    // macro answers to its base's name.
    return QString::fromLatin1(metaObject()->className());
}

void BaseCommonWebUi::ReloadWithText(const QString& text)
{
    UiDriverManager* hub = UiDriverManager::instance();
    // The start signal is emitted before the reload and the close signal after it.
    // Slot_ReloadThisUI is virtual, so a subclass's override runs between the two.
    emit hub->signal_api_start_loading();
    Slot_ReloadThisUI(OwnKey(), text);
    emit hub->signal_api_close_loading();
}
