/*
 * Builds a table row item from a check box, a 32 x 32 icon widget and up to three labels, placed
 * in one of three grid arrangements picked by the type. The setters keep the raw title and
 * subtitle, so SetCaptionWidth and SetUnderline always elide from the full text and never from
 * text that was already cut. The note and the underlined title are HTML-escaped before they are
 * wrapped in markup. The Forward methods let the labels pass hover and mouse events on to the
 * item, and a forwarded release emits clicked().
 */
#include "C_IconText.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>

#include "KZ_Label.h"
#include "PictureChooser.h"
#include "WidgetHelpers.h"

namespace {

// Cuts the text on the right with an ellipsis so that it fits width pixels, measured with a
// default-constructed QFont rather than the label's own font.
QString Elided(const QString& text, int width)
{
    return QFontMetrics(QFont()).elidedText(text, Qt::ElideRight, width);
}

} // namespace

// The first argument is ignored, and a type other than 0, 1 or 2 places nothing in the grid.
C_IconText::C_IconText(int, int type)
    : QWidget(nullptr)
    , m_type(type)
{
    setObjectName(QStringLiteral("iconTextItem"));
    // The check box starts hidden and without a parent; it gets a parent only when a type places
    // it (0 and 1) or when SetCheckBoxShown adds it.
    m_checkBox = new QCheckBox();
    m_checkBox->hide();
    m_layout = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_layout);
    // The second-line grid has no parent until type 0 nests it in the main grid; for the other
    // types the destructor frees it.
    m_secondLine = new QGridLayout();
    SetGridLayoutNoSpacing(m_secondLine);
    m_secondLine->setColumnStretch(0, 0);
    m_secondLine->setColumnStretch(1, 0);
    // Column 1 stays empty as a 5 px gap between the subtitle in column 0 and the note in column
    // 2, which takes the spare width.
    m_secondLine->setColumnMinimumWidth(1, 5);
    m_secondLine->setColumnStretch(2, 1);

    // The icon is a plain widget, and SetIcon draws its picture as the widget's background.
    m_icon = new QWidget();
    m_icon->setObjectName(QStringLiteral("iconPicture"));
    m_icon->setFixedSize(32, 32);
    m_title = new KZ_Label(this);
    m_title->setObjectName(QStringLiteral("iconTextTitle"));
    m_title->setTextFormat(Qt::PlainText);
    // This text shows until SetTitle replaces it, and the subtitle's text until SetSubTitle.
    m_title->setText(QStringLiteral("text--item"));
    m_subTitle = new KZ_Label(this);
    m_subTitle->setObjectName(QStringLiteral("iconTextSubTitle"));
    m_subTitle->setTextFormat(Qt::PlainText);
    m_subTitle->setText(QStringLiteral("13M"));
    m_note = new KZ_Label(this);
    m_note->setObjectName(QStringLiteral("iconTextNote"));

    switch (m_type) {
    case 0:
        // Type 0 uses two rows of at least 20 px: the title on top, and the nested subtitle and
        // note line below.
        m_layout->setRowMinimumHeight(0, 20);
        m_layout->setRowMinimumHeight(1, 20);
        m_layout->setColumnMinimumWidth(1, 40);
        m_layout->setColumnStretch(2, 1);
        m_layout->setColumnMinimumWidth(3, 15);
        m_layout->addWidget(m_checkBox, 0, 0);
        m_layout->addWidget(m_icon, 0, 1);
        m_layout->addWidget(m_title, 0, 2);
        m_layout->addLayout(m_secondLine, 1, 2);
        m_secondLine->addWidget(m_subTitle, 0, 0);
        m_secondLine->addWidget(m_note, 0, 2);
        break;
    case 1:
        m_layout->setColumnMinimumWidth(0, 20);
        m_layout->setColumnMinimumWidth(1, 40);
        m_layout->setColumnStretch(2, 1);
        m_layout->setColumnMinimumWidth(3, 15);
        m_layout->addWidget(m_checkBox, 0, 0);
        m_layout->addWidget(m_icon, 0, 1);
        m_layout->addWidget(m_title, 0, 2);
        break;
    case 2:
        m_layout->setColumnMinimumWidth(0, 20);
        m_layout->setColumnMinimumWidth(1, 10);
        m_layout->setColumnStretch(2, 1);
        m_layout->setColumnMinimumWidth(3, 15);
        m_layout->addWidget(m_title, 0, 1);
        m_layout->addWidget(m_note, 0, 2);
        // Only type 2 shows the pointing-hand cursor over the item.
        setCursor(Qt::PointingHandCursor);
        break;
    default:
        break;
    }
}

// Whatever a type did not place has no parent yet and is freed here; the rest, the nested
// second-line grid included, belongs to the item's layout tree and is freed once by Qt.
C_IconText::~C_IconText()
{
    for (QWidget* widget : { static_cast<QWidget*>(m_checkBox),
             m_icon,
             static_cast<QWidget*>(m_title),
             static_cast<QWidget*>(m_subTitle),
             static_cast<QWidget*>(m_note) }) {
        if (widget->parent() == nullptr) {
            delete widget;
        }
    }
    if (m_secondLine->parent() == nullptr) {
        delete m_secondLine;
    }
}

