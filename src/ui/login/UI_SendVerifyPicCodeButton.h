#pragma once

#include <QHash>
#include <QList>
#include <QNetworkCookie>
#include <QUrl>
#include <QWidget>

class Clickable_QLabel;
class QGridLayout;
class QNetworkReply;
class QWebView;

// The picture verification-code button: a caption over a hidden web view. A click loads a
// new code picture of the registration service into the view; once it is there the view
// shows (the empty caption stays over it, so the next click loads another) and the service's
// cookies for the code are kept. A failed load, or an answer with an error status (the web
// view reports those as loaded), asks to try again and keeps no cookie. GUI thread only.
class UI_SendVerifyPicCodeButton final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UI_SendVerifyPicCodeButton)

public:
    // The code path below the registration service's root.
    static const char CODE_PATH[];

    explicit UI_SendVerifyPicCodeButton(QWidget* parent = nullptr);

    static QString DefaultCaption();
    // The code address: the registration service's scheme, host and port with CODE_PATH.
    QUrl CodeUrl() const;
    void SetCodeUrl(const QUrl& url);
    QList<QNetworkCookie> Cookies() const;
    QString Caption() const;
    QWebView* View() const;

public slots:
    void Slot_get_code_pic();
    void Slot_loadStarted();
    void Slot_loadFinished(bool ok);

private:
    void InitUi();
    // Records the HTTP status of each answer for the view's main frame by its address; the
    // one for the address the view ends on is the page shown.
    void OnReplyFinished(QNetworkReply* reply);

    QGridLayout* m_layout = nullptr;
    Clickable_QLabel* m_caption = nullptr;
    QWebView* m_view = nullptr;
    QList<QNetworkCookie> m_cookies;
    QUrl m_codeUrl;
    QHash<QUrl, int> m_statuses;
};
