/*
 * Builds a preview label with a link button laid over its bottom-right corner, and a hidden editor
 * popup. SetText stores the full text, shows a simplified and possibly shortened copy, and decides
 * whether the link shows. SetReadOnly switches the link's wording and the popup's Save button.
 * Clicking the link copies the stored text into the popup and places it under the label in screen
 * coordinates.
 */
#include "Ui_LongTxtEditer.h"

#include <QGridLayout>
#include <QLabel>

#include "C_TextButton.h"
#include "TextWidthHelpers.h"
#include "Ui_LongTxtEditer_Detail.h"
#include "WidgetHelpers.h"

namespace {

const QString LINK_SUFFIX = QStringLiteral(">>");
const QString POPUP_IMAGE_PREFIX = QStringLiteral(":images/Halm/tasks/popup/");
const int POPUP_WIDTH = 500;
const int POPUP_HEIGHT = 300;
// Shared by both places that size the link.
const int LINK_HEIGHT = 26;

} // namespace

Ui_LongTxtEditer::Ui_LongTxtEditer(QWidget* parent, int maxLength)
    : QWidget(parent)
    , m_parent(parent)
    , m_maxLength(maxLength)
    , m_popupTitle(QStringLiteral("项目介绍-详情:"))
    , m_editText(QStringLiteral("编辑"))
    , m_detailText(QStringLiteral("详情"))
    , m_width(680)
    , m_height(60)
{
    InitUi();
}

// This constructor leaves m_editText and m_detailText empty. The link shows no text until
// SetButtonTexts is called, and reads just ">>" after SetReadOnly.
Ui_LongTxtEditer::Ui_LongTxtEditer(QWidget* parent, const QString& title, int width, int height, int maxLength)
    : QWidget(parent)
    , m_parent(parent)
    , m_maxLength(maxLength)
    , m_popupTitle(title)
    , m_width(width)
    , m_height(height)
{
    InitUi();
}

void Ui_LongTxtEditer::InitUi()
{
    setFixedSize(m_width, m_height);

    m_textLabel = new QLabel(this);
    m_textLabel->setObjectName(QStringLiteral("previewLabel"));
    m_textLabel->setTextFormat(Qt::PlainText);
    m_textLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // 10 pixels narrower than the widget, at its full height.
    m_textLabel->setFixedSize(m_width - 10, m_height);
    m_textLabel->setWordWrap(true);
    m_grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_grid);
    m_grid->addWidget(m_textLabel, 0, 0, Qt::AlignLeft);

    // The link lies over the text's bottom-right corner, outside the layout.
    m_linkButton = new C_TextButton(this);
    m_linkButton->setObjectName(QStringLiteral("editLinkButton"));
    m_linkButton->setFixedSize(40, LINK_HEIGHT);
    m_linkButton->setStyleSheet(QStringLiteral("color:rgb(64,145,208);font:bold 12px;"));
    // Without the ">>" suffix, which only SetReadOnly and SetButtonTexts add.
    m_linkButton->SetText(m_editText);
    // For the default 680 x 60 size, the 40 x 26 link sits at (620, 29).
    m_linkButton->move(m_width - 60, m_height - 31);
    m_linkButton->raise();
    connect(m_linkButton, &C_TextButton::clicked, this, &Ui_LongTxtEditer::slot_clicked_btn_edit);

    // The popup is a child of this widget but a Qt::Popup window, so its geometry is in screen
    // coordinates.
    m_popup = new Ui_LongTxtEditer_Detail(POPUP_WIDTH, POPUP_HEIGHT, m_popupTitle, POPUP_IMAGE_PREFIX, this);
    m_popup->setObjectName(QStringLiteral("detailPopup"));
    m_popup->SetMaxLength(m_maxLength);
    m_popup->hide();
}

void Ui_LongTxtEditer::SetText(const QString& text)
{
    m_text = text;
    const QString simplified = text.simplified();
    // Read-only, the link hides when the simplified text is shorter than the maximum; editable, it
    // always shows. For example, with a maximum of 100 and read-only, 99 simplified characters
    // hide it and 100 show it.
    m_linkButton->setHidden(m_readOnly && simplified.size() < m_maxLength);
    // The length test is on the raw text while the shown text is the simplified one. Over the
    // maximum, the simplified text goes through ElideTextHalfWidth with three units held back, for
    // example 97 for a maximum of 100.
    m_textLabel->setText(text.size() <= m_maxLength ? simplified : ElideTextHalfWidth(simplified, m_maxLength - 3));
}

QString Ui_LongTxtEditer::Text() const
{
    return m_text;
}

void Ui_LongTxtEditer::SetTextStyle(const QString& styleSheet)
{
    m_textLabel->setStyleSheet(styleSheet);
}

void Ui_LongTxtEditer::SetReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    // This does not recheck the link's visibility, which only SetText decides from m_readOnly, so
    // SetReadOnly should come before SetText.
    m_linkButton->SetText((readOnly ? m_detailText : m_editText) + LINK_SUFFIX);
    m_popup->SetOkButtonHidden(readOnly);
}

void Ui_LongTxtEditer::SetButtonTexts(const QString& editText, const QString& detailText)
{
    m_editText = editText;
    m_detailText = detailText;
    m_linkButton->SetText(editText + LINK_SUFFIX);
    // For example, a 2-character edit text gives a 39-pixel link placed at x = width - 49. The
    // detail text is not measured.
    const int linkWidth = 12 * editText.size() + 15;
    m_linkButton->setFixedSize(linkWidth, LINK_HEIGHT);
    m_linkButton->move(m_width - linkWidth - 10, m_height - 31);
}

QLabel* Ui_LongTxtEditer::TextLabel() const
{
    return m_textLabel;
}

C_TextButton* Ui_LongTxtEditer::LinkButton() const
{
    return m_linkButton;
}

Ui_LongTxtEditer_Detail* Ui_LongTxtEditer::Popup() const
{
    return m_popup;
}

void Ui_LongTxtEditer::slot_clicked_btn_edit()
{
    // The popup gets the full stored text, not the shortened preview.
    m_popup->SetText(m_text);
    // The popup goes 5 pixels right of and 65 below the label's screen position. At the default
    // height of 60, that is 5 pixels under the label's bottom.
    const QPoint labelTopLeft = m_textLabel->mapToGlobal(QPoint(0, 0));
    m_popup->setGeometry(labelTopLeft.x() + 5, labelTopLeft.y() + 65, POPUP_WIDTH, POPUP_HEIGHT);
    m_popup->show();
}
