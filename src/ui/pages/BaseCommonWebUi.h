#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include "ReloadablePage.h"

class QGridLayout;
class QResizeEvent;
class WebPageHost;

// Base of the embedded pages of the main window's page area and of the printer-choice window:
// a fixed-size white widget around one web view with a loading indicator (WebPageHost).
//
// A page is reloaded with a page load text "<code>|<page>"; the base loads the local page
// "webui/<page>.html" beside the program. Links are never followed inside the view: a link to
// the design site goes through its login redirect with the token, any other link is ignored
// (the remote pages hand links to the system browser instead).
//
// Script calls to "ParentWidget" reach WebUIBridgeCall: "CloseWidget" emits
// signal_close_clicked. GUI thread only; children are owned through Qt parents.
class BaseCommonWebUi : public QWidget, public ReloadablePage
{
    Q_OBJECT

public:
    static constexpr int DEFAULT_WIDTH = 918;
    static constexpr int DEFAULT_HEIGHT = 560;

    explicit BaseCommonWebUi(QWidget* parent = nullptr);
    ~BaseCommonWebUi() override;
    Q_DISABLE_COPY_MOVE(BaseCommonWebUi)

    // Stores the size and fixes the page to it; the view follows on the next resize.
    void SetPageSize(int width, int height);

    WebPageHost* Host() const { return m_host; }

signals:
    void signal_close_clicked();

public slots:
    // Acts only on the page's own key (its class name) and a text with at least two parts.
    virtual void Slot_ReloadThisUI(QString key, QString text);
    void slot_btn_window_close_clicked();
    // Every link the user clicks (all links are delegated).
    virtual void Slot_OpenNewUrl(QUrl url);
    // "CloseWidget" emits signal_close_clicked; always the empty text.
    QString WebUIBridgeCall(QString text);
    // A printer install a page started ended: the page's script hears "installEnded" with
    // {printerId, installed}.
    void Slot_InstallEnded(int printerId, bool installed);

protected:
    void resizeEvent(QResizeEvent* event) override;

    // Loads with the token the remote page named by part 1 of the text (the remote pages'
    // reload).
    void ReloadRemotePage(const QString& key, const QString& text);
    // The remote pages' link handling: http and https links open in the system browser; any
    // other scheme is refused and logged under the page's class name.
    void OpenRemoteLink(const QUrl& url);
    // The class name the page answers to.
    QString OwnKey() const;
    // Emits the hub's loading pair around the page's own reload with its key and this text.
    void ReloadWithText(const QString& text);

private:
    QGridLayout* m_layout;
    WebPageHost* m_host;
    int m_width = DEFAULT_WIDTH;
    int m_height = DEFAULT_HEIGHT;
};
