/*
 * Implements a fixed-size card whose background picture has three looks: normal, hover and
 * selected. SetSelected and SetUnselected set both the picture and the flag; the hover handlers
 * and the press check the flag first, so a selected card keeps its picture and stays silent. The
 * card never selects itself on a press; it only emits clicked(index) and leaves selection to the
 * receiver.
 */
#include "C_select_card.h"

#include <QGridLayout>
#include <QLabel>

#include "WidgetHelpers.h"

namespace {

const char NORMAL[] = ":/images/select_from_card_bg.png";
const char HOVER[] = ":/images/select_from_card_on_bg.png";
const char SELECTED[] = ":/images/select_from_card_selectbg.png";

} // namespace

C_select_card::C_select_card(QWidget* owner, int index)
    : QWidget(nullptr)
    , m_index(index)
    , m_owner(owner)
{
    setObjectName(QStringLiteral("selectCard"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(80, 34);
    setAutoFillBackground(true);
    m_layout = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_layout);
    m_textLabel = new QLabel(QStringLiteral("选项A"));
    m_textLabel->setObjectName(QStringLiteral("selectCardText"));
    // No background is set here, so the card has no picture and ShownPicture is empty until
    // SetSelected, SetUnselected or the first hover.
    m_layout->addWidget(m_textLabel, 0, 0, Qt::AlignCenter);
}

void C_select_card::ShowPicture(const QString& path)
{
    m_shownPicture = path;
    SetWidgetBackgroundImage(this, path);
}

QString C_select_card::ShownPicture() const
{
    return m_shownPicture;
}

void C_select_card::SetIndex(int index)
{
    m_index = index;
}

int C_select_card::GetIndex() const
{
    return m_index;
}

void C_select_card::SetText(const QString& text)
{
    m_textLabel->setText(text);
}

void C_select_card::SetSelected()
{
    ShowPicture(QString::fromLatin1(SELECTED));
    m_selected = true;
}

void C_select_card::SetUnselected()
{
    ShowPicture(QString::fromLatin1(NORMAL));
    m_selected = false;
}

bool C_select_card::IsSelected() const
{
    return m_selected;
}

void C_select_card::enterEvent(QEvent*)
{
    if (!m_selected) {
        ShowPicture(QString::fromLatin1(HOVER));
    }
}

void C_select_card::leaveEvent(QEvent*)
{
    if (!m_selected) {
        // Leaving restores the normal picture, whatever picture was shown before the hover.
        ShowPicture(QString::fromLatin1(NORMAL));
    }
}

void C_select_card::mousePressEvent(QMouseEvent*)
{
    if (!m_selected) {
        // Emits on the press; the release is ignored.
        emit clicked(m_index);
    }
}

void C_select_card::mouseReleaseEvent(QMouseEvent*) { }
