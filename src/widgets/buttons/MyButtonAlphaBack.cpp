/*
 * Builds a button from style sheets on top of a QLabel. Build puts the caption and the picture
 * cell into a 5 x 5 grid, and the style fields decide which sheet is on the button. enterEvent and
 * leaveEvent swap the enter and leave sheets, but while SetHoverState(true) holds the hover look
 * they return at once. A press sets m_pressed only when clicks are allowed in the current hover
 * state. The matching release clears it and emits clicked() then Iclicked(id) inside
 * GuardClickEmissions. The hooks let subclasses react after each sheet change, whether it comes
 * from the mouse or from SetHoverState.
 */
#include "MyButtonAlphaBack.h"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPointer>

#include "ClickEmissionGuard.h"
#include "GN_QLabel.h"
#include "WidgetHelpers.h"

namespace {

// The enter look is a white vertical gradient, mostly opaque from 20% down and nearly transparent
// at the bottom, with the same white border and radius as the leave look.
const QString DEFAULT_ENTER_STYLE = QStringLiteral(
    ".MyButtonAlphaBack{background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0.2 rgba(255,255,255,200),"
    "stop: 1 rgba(255,255,255,1));\t\t\t\t   border:1px solid white;border-radius: 3px;}");
const QString DEFAULT_LEAVE_STYLE = QStringLiteral(".MyButtonAlphaBack{border:1px solid white;border-radius: 3px;}");
// %1 takes a picture path; SetPicture uses it directly and the other setters go through
// PictureStyle.
const QString PICTURE_STYLE = QStringLiteral("background-image:url(%1);");
const QString TRANSPARENT_STYLE = QStringLiteral("background: transparent;");

QString PictureStyle(const QString& path)
{
    // An empty path gives a transparent background instead of an image URL, so clearing the path
    // clears the picture.
    return path.isEmpty() ? TRANSPARENT_STYLE : PICTURE_STYLE.arg(path);
}

} // namespace

// Only this constructor installs the default enter and leave sheets; m_pictureFirst keeps its
// default of true.
MyButtonAlphaBack::MyButtonAlphaBack(QWidget* parent, int layoutKind, bool shadow)
    : QLabel(parent)
    , m_layoutKind(layoutKind)
    , m_shadowFlag(shadow)
    , m_enterStyle(DEFAULT_ENTER_STYLE)
    , m_leaveStyle(DEFAULT_LEAVE_STYLE)
{
    Build();
}

// The styles stay empty, so the button has no enter or leave look until SetStyles is called.
MyButtonAlphaBack::MyButtonAlphaBack(QWidget* parent, int layoutKind, bool shadow, bool pictureFirst)
    : QLabel(parent)
    , m_layoutKind(layoutKind)
    , m_shadowFlag(shadow)
    , m_pictureFirst(pictureFirst)
{
    Build();
}

bool MyButtonAlphaBack::IsSideBySide() const
{
    // Kinds 1 and 3 put the two cells in one row; every other value, unknown ones included, stacks
    // them in one column.
    return m_layoutKind == 1 || m_layoutKind == 3;
}

