#pragma once

#include <QLabel>
#include <QPixmap>
#include <QString>

class GN_QLabel;
class QEvent;
class QGraphicsDropShadowEffect;
class QGridLayout;
class QMouseEvent;

// A button styled entirely by style sheets: a 5 x 5 grid holding a picture cell and a
// caption, an enter (hover) style and a leave (normal) style applied to the button, a text
// style applied to the caption, an optional drop shadow and an optional overlay picture.
// It owns these children. The hover look can be held (SetHoverState): enter and leave are
// then ignored and, unless clickable-while-held is set, so are clicks.
//
// Layout kinds: 0 picture over caption at the top left, 1 side by side centred, 2 picture
// over caption centred, 3 side by side at the top left.
//
// A click (press, then release) emits clicked() and then Iclicked(id). Exceptions thrown by
// connected slots are caught and logged (ClickEmissionGuard). GUI thread only.
class MyButtonAlphaBack : public QLabel
{
    Q_OBJECT

public:
    // White translucent enter style, white-bordered leave style, no text style; picture first.
    MyButtonAlphaBack(QWidget* parent, int layoutKind, bool shadow);
    // All three styles empty.
    MyButtonAlphaBack(QWidget* parent, int layoutKind, bool shadow, bool pictureFirst);

    void SetText(const QString& text);
    // Stores the text style and applies it to the caption.
    void SetTextStyle(const QString& style);
    // Stores a changed enter style; stores a changed leave style and applies it (an
    // unchanged leave style is not applied again, so a held hover look stays).
    void SetStyles(const QString& enter, const QString& leave);
    // true: the enter style and the hover-on hook; false: the leave style and the hover-off
    // hook. Either way the hover look is then held as given.
    void SetHoverState(bool held);
    void SetClickableWhileHeld(bool clickable);
    void SetId(int id);
    void SetPassMouseEvents(bool pass);

    // Shows or hides the picture cell; a non-empty path becomes its style-sheet background.
    void SetPicture(bool show, const QString& path);
    // Fixes the cell to width x height; an empty path gives it a transparent background.
    void SetPictureSized(const QString& path, int width, int height);
    // The picture as the cell's background, the cell fixed to the picture's size.
    void SetPictureFile(const QString& path);
    // Keeps a copy and shows it as the cell's background at its own size.
    void SetPicturePixmap(const QPixmap& picture);
    // Space between picture and caption: column 2's minimum width for kinds 1 and 3, row
    // 2's minimum height for kinds 0 and 2.
    void SetIconSpace(int space);
    // Change the drop shadow when there is one.
    void SetShadowOffset(int dx, int dy);
    void SetShadowBlur(double radius);
    void SetToolTipText(const QString& text);
    // An extra picture over the button at (x, y), created on first use and raised.
    void SetOverlayPicture(const QString& path, int width, int height, int x, int y);
    void SetOverlayHidden(bool hidden);

    GN_QLabel* TextLabel() const;
    QWidget* PictureCell() const;
    QWidget* Overlay() const;
    QGridLayout* Grid() const;
    QString EnterStyle() const;
    QString LeaveStyle() const;
    QString TextStyle() const;
    bool IsHoverHeld() const;

signals:
    void clicked();
    void Iclicked(int);

protected:
    // Called after the enter style (hover on) or the leave style (hover off) was applied by
    // the mouse or by SetHoverState; empty here.
    virtual void HoverOnHook();
    virtual void HoverOffHook();

    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Build();
    bool IsSideBySide() const;

    QGridLayout* m_grid = nullptr;
    GN_QLabel* m_text = nullptr;
    QWidget* m_pictureCell = nullptr;
    QPixmap m_picture;
    QGraphicsDropShadowEffect* m_shadow = nullptr;
    QWidget* m_overlay = nullptr;
    int m_layoutKind;
    bool m_shadowFlag;
    QString m_enterStyle;
    QString m_leaveStyle;
    QString m_textStyle;
    bool m_hoverHeld = false;
    int m_id = 0;
    bool m_pictureFirst = true;
    bool m_passMouseEvents = false;
    bool m_clickableWhileHeld = false;
    bool m_pressed = false;
};
