#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

class My_button;
class QGridLayout;
class QWebView;

// The user-agreement viewer of the login window: a dimmed layer over the window's panel with a
// content box (title bar, the agreement page in a web view, the agree button) and a close
// button. It shows the install folder's "etc/agreement.html" and owns its widgets.
//
// The content box is meant to be 800 x 600; inside a smaller area (the login window's panel)
// FitInto shrinks it, so that its title, close and agree buttons always stay inside the area.
// GUI thread only.
class FormLoginShowAgreement final : public QWidget
{
    Q_OBJECT

public:
    // The agreement page, relative to the install folder.
    static const QString AGREEMENT_FILE;

    explicit FormLoginShowAgreement(QWidget* parent = nullptr);
    ~FormLoginShowAgreement() override;
    Q_DISABLE_COPY_MOVE(FormLoginShowAgreement)

    // Loads the install folder's agreement page into the page view. False, with a plain note
    // in the view in its place, when the file is missing.
    bool LoadAgreementPage();
    // Sizes the content box for a viewer of that size: the full content size where it fits,
    // otherwise as much of it as leaves a margin on every side.
    void FitInto(const QSize& area);

    QWebView* PageView() const { return m_view; }

signals:
    void signal_close_clicked();
    void signal_user_agreement_confirmed();

public slots:
    // Nothing of the viewer depends on keyed reloads.
    void Slot_ReloadThisUI(QString ui_key_name, QString str_json);
    void slot_btn_window_close_clicked();
    void slot_btn_agree_clicked();

private:
    QGridLayout* m_outerGrid = nullptr;
    QGridLayout* m_contentGrid = nullptr;
    QWidget* m_content = nullptr;
    My_button* m_closeButton = nullptr;
    QWidget* m_titleBar = nullptr;
    My_button* m_agreeButton = nullptr;
    QWebView* m_view = nullptr;
    int m_contentWidth = 800;
    int m_contentHeight = 600;
};
