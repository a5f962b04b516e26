#pragma once

#include <QLabel>
#include <QPixmap>
#include <QString>

class GN_QLabel;
class QEvent;
class QGridLayout;
class QMouseEvent;

// One tab of the top bar: a picture above a caption, with a glass look while hovered or
// selected. A click (press and release while not selected) emits clicked() and then
// Iclicked(key); a selected tab ignores the mouse. Owns its caption, picture holder and edge
// strips. GUI thread only.
class MyButtonOnTopBar final : public QLabel
{
    Q_OBJECT

public:
    explicit MyButtonOnTopBar(QWidget* parent = nullptr);
    ~MyButtonOnTopBar() override;
    Q_DISABLE_COPY_MOVE(MyButtonOnTopBar)

    void SetText(const QString& caption);
    void SetTextStyle(const QString& style);
    // Loads the picture and shows it at its own size above the caption.
    void SetPicture(const QString& path);
    // The hover style and the normal style of the button; the normal one is applied.
    void SetStyles(const QString& hoverStyle, const QString& normalStyle);
    // Selected tabs keep the hover look and take no clicks.
    void SetSelected(bool selected);
    bool IsSelected() const { return m_selected; }
    void SetToolTipText(const QString& text);
    // Keeps the picture and fixes the button to twice its width and 1.5 times its height.
    void SetPixmap(const QPixmap& pixmap);
    void SetKey(int key);
    int Key() const { return m_key; }
    QString Text() const;

signals:
    void clicked();
    void Iclicked(int key);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void ApplyLook(bool lit);

    QGridLayout* m_layout;
    GN_QLabel* m_caption;
    QWidget* m_picture;
    QWidget* m_innerLeft;
    QWidget* m_innerRight;
    QWidget* m_outerLeft;
    QWidget* m_outerRight;
    QString m_hoverStyle;
    QString m_normalStyle;
    QPixmap m_pixmap;
    bool m_selected = false;
    bool m_pressed = false;
    int m_key = 0;
};