void C_IconText::SetTitle(const QString& text)
{
    // The full text is kept for later elision; until SetCaptionWidth runs, the label shows it
    // uncut.
    m_titleText = text;
    m_title->setTextFormat(Qt::PlainText);
    m_title->setText(text);
}

void C_IconText::SetSubTitle(const QString& text)
{
    m_subTitleText = text;
    m_subTitle->setText(text);
}

void C_IconText::SetNote(const QString& text)
{
    m_noteText = text;
    // The text is escaped first, so any markup inside the note shows literally inside the grey
    // font tag.
    m_note->setText(QStringLiteral("<font color='#858585' style=' font-weight:300; '>") + text.toHtmlEscaped()
        + QStringLiteral("</font>"));
}

QString C_IconText::ElidedTitle() const
{
    if (m_type == 0) {
        // Worked example: with a caption width of 300, type 0 elides the title to 245 px and type
        // 1 elides it to 225 px.
        return Elided(m_titleText, m_captionWidth - 55);
    }
    if (m_type == 1) {
        return Elided(m_titleText, m_captionWidth - 75);
    }
    // Type 2 gets the empty text here.
    return QString();
}

int C_IconText::SetCaptionWidth(int width)
{
    m_captionWidth = width;
    m_title->setTextFormat(Qt::PlainText);
    if (m_type == 0) {
        m_title->setText(ElidedTitle());
        // Only type 0 shows a subtitle, and it is elided with the same 55 px offset as the title.
        m_subTitle->setText(Elided(m_subTitleText, width - 55));
    } else if (m_type == 1) {
        m_title->setText(ElidedTitle());
    }
    // For type 2 the width is stored but no label changes; the type is returned in every case.
    return m_type;
}

void C_IconText::SetUnderline(bool on)
{
    // Escaped before the tags are added, so the rich-text label shows the title's own markup
    // literally; for type 2 ElidedTitle is empty, so the title label is emptied.
    const QString title = ElidedTitle().toHtmlEscaped();
    m_title->setTextFormat(Qt::RichText);
    m_title->setText(on ? QStringLiteral("<u>") + title + QStringLiteral("</u>") : title);
}

void C_IconText::SetCheckBoxShown(bool shown)
{
    // Types that do not place the check box get it in the first column, which they keep
    // for it: shown without a parent it would be a window of its own.
    if (shown && m_checkBox->parentWidget() == nullptr) {
        m_layout->addWidget(m_checkBox, 0, 0);
    }
    m_checkBox->setVisible(shown);
    // Column 0 is 20 px wide while the box shows and 0 px while it is hidden; this also applies to
    // type 2, whose constructor set it to 20.
    m_layout->setColumnMinimumWidth(0, shown ? 20 : 0);
}

void C_IconText::SetIcon(QIcon* icon)
{
    // A null icon is ignored and the current picture stays.
    if (icon == nullptr) {
        return;
    }
    // The On-state pixmap is requested at 32 x 32 and then scaled keeping its aspect ratio, so a
    // non-square picture stays shorter than 32 on one side.
    m_iconPicture
        = icon->pixmap(32, 32, QIcon::Normal, QIcon::On).scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    SetWidgetBackgroundPixmap(m_icon, m_iconPicture);
}

void C_IconText::SetIconFile(const QString& path)
{
    // Read as the choosers read: a small file that decodes to a huge picture is refused before
    // anything is allocated for it, and leaves no icon, like a file that does not read.
    QPixmap picture;
    if (PictureChooser::ReadWithinLimits(path, &picture) != PictureChooser::Outcome::Loaded) {
        picture = QPixmap();
    }
    QIcon icon(picture);
    SetIcon(&icon);
}

void C_IconText::SetPicture(const QString& path, int width, int height)
{
    // The note label doubles as the picture holder, fixed to the given size.
    m_note->setFixedSize(width, height);
    SetWidgetBackgroundImage(m_note, path);
}

int C_IconText::Type() const
{
    return m_type;
}

KZ_Label* C_IconText::TitleLabel() const
{
    return m_title;
}

KZ_Label* C_IconText::SubTitleLabel() const
{
    return m_subTitle;
}

KZ_Label* C_IconText::NoteLabel() const
{
    return m_note;
}

void C_IconText::ForwardEnter(QEvent* event)
{
    // Runs QWidget's own handler on the item for an event that a label received.
    QWidget::enterEvent(event);
}

void C_IconText::ForwardLeave(QEvent* event)
{
    QWidget::leaveEvent(event);
}

void C_IconText::ForwardPress(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
}

void C_IconText::ForwardRelease(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    // clicked() follows every forwarded release; no matching press is checked.
    emit clicked();
}
