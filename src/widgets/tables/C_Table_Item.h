#pragma once

#include <QString>
#include <QWidget>

class QGridLayout;

// A table cell holding one child: kind 1 a text label (shown elided to the cell's width,
// the full text kept), kind 2 a C_IconText (its caption follows the cell's width). The cell
// owns its child and frees the previous one when given a new one. GUI thread only.
class C_Table_Item final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(C_Table_Item)

public:
    C_Table_Item(QWidget* owner, bool centred);

    // Takes the child (the same child again is kept, not freed); returns true.
    bool SetItemWidget(QWidget* child, int kind);
    QWidget* GetItemWidget() const;
    void SetItemWidth(int width);
    QString FullText() const;

private:
    bool m_centred;
    QWidget* m_owner;
    int m_kind = 1;
    QGridLayout* m_layout = nullptr;
    QWidget* m_child = nullptr;
    QString m_fullText;
};
