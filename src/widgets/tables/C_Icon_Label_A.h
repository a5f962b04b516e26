#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

class QGridLayout;
class QLabel;

// What the selectable icon rows share: a 23 x 23 icon and a text, 25 high, a background
// picture, an id and a selected flag. The three classes differ in their pictures, their
// text look and whether a selected row still reports presses (see each class).
class SelectableIconRow : public QWidget
{
    Q_OBJECT

public:
    ~SelectableIconRow() override;
    Q_DISABLE_COPY_MOVE(SelectableIconRow)

    void SetId(int id);
    int GetId() const;
    // Text from data is shown as plain text, also inside the rows' own markup.
    void SetText(const QString& text);
    void SetIcon(const QString& path);
    void Select();
    void Unselect();
    bool IsSelected() const;
    QLabel* TextLabel() const;
    QString BackgroundPicture() const;

signals:
    void clicked(int i);

protected:
    struct Look
    {
        int columnWidth;
        QString icon;
        QString background;
        bool hover; // enter and leave change the background
        bool markup; // the text is shown in the blue bold font tag
        bool pressAlways; // a selected row still reports presses
    };
    SelectableIconRow(const QString& text, QWidget* owner, int id, const Look& look);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void SetBackground(const QString& path);

    int m_id;
    bool m_selected = false;
    QWidget* m_owner;
    QGridLayout* m_grid = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QPixmap m_iconPixmap;
    Look m_look;
    QString m_background;
};

// Hover background, blue bold text; a selected row ignores presses.
class C_Icon_Label_A : public SelectableIconRow
{
    Q_OBJECT

public:
    C_Icon_Label_A(const QString& text, QWidget* owner, int id);
    Q_DISABLE_COPY_MOVE(C_Icon_Label_A)
};

// No hover, plain text; every press reports the id.
class C_Icon_Label_B : public SelectableIconRow
{
    Q_OBJECT

public:
    C_Icon_Label_B(const QString& text, QWidget* owner, int id);
    Q_DISABLE_COPY_MOVE(C_Icon_Label_B)
};

// As C_Icon_Label_A, 125 wide.
class C_Icon_Label_C : public SelectableIconRow
{
    Q_OBJECT

public:
    C_Icon_Label_C(const QString& text, QWidget* owner, int id);
    Q_DISABLE_COPY_MOVE(C_Icon_Label_C)
};
