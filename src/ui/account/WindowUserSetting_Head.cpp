/*
 * Builds the green title bar that heads the settings windows, and sets up the window it heads. The
 * constructor places the close and minimise buttons with separators at the right edge and relays
 * their clicks as the bar's own signals. Mouse press, move and release go to the owner's drag
 * methods, so dragging the bar moves the owner. SetUpHeadedWindow stands apart from the bar and
 * applies the frameless flags, fixed size, centring, icon, title and rounded mask to any window
 * given to it.
 */
#include "WindowUserSetting_Head.h"

#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QRect>

#include "ScreenArea.h"

#include "MoveWidget_Base.h"
#include "My_button.h"
#include "WidgetHelpers.h"

namespace {

QWidget* separator(QWidget* parent, int x)
{
    auto* line = new QWidget(parent);
    SetWidgetBackgroundImage(line, QStringLiteral(":images/Halm/common/bg_separated.png"));
    line->setGeometry(x, 1, 2, 27);
    return line;
}

} // namespace

WindowUserSetting_Head::WindowUserSetting_Head(int width,
    int height,
    const QString& title,
    MoveWidget_Base* owner,
    bool withMinimise)
    : QWidget(owner)
    , m_owner(owner)
{
    setFixedSize(width, height);
    SetWidgetColor(this, 83, 162, 83, 0);

    m_minimise = new My_button(2, this);
    m_minimise->setObjectName(QStringLiteral("headMinimiseButton"));
    m_minimise->SetImage(QStringLiteral(":images/Halm/common/btn_mini_window_2.png"));
    // Both buttons are 31 wide and placed from the right edge. For width 567 the minimise button
    // spans 501 to 531 and the close button 534 to 564, with a 2-pixel separator at 499 and at
    // 532, just left of each button.
    m_minimise->setGeometry(width - 66, 1, 31, 24);
    m_close = new My_button(2, this);
    m_close->setObjectName(QStringLiteral("headCloseButton"));
    m_close->SetImage(QStringLiteral(":images/Halm/common/btn_close_window_2.png"));
    m_close->setGeometry(width - 33, 1, 31, 24);
    separator(this, width - 35);
    QWidget* minimiseSeparator = separator(this, width - 68);
    // Without minimise, both the button and its separator are hidden, leaving only the close
    // button and its separator.
    m_minimise->setVisible(withMinimise);
    minimiseSeparator->setVisible(withMinimise);

    m_title = new QLabel(title, this);
    m_title->setStyleSheet(QStringLiteral("color:rgb(68,68,68);font:bold 15px;"));
    m_title->setGeometry(11, 5, 370, 20);

    connect(m_minimise, &My_button::clicked, this, &WindowUserSetting_Head::signal_btn_window_minimize_clicked);
    connect(m_close, &My_button::clicked, this, &WindowUserSetting_Head::signal_btn_window_close_clicked);
}

WindowUserSetting_Head::WindowUserSetting_Head(MoveWidget_Base* owner)
    : WindowUserSetting_Head(567, 30, QStringLiteral("系统设置"), owner, true)
{
}

WindowUserSetting_Head::~WindowUserSetting_Head() = default;

void WindowUserSetting_Head::SetTitle(const QString& title)
{
    m_title->setText(title);
}

QString WindowUserSetting_Head::Title() const
{
    return m_title->text();
}

My_button* WindowUserSetting_Head::MinimiseButton() const
{
    return m_minimise;
}

My_button* WindowUserSetting_Head::CloseButton() const
{
    return m_close;
}

void WindowUserSetting_Head::mousePressEvent(QMouseEvent* event)
{
    // Each of the three mouse handlers passes its event on unchanged; the owner's drag methods
    // handle the drag.
    m_owner->DragPress(event);
}

void WindowUserSetting_Head::mouseMoveEvent(QMouseEvent* event)
{
    m_owner->DragMove(event);
}

void WindowUserSetting_Head::mouseReleaseEvent(QMouseEvent* event)
{
    m_owner->DragRelease(event);
}

void SetUpHeadedWindow(QWidget* window, int width, int height, const QString& title)
{
    window->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    window->setFixedSize(width, height);
    // The work area may start below a top panel or right of a left one.
    const QRect area = platform::screenArea().availableGeometry();
    // Centres in the work area, offset by its origin. Example: a work area at (0, 40) of 1920 x
    // 1040 and a 567 x 400 window give x 676 and y 360.
    window->move(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2);
    window->setWindowIcon(QIcon(QStringLiteral(":/images/tavrin/tavrin.ico")));
    window->setWindowTitle(title);
    SetWidgetRoundedMask(window, 1.5);
}
