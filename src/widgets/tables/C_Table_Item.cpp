/*
 * Wraps one child in a cell's single grid slot and fits it to the cell width according to its
 * kind: for a label (kind 1) the saved full text is elided again, and an icon item (kind 2) gets a
 * new caption width.
 */
#include "C_Table_Item.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>

#include "C_IconText.h"
#include "WidgetHelpers.h"

C_Table_Item::C_Table_Item(QWidget* owner, bool centred)
    : QWidget(nullptr)
    , m_centred(centred)
    , m_owner(owner)
{
    setObjectName(QStringLiteral("tableItem"));
    m_layout = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_layout);
}

bool C_Table_Item::SetItemWidget(QWidget* child, int kind)
{
    m_kind = kind;
    // Setting the current child again must not free it.
    if (child != m_child) {
        // The old child is deleted before the new one is stored; deleting null does nothing.
        delete m_child;
        m_child = child;
    }
    if (m_child == nullptr) {
        return true;
    }
    const Qt::Alignment alignment
        = (m_centred && m_kind != 2) ? Qt::Alignment(Qt::AlignCenter) : Qt::AlignLeft | Qt::AlignVCenter;
    m_layout->addWidget(m_child, 0, 0, alignment);
    if (m_kind == 1) {
        if (auto* label = qobject_cast<QLabel*>(m_child)) {
            // The full text is taken once, here; later changes to the label's text are not seen.
            m_fullText = label->text();
        }
    }
    return true;
}

QWidget* C_Table_Item::GetItemWidget() const
{
    return m_child;
}

QString C_Table_Item::FullText() const
{
    return m_fullText;
}

void C_Table_Item::SetItemWidth(int width)
{
    setFixedWidth(width);
    if (m_kind == 1) {
        if (auto* label = qobject_cast<QLabel*>(m_child)) {
            // 10 px is kept free: a width of 200 elides the text to 190 px in the default font.
            label->setText(QFontMetrics(QFont()).elidedText(m_fullText, Qt::ElideRight, width - 10));
        }
    } else if (m_kind == 2) {
        if (auto* item = qobject_cast<C_IconText*>(m_child)) {
            item->SetCaptionWidth(width);
        }
    }
}
