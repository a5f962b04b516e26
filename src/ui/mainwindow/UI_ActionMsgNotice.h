#pragma once

#include <QList>
#include <QMap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include "WidgetAlphaBase.h"

#include "ActionNoticeCommands.h"

class My_button;
class QGridLayout;
class QLabel;
class QPropertyAnimation;
class QPushButton;

// The notice toast (UI code 403): a small box centred over the main window's area that fades
// in, stays and fades out. It shows either a text with the icon the hub chose (as plain text,
// never markup; wrapped when long, a word wider than the toast broken anywhere), or one of three
// notice pictures with a click spot that opens the customer-service chat in the browser.
//
// A lasting notice (a failure the desktop could not show as a balloon) stays until the user
// closes it, with the close mark in its corner or a click on it. A later notice takes its place
// only for its own fade: then the failure comes back, and so does every failure not yet closed,
// the newest first, one at a time (at most MAX_KEPT_FAILURES, the same text kept once). A click
// closes any notice.
//
// A new notice while one shows takes over at once: the older fade is stopped and can no
// longer hide the toast. GUI thread only; children are owned through Qt parents.
class UI_ActionMsgNotice final : public WidgetAlphaBase, public ActionNoticeCommands
{
    Q_OBJECT

public:
    static constexpr int UI_CODE = 403;
    static constexpr int MIN_WIDTH = 256;
    static constexpr int MAX_WIDTH = 850;
    static constexpr int TEXT_HEIGHT = 80;
    static constexpr int PICTURE_DURATION_MS = 5000;
    static constexpr int MAX_KEPT_FAILURES = 8;

    // Where a notice goes and how long it lasts.
    struct Layout
    {
        QRect geometry;
        int durationMs = 0;
    };

    // A picture notice mode: its picture and the click spot's place on it.
    struct PictureMode
    {
        QString picture;
        QPoint spot;
    };

    // The text notice for an area: width 9 x (GBK bytes of the text) + 90, kept within 256 ..
    // 850, height 80, centred with the centre moved offset / 2 to the right; 1000 ms per full
    // 100 pixels of width, at least 2000 ms.
    static Layout TextNoticeLayout(const QString& text, int offset, int areaWidth, int areaHeight);
    // The duration for a width: (width / 100) x 1000 ms, at least 2000 ms.
    static int DurationForWidth(int width);
    // "matLimite", "sceneLimite", "matLimite_VIP"; any other mode is "matLimite".
    static PictureMode PictureForMode(const QString& mode);

    // parent is the main window; the area is its size (930 x 690).
    UI_ActionMsgNotice(QWidget* parent, int areaWidth, int areaHeight);
    ~UI_ActionMsgNotice() override;
    Q_DISABLE_COPY_MOVE(UI_ActionMsgNotice)

    void SetNoticeIcon(const QString& path) override;
    void ShowNotice(const QString& text, int offset) override;
    // Fades in and stays until the user closes it; a later notice shows for its fade and the
    // failure comes back after it.
    void ShowLastingNotice(const QString& text, int offset) override;
    void WithdrawLastingNotice(const QString& text) override;
    void ShowNoticePic(const QString& mode, int offset) override;
    // Shows the page with the key (1 text, 2 picture) and hides the other.
    void ShowPage(int key);
    // Opens the customer-service chat link in the user's browser.
    void OpenServiceChat();

    // The fade under way, if any (tests).
    QPropertyAnimation* CurrentAnimation() const;
    // Whether the notice shown stays until it is closed.
    bool IsLasting() const;
    // The failures not yet closed, the oldest first (the one on show, or the next to come back,
    // last).
    QStringList KeptFailures() const;
    // Closes the failure on show, as its close mark does; the next failure not yet closed, if
    // any, takes its place.
    void CloseFailure();

public slots:
    void Slot_opacity_animation_finished();
    void Slot_ql_mode_pic_clicked();

protected:
    // A click closes the toast.
    void mousePressEvent(QMouseEvent* event) override;

private:
    void ShowText(const QString& text, int offset, bool lasting);
    // Widens the text notice's layout, or makes it higher with the text wrapped, until the
    // text fits.
    void FitToText(const QString& text, int offset, Layout* layout);
    void StartFade(int durationMs);
    // Fades in and stays.
    void StartLasting();
    // Hides the toast, then shows the newest failure not yet closed, if any.
    void HideOrShowKeptFailure();

    // A failure not yet closed, with the icon and offset it came with.
    struct KeptFailure
    {
        QString text;
        QString icon;
        int offset = 0;
    };

    QWidget* m_parent;
    QGridLayout* m_layout;
    QGridLayout* m_textPageLayout;
    QGridLayout* m_backgroundLayout;
    QWidget* m_textPage;
    QWidget* m_background;
    QWidget* m_icon;
    QLabel* m_label;
    QWidget* m_picturePage;
    My_button* m_spot;
    int m_areaWidth;
    int m_areaHeight;
    QMap<int, QWidget*> m_pages;
    QPushButton* m_close;
    QPointer<QPropertyAnimation> m_animation;
    bool m_lasting = false;
    QString m_iconPath;
    QList<KeptFailure> m_failures;
};