void MyButtonAlphaBack::Build()
{
    // Both are created without a parent; addWidget below reparents them to this button, which then
    // owns them.
    m_text = new GN_QLabel();
    m_pictureCell = new QWidget();
    if (m_shadowFlag) {
        // The effect is parented to this button, so m_shadow stays null only when shadow is false,
        // which the shadow setters check.
        m_shadow = new QGraphicsDropShadowEffect(this);
        m_shadow->setOffset(1, 3);
        m_shadow->setColor(Qt::gray);
        m_shadow->setBlurRadius(5);
        setGraphicsEffect(m_shadow);
    }

    // Kinds 1 and 2 centre the content between stretching outer rows and columns; kinds 0
    // and 3 put it at the top left.
    m_grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_grid);
    // Index 0 is the leading margin, 1 and 3 hold the cells, 2 is the gap that SetIconSpace
    // widens, and 4 always stretches by 1. When 0 also stretches by 1, the spare space splits
    // evenly and the cells are centred.
    const int outerStretch = (m_layoutKind == 1 || m_layoutKind == 2) ? 1 : 0;
    m_grid->setRowStretch(0, outerStretch);
    m_grid->setColumnStretch(0, outerStretch);
    for (int i = 1; i <= 3; ++i) {
        m_grid->setRowStretch(i, 0);
        m_grid->setColumnStretch(i, 0);
    }
    m_grid->setRowStretch(4, 1);
    m_grid->setColumnStretch(4, 1);

    // The casts give both branches of each conditional the common type QWidget*.
    QWidget* first = m_pictureFirst ? m_pictureCell : static_cast<QWidget*>(m_text);
    QWidget* second = m_pictureFirst ? static_cast<QWidget*>(m_text) : m_pictureCell;
    // Side by side uses cells (1,1) and (1,3); stacked uses (1,1) and (3,1). Either way the gap at
    // index 2 lies between them.
    if (IsSideBySide()) {
        m_grid->addWidget(first, 1, 1, Qt::AlignCenter);
        m_grid->addWidget(second, 1, 3, Qt::AlignCenter);
    } else {
        m_grid->addWidget(first, 1, 1, Qt::AlignCenter);
        m_grid->addWidget(second, 3, 1, Qt::AlignCenter);
    }
    // The button starts in the leave look.
    setStyleSheet(m_leaveStyle);
}

void MyButtonAlphaBack::SetText(const QString& text)
{
    m_text->setText(text);
}

void MyButtonAlphaBack::SetTextStyle(const QString& style)
{
    m_textStyle = style;
    m_text->setStyleSheet(style);
}

// A new enter style only shows on the next hover or SetHoverState(true); changing it while the
// hover look is on leaves the old sheet showing.
void MyButtonAlphaBack::SetStyles(const QString& enter, const QString& leave)
{
    if (enter != m_enterStyle) {
        m_enterStyle = enter;
    }
    if (leave != m_leaveStyle) {
        m_leaveStyle = leave;
        setStyleSheet(m_leaveStyle);
    }
}

void MyButtonAlphaBack::SetHoverState(bool held)
{
    if (held) {
        setStyleSheet(m_enterStyle);
        HoverOnHook();
    } else {
        setStyleSheet(m_leaveStyle);
        HoverOffHook();
    }
    // The flag is set after the hook runs, so a hook that reads IsHoverHeld still sees the
    // previous held state.
    m_hoverHeld = held;
}

void MyButtonAlphaBack::SetClickableWhileHeld(bool clickable)
{
    m_clickableWhileHeld = clickable;
}

void MyButtonAlphaBack::SetId(int id)
{
    m_id = id;
}

void MyButtonAlphaBack::SetPassMouseEvents(bool pass)
{
    m_passMouseEvents = pass;
}

void MyButtonAlphaBack::SetPicture(bool show, const QString& path)
{
    // An empty path leaves the cell's existing sheet in place, so hiding with an empty path keeps
    // the old picture for when the cell is shown again.
    m_pictureCell->setVisible(show);
    if (!path.isEmpty()) {
        m_pictureCell->setStyleSheet(PICTURE_STYLE.arg(path));
    }
}

void MyButtonAlphaBack::SetPictureSized(const QString& path, int width, int height)
{
    m_pictureCell->setFixedSize(width, height);
    m_pictureCell->setStyleSheet(PictureStyle(path));
}

void MyButtonAlphaBack::SetPictureFile(const QString& path)
{
    SetWidgetBackgroundImage(m_pictureCell, path, 0, true);
}

void MyButtonAlphaBack::SetPicturePixmap(const QPixmap& picture)
{
    m_picture = picture;
    SetWidgetBackgroundPixmap(m_pictureCell, m_picture);
    // The cell is sized after the background is set, to the stored pixmap's size.
    m_pictureCell->setFixedSize(m_picture.size());
}

void MyButtonAlphaBack::SetIconSpace(int space)
{
    if (IsSideBySide()) {
        // Index 2 is the empty track between the two cells, so its minimum sets their spacing; for
        // example, SetIconSpace(8) on kind 1 puts 8 pixels between picture and caption.
        m_grid->setColumnMinimumWidth(2, space);
    } else {
        m_grid->setRowMinimumHeight(2, space);
    }
}

void MyButtonAlphaBack::SetShadowOffset(int dx, int dy)
{
    // m_shadow is null when the button was built without a shadow, and the call then does nothing.
    if (m_shadow != nullptr) {
        m_shadow->setOffset(dx, dy);
    }
}

