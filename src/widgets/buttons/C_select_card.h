#pragma once

#include <QWidget>

class QGridLayout;
class QLabel;

// An 80 x 34 selectable card. While not selected it lights up under the pointer and a press
// emits clicked(index); a selected card ignores both. GUI thread only.
class C_select_card final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(C_select_card)

public:
    // The owner is kept only.
    C_select_card(QWidget* owner, int index);

    void SetIndex(int index);
    int GetIndex() const;
    void SetText(const QString& text);
    void SetSelected();
    void SetUnselected();
    bool IsSelected() const;
    // The background picture last set.
    QString ShownPicture() const;

signals:
    void clicked(int i);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void ShowPicture(const QString& path);

    QGridLayout* m_layout = nullptr;
    int m_index;
    bool m_selected = false;
    QLabel* m_textLabel = nullptr;
    QWidget* m_owner;
    QString m_shownPicture;
};
