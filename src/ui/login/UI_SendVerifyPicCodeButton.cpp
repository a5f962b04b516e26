/*
 * Fetches a picture code from the registration service into a web view under a clickable caption.
 * A caption click hides the view, forgets earlier statuses and loads the code URL. The page's
 * network manager reports every reply, and the HTTP status of each main-frame reply is kept by
 * URL. When loading ends, a failure or a status of 400 or more shows a retry caption and drops the
 * cookies. Otherwise the view appears, and the cookies the jar holds for the code URL are kept for
 * Cookies().
 */
#include "UI_SendVerifyPicCodeButton.h"

#include <QGridLayout>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QWebFrame>
#include <QWebView>
#include <QtDebug>

#include "Clickable_QLabel.h"
#include "IdentityNetworkAccess.h"
#include "ServiceRoots.h"
#include "WidgetHelpers.h"

const char UI_SendVerifyPicCodeButton::CODE_PATH[] = "/tmra/pcode";

UI_SendVerifyPicCodeButton::UI_SendVerifyPicCodeButton(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("verifyPicCodeButton"));
    // Loaded before RegisterApiUrl is read.
    ServiceRoots::EnsureLoaded();
    m_codeUrl = QUrl(QString::fromStdString(ServiceRoots::RegisterApiUrl()));
    // The root's path and query are replaced; its scheme and host stay.
    m_codeUrl.setPath(QString::fromLatin1(CODE_PATH));
    m_codeUrl.setQuery(QString());
    InitUi();
}

QString UI_SendVerifyPicCodeButton::DefaultCaption()
{
    return QStringLiteral("获取图片验证码");
}

void UI_SendVerifyPicCodeButton::InitUi()
{
    SetWidgetColor(this, 231, 231, 231, 0);
    m_caption = new Clickable_QLabel(this);
    m_caption->setObjectName(QStringLiteral("verifyPicCodeCaption"));
    m_caption->setStyleSheet(QStringLiteral("color:rgb(68,68,68);font:12px;"));
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setText(DefaultCaption());
    m_view = new QWebView(this);
    m_view->setObjectName(QStringLiteral("verifyPicCodeView"));
    // Set before the finished connection below, so that connection reaches this manager.
    m_view->page()->setNetworkAccessManager(new IdentityNetworkAccess(m_view->page()));
    m_view->page()->mainFrame()->setScrollBarPolicy(Qt::Vertical, Qt::ScrollBarAlwaysOff);
    m_view->page()->mainFrame()->setScrollBarPolicy(Qt::Horizontal, Qt::ScrollBarAlwaysOff);
    m_layout = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_layout);
    m_layout->addWidget(m_view, 0, 0);
    // The caption shares the view's cell and is raised above it.
    m_layout->addWidget(m_caption, 0, 0);
    connect(m_caption, &Clickable_QLabel::clicked, this, &UI_SendVerifyPicCodeButton::Slot_get_code_pic);
    connect(m_view, &QWebView::loadStarted, this, &UI_SendVerifyPicCodeButton::Slot_loadStarted);
    connect(m_view, &QWebView::loadFinished, this, &UI_SendVerifyPicCodeButton::Slot_loadFinished);
    connect(m_view->page()->networkAccessManager(),
        &QNetworkAccessManager::finished,
        this,
        &UI_SendVerifyPicCodeButton::OnReplyFinished);
    m_caption->raise();
    m_view->hide();
}

QUrl UI_SendVerifyPicCodeButton::CodeUrl() const
{
    return m_codeUrl;
}

void UI_SendVerifyPicCodeButton::SetCodeUrl(const QUrl& url)
{
    m_codeUrl = url;
}

QList<QNetworkCookie> UI_SendVerifyPicCodeButton::Cookies() const
{
    return m_cookies;
}

QString UI_SendVerifyPicCodeButton::Caption() const
{
    return m_caption->text();
}

QWebView* UI_SendVerifyPicCodeButton::View() const
{
    return m_view;
}

void UI_SendVerifyPicCodeButton::Slot_get_code_pic()
{
    qDebug() << "UI_SendVerifyPicCodeButton::Slot_get_code_pic()";
    m_view->hide();
    m_statuses.clear();
    m_view->load(m_codeUrl);
    m_caption->setText(QStringLiteral("正在获取..."));
    qDebug() << "UI_SendVerifyPicCodeButton::Slot_get_code_pic()";
}

void UI_SendVerifyPicCodeButton::Slot_loadStarted() { }

void UI_SendVerifyPicCodeButton::OnReplyFinished(QNetworkReply* reply)
{
    // Only main-frame requests count, so replies for other requests do not overwrite the picture's
    // status.
    if (reply->request().originatingObject() == m_view->page()->mainFrame()) {
        m_statuses.insert(reply->url(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    }
}

void UI_SendVerifyPicCodeButton::Slot_loadFinished(bool ok)
{
    // A URL with no recorded status yields 0 and passes; a load that reports ok with a recorded
    // 404 still fails.
    if (!ok || m_statuses.value(m_view->url()) >= 400) {
        m_view->hide();
        m_cookies.clear();
        m_caption->setText(QStringLiteral("获取失败,请重试"));
        return;
    }
    // The empty caption stays over the view, so a click there fetches a new code.
    m_caption->setText(QString());
    m_view->show();
    m_cookies = m_view->page()->networkAccessManager()->cookieJar()->cookiesForUrl(m_codeUrl);
    qDebug() << "UI_SendVerifyPicCodeButton::Slot_get_code_pic()";
}