void MyButtonAlphaBack::SetShadowBlur(double radius)
{
    if (m_shadow != nullptr) {
        m_shadow->setBlurRadius(radius);
    }
}

void MyButtonAlphaBack::SetToolTipText(const QString& text)
{
    setToolTip(text);
}

void MyButtonAlphaBack::SetOverlayPicture(const QString& path, int width, int height, int x, int y)
{
    if (m_overlay == nullptr) {
        // The overlay is parented to the button but kept out of the grid, so move and setFixedSize
        // place it freely.
        m_overlay = new QWidget(this);
    }
    m_overlay->move(x, y);
    m_overlay->setFixedSize(width, height);
    m_overlay->setStyleSheet(PictureStyle(path));
    // It is raised on every call so it stays above any child added since the last call.
    m_overlay->raise();
}

void MyButtonAlphaBack::SetOverlayHidden(bool hidden)
{
    if (m_overlay != nullptr) {
        m_overlay->setHidden(hidden);
    }
}

GN_QLabel* MyButtonAlphaBack::TextLabel() const
{
    return m_text;
}

QWidget* MyButtonAlphaBack::PictureCell() const
{
    return m_pictureCell;
}

QWidget* MyButtonAlphaBack::Overlay() const
{
    return m_overlay;
}

QGridLayout* MyButtonAlphaBack::Grid() const
{
    return m_grid;
}

QString MyButtonAlphaBack::EnterStyle() const
{
    return m_enterStyle;
}

QString MyButtonAlphaBack::LeaveStyle() const
{
    return m_leaveStyle;
}

QString MyButtonAlphaBack::TextStyle() const
{
    return m_textStyle;
}

bool MyButtonAlphaBack::IsHoverHeld() const
{
    return m_hoverHeld;
}

void MyButtonAlphaBack::HoverOnHook() { }

void MyButtonAlphaBack::HoverOffHook() { }

void MyButtonAlphaBack::enterEvent(QEvent* /*event*/)
{
    // While the hover look is held, neither entering nor leaving changes the sheet or calls a
    // hook.
    if (m_hoverHeld) {
        return;
    }
    setStyleSheet(m_enterStyle);
    HoverOnHook();
}

void MyButtonAlphaBack::leaveEvent(QEvent* /*event*/)
{
    if (m_hoverHeld) {
        return;
    }
    setStyleSheet(m_leaveStyle);
    HoverOffHook();
}

void MyButtonAlphaBack::mousePressEvent(QMouseEvent* event)
{
    // Pass-through runs QLabel's handler, which leaves the event for the parent; the button still
    // records its own press.
    if (m_passMouseEvents) {
        QLabel::mousePressEvent(event);
    }
    // A press while held counts only with clickable-while-held; otherwise m_pressed is not set and
    // the release emits nothing.
    if (!m_hoverHeld || m_clickableWhileHeld) {
        m_pressed = true;
    }
}

void MyButtonAlphaBack::mouseReleaseEvent(QMouseEvent* event)
{
    // As with the press, only pass-through lets the release on to the parent (QLabel's
    // handler ignores the event, which hands it up).
    if (m_passMouseEvents) {
        QLabel::mouseReleaseEvent(event);
    }
    // The hold is checked again at release, so a hold set between press and release also blocks
    // the click.
    if (m_hoverHeld && !m_clickableWhileHeld) {
        return;
    }
    // m_pressed is cleared before emitting, so a slot that re-enters this handler cannot emit a
    // second click for the same press.
    if (m_pressed) {
        m_pressed = false;
        // The label given to the guard uses metaObject, so it names the most derived class.
        GuardClickEmissions(
            QString::fromLatin1(metaObject()->className()) + QStringLiteral("::mouseReleaseEvent"), [this]() {
                // A form's OK or cancel button goes with its form, which its owner may delete
                // when it is clicked: nothing of the button is touched after that.
                const QPointer<MyButtonAlphaBack> alive(this);
                emit clicked();
                // The QPointer turns null if a slot of clicked() deleted the button, and Iclicked
                // is then skipped.
                if (alive) {
                    emit Iclicked(m_id);
                }
            });
    }
}
