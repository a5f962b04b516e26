#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

class My_button;
class QLabel;
class WebPageHost;

// The popup web page shown on the stage overlay under the form key "PopupCommonWebUi": a
// title bar with a title and a close button over a web view. It is reloaded with the text
// "<title>|<page>": a page beginning with "http" is loaded as it is, without a token; any
// other page is the local page "webui/<page>.html" beside the program.
//
// The close button and a script's ParentWidget.WebUIBridgeCall("CloseWidget") emit
// signal_close_clicked, which closes the overlay. GUI thread only; children are owned through
// Qt parents.
class IntPopupCommonWebUi final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int POPUP_WIDTH = 843;
    static constexpr int POPUP_HEIGHT = 651;
    static constexpr int TITLE_BAR_HEIGHT = 41;
    static constexpr int LINE_HEIGHT = 2;

    explicit IntPopupCommonWebUi(QWidget* parent = nullptr);
    ~IntPopupCommonWebUi() override;
    Q_DISABLE_COPY_MOVE(IntPopupCommonWebUi)

    WebPageHost* Host() const { return m_host; }

signals:
    void signal_close_clicked();

public slots:
    // Acts only on the key "PopupCommonWebUi" and a text with at least two parts.
    void Slot_ReloadThisUI(QString key, QString text);
    void slot_btn_window_close_clicked();
    void Slot_OpenNewUrl(QUrl url);
    // "CloseWidget" emits signal_close_clicked; always the empty text.
    QString WebUIBridgeCall(QString text);

private:
    WebPageHost* m_host;
    QWidget* m_titleBar;
    My_button* m_closeButton;
    QLabel* m_titleLabel;
};
