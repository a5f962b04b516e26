#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

class MyUiDropChooser;
class QGridLayout;
class QLabel;
class QVBoxLayout;

// The popup list of a MyUiDropChooser: one text button per item in ascending key order.
// Choosing one hides the list and reports (chooser id, key).
class MyUiDropChooserListMenu : public QWidget
{
    Q_OBJECT

public:
    MyUiDropChooserListMenu(int id, QWidget* owner, const QMap<int, QString>& items);
    Q_DISABLE_COPY_MOVE(MyUiDropChooserListMenu)

    QWidget* Panel() const;

signals:
    void signal_btn_clicked(int chooserId, int key);

public slots:
    void slot_cbtn_clicked(int key);

private:
    void InitFrame();
    void FillItems(const QMap<int, QString>& items);

    QGridLayout* m_grid = nullptr;
    QVBoxLayout* m_box = nullptr;
    QWidget* m_panel = nullptr;
    QWidget* m_owner;
    int m_chooserId;
};

// An 86 x 20 drop-down chooser: a title on a picture background that opens the list below
// it. A choice shows the item's text in blue and reports signal_choose_new(id, key).
class MyUiDropChooser : public QWidget
{
    Q_OBJECT

public:
    MyUiDropChooser(QWidget* parent, int id, const QMap<int, QString>& items, const QString& title);
    Q_DISABLE_COPY_MOVE(MyUiDropChooser)

    // The item's text; empty for an unknown key.
    QString ItemText(int key) const;
    void ResetTitleStyle();
    QLabel* TitleLabel() const;
    MyUiDropChooserListMenu* List() const;

signals:
    void clicked();
    void signal_choose_new(int id, int key);

public slots:
    void slot_click_after(int id, int key);
    void slot_clicked_btn_drop_down();
    // A key below 0 restores the grey title.
    void slot_change_title_name_show(int _id);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void InitUi();
    void ShowTitle(const QString& text);

    QGridLayout* m_grid = nullptr;
    QLabel* m_title = nullptr;
    MyUiDropChooserListMenu* m_list = nullptr;
    QWidget* m_parent;
    int m_id;
    QMap<int, QString> m_items;
    QString m_titleText;
    bool m_pressed = false;
};
