/*
 * A pop-up list whose four clickable entries are built in one loop from two parallel tables, one
 * of captions and one of handler slots, so entry i always reaches handler i; moving the pointer
 * out of the list hides it.
 */
#include "C_MemuListFrom.h"

#include <QCursor>
#include <QVBoxLayout>

#include "C_Icon_Button.h"
#include "WidgetHelpers.h"

C_MemuListFrom::C_MemuListFrom(int value, QWidget* parent)
    : QWidget(parent)
    , m_value(value)
    , m_parent(parent)
{
    setObjectName(QStringLiteral("popupMenuList"));
    m_layout = new QVBoxLayout(this);
    SetBoxLayoutNoSpacing(m_layout);
    const QString texts[]
        = { QStringLiteral("个人资料"), QStringLiteral("联系人"), QStringLiteral("系统设置"), QStringLiteral("退出") };
    // Keep this table in the same order as texts, since the shared index pairs each caption with
    // its slot.
    void (C_MemuListFrom::*handlers[])()
        = { &C_MemuListFrom::click_A, &C_MemuListFrom::click_B, &C_MemuListFrom::click_C, &C_MemuListFrom::click_D };
    for (int i = 0; i < 4; ++i) {
        m_entries[i] = new C_Icon_Label(texts[i], this);
        // The same stretch of 32 for every entry gives the four entries equal shares of the list's
        // height.
        m_layout->addWidget(m_entries[i], 32);
        connect(m_entries[i], &C_Icon_Label::clicked, this, handlers[i]);
    }
    setFixedSize(m_width, m_height);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
}

void C_MemuListFrom::ShowAtCursor(int, int)
{
    move(QCursor::pos() - QPoint(10, 10));
    resize(m_width, m_height);
    show();
}

C_Icon_Label* C_MemuListFrom::Entry(int index) const
{
    // An index outside 0..3 returns null rather than reading past the array.
    return index >= 0 && index < 4 ? m_entries[index] : nullptr;
}

void C_MemuListFrom::click_A() { }

void C_MemuListFrom::click_B() { }

void C_MemuListFrom::click_C() { }

void C_MemuListFrom::click_D() { }

void C_MemuListFrom::this_close()
{
    hide();
}

void C_MemuListFrom::enterEvent(QEvent*) { }

void C_MemuListFrom::leaveEvent(QEvent*)
{
    hide();
}
