/*
 * Sets up a rounded button on MyButtonAlphaBack whose background and text styles come from a
 * string map, either built in the first constructor or supplied whole to the second. SetStyleMap
 * and SetDisabled pass the map's entries to the base through SetStyles and SetTextStyle, and
 * disabled looks read the same keys with a _disabled suffix. The hover hooks change only the text
 * colour and do nothing while disabled, and the mouse overrides drop every press and release while
 * disabled.
 */
#include "MainPageVRSceneLiButtonHottest.h"

#include <QMouseEvent>

MainPageVRSceneLiButtonHottest::MainPageVRSceneLiButtonHottest(QWidget* parent)
    : MyButtonAlphaBack(parent, 1, false)
{
    const QString enter = QStringLiteral(".MainPageVRSceneLiButtonHottest{background: rgb(20,172,213);border:1px solid "
                                         "rgb(20,172,213);border-radius: 4px;}");
    const QString leave = QStringLiteral(".MainPageVRSceneLiButtonHottest{background: rgb(255,255,255);border:1px "
                                         "solid rgb(137,151,164);border-radius: 4px;}");
    SetStyles(enter, leave);
    // The starting text colour is the enter one; the leave colour arrives with the first hover-off
    // hook.
    SetTextStyle(QStringLiteral("color: rgb(253,253,253);font:16px;"));
    setFixedSize(91, 41);
    m_styles.insert(QStringLiteral("enter_style"), enter);
    m_styles.insert(QStringLiteral("leave_style"), leave);
    m_styles.insert(QStringLiteral("enter_txt_style"), QStringLiteral("color: rgb(253,253,253);font:16px;"));
    m_styles.insert(QStringLiteral("leave_txt_style"), QStringLiteral("color: rgb(137,151,164);font:16px;"));
    SetClickableWhileHeld(true);
}

MainPageVRSceneLiButtonHottest::MainPageVRSceneLiButtonHottest(const StringMap& styles, QWidget* parent)
    : MyButtonAlphaBack(parent, 1, false, true)
{
    // This constructor sets no fixed size and does not call SetClickableWhileHeld.
    SetStyleMap(styles);
}

void MainPageVRSceneLiButtonHottest::SetStyleMap(const StringMap& styles)
{
    m_styles = styles;
    // QMap::value gives an empty string for a missing key, so a map without these keys passes
    // empty styles on.
    SetStyles(m_styles.value(QStringLiteral("enter_style")), m_styles.value(QStringLiteral("leave_style")));
    SetTextStyle(m_styles.value(QStringLiteral("leave_txt_style")));
}

void MainPageVRSceneLiButtonHottest::SetDisabled(bool disabled)
{
    m_disabled = disabled;
    // Disabled reads enter_style_disabled, leave_style_disabled and leave_txt_style_disabled;
    // enabled reads the plain keys.
    const QString suffix = disabled ? QStringLiteral("_disabled") : QString();
    SetStyles(
        m_styles.value(QStringLiteral("enter_style") + suffix), m_styles.value(QStringLiteral("leave_style") + suffix));
    SetTextStyle(m_styles.value(QStringLiteral("leave_txt_style") + suffix));
    // The disabled flag is handed straight to SetHoverState, so enabling passes false.
    SetHoverState(disabled);
    setCursor(disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

bool MainPageVRSceneLiButtonHottest::IsDisabled() const
{
    return m_disabled;
}

const StringMap& MainPageVRSceneLiButtonHottest::StyleMap() const
{
    return m_styles;
}

void MainPageVRSceneLiButtonHottest::HoverOnHook()
{
    // Skipped while disabled, so the disabled text colour stays under the pointer.
    if (!m_disabled) {
        SetTextStyle(m_styles.value(QStringLiteral("enter_txt_style")));
    }
}

void MainPageVRSceneLiButtonHottest::HoverOffHook()
{
    if (!m_disabled) {
        SetTextStyle(m_styles.value(QStringLiteral("leave_txt_style")));
    }
}

// The held disabled look would let a clickable-while-held button click: a disabled button
// takes no clicks at all.
void MainPageVRSceneLiButtonHottest::mousePressEvent(QMouseEvent* event)
{
    if (!m_disabled) {
        MyButtonAlphaBack::mousePressEvent(event);
    }
}

void MainPageVRSceneLiButtonHottest::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_disabled) {
        MyButtonAlphaBack::mouseReleaseEvent(event);
    }
}
