#pragma once

#include <QString>
#include <QWidget>

class QGridLayout;
class QLabel;

// A tab button drawn from three pictures: B normal (state 0), and in state 2 C for the
// first tab, A for the others. While clickable it reports hover, press and a click (a
// release after a press on it, with the tab index). GUI thread only.
class C_TBar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(C_TBar)

public:
    explicit C_TBar(int value);

    void SetText(const QString& text);
    void SetClickable(bool clickable);
    void SetState(int state);
    int GetState() const;
    void SetIndex(int index);
    int GetIndex() const;
    // Take effect at the next SetState.
    void SetPictureA(const QString& path);
    void SetPictureB(const QString& path);
    // The picture the background was last given.
    QString ShownPicture() const;

signals:
    void clicked();
    void Dclicked(int id);
    void mouseIn();
    void mouseOut();
    void dowm_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void ShowPicture(const QString& path);

    QGridLayout* m_layout = nullptr;
    QLabel* m_caption = nullptr;
    int m_value;
    QString m_pictureA = QStringLiteral(":/images/transmittal_bar.png");
    QString m_pictureB = QStringLiteral(":/images/transmittal_bar_b.png");
    QString m_pictureC = QStringLiteral(":/images/transmittal_bar_0.png");
    int m_state = 0;
    int m_index = 0;
    bool m_pressed = false;
    bool m_clickable = true;
    QString m_shownPicture;
};
