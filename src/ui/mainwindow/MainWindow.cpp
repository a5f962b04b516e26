/*
 * The frameless, translucent main window: it paints its own shadow, stacks the bars, pages, stage,
 * notice and loading mask, and owns the tray icon. Construction only fixes the size and registers
 * the window with the UI hub; Init must follow to set the flags, geometry, layout and tray and to
 * ask the hub for an auto-login. Dragging goes through DragStart, DragMove and DragDone called in
 * that order; switch_normal_max_size swaps between the centred normal rectangle and the screen's
 * available area. Notices go to a tray balloon, else to the desktop's notification service, else
 * to the window's toast.
 */
#include "MainWindow.h"

#include <cmath>

#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "DesktopNotifier.h"
#include "ScreenArea.h"

#include "LogData.h"
#include "PlainText.h"

#include "UiLoadingMask.h"
#include "WidgetHelpers.h"
#include "WindowActivation.h"

#include "BottomBar.h"
#include "MainMiddle.h"
#include "MainWindowTray.h"
#include "StageLevelWidgetsContainer.h"
#include "TopBar.h"
#include "UI_ActionMsgNotice.h"
#include "UiDriverManager.h"

namespace {

const QString WINDOW_ICON = QStringLiteral(":images/tavrin/logo.ico");
const QString WINDOW_TITLE = QStringLiteral("Tavrin打印");
const QString KICKED_FORM_KEY = QStringLiteral("FormUserKickedLogout");
constexpr int BACKING_WIDTH = 920;
constexpr int BACKING_HEIGHT = 680;
constexpr double CORNER_RADIUS = 5;

// The quit call used by CloseAndQuit; SetQuitFunction can replace it, and null brings back
// QCoreApplication::quit.
MainWindow::QuitFunction g_quit = &QCoreApplication::quit;

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("MainWindow"));
    setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    // The hub knows the window from construction on, before Init builds anything in it.
    UiDriverManager::instance()->SetMainWindow(this);
}

MainWindow::~MainWindow()
{
    UiDriverManager* hub = UiDriverManager::instance();
    // Cleared only while the hub still points here, so a window registered after this one stays
    // registered.
    if (hub->MainWindow() == this) {
        hub->SetMainWindow(nullptr);
    }
}

// Centres the window in the available area with integer division: an area 101 pixels wider than
// the window puts it 50 pixels from the area's left edge.
QRect MainWindow::NormalRect(const QRect& available)
{
    return QRect(available.x() + (available.width() - WINDOW_WIDTH) / 2,
        available.y() + (available.height() - WINDOW_HEIGHT) / 2,
        WINDOW_WIDTH,
        WINDOW_HEIGHT);
}

bool MainWindow::Init()
{
    m_dragging = false;
    m_maximised = false;
    // Frameless, so the window has no system title bar; moving it relies on the Drag methods and
    // its shape on paintEvent.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    m_available = AvailableRect();
    m_normalRect = NormalRect(m_available);
    // The rectangle is applied before the layout is built, so the parts are created in a window
    // that already has its final size.
    ApplyRect(m_normalRect);

    BuildLayout();
    const QIcon icon(WINDOW_ICON);
    setWindowIcon(icon);
    setWindowTitle(WINDOW_TITLE);

    m_tray = new MainWindowTray(icon, this);
    connect(m_tray, &MainWindowTray::activated, this, &MainWindow::iconActivated);
    connect(m_tray, &MainWindowTray::helpRequested, this, &MainWindow::openHelp);
    connect(m_tray, &MainWindowTray::aboutRequested, this, &MainWindow::openAbout);
    connect(m_tray, &MainWindowTray::quitRequested, this, &MainWindow::Mclose);
    m_tray->Show();

    UiDriverManager* hub = UiDriverManager::instance();
    // Queued like the stage's own connection, which it follows.
    connect(hub,
        &UiDriverManager::Signal_ShowFormOnStageLevelByKeyName,
        this,
        &MainWindow::OnStageFormRequested,
        Qt::QueuedConnection);
    // Asked last, once the layout, the tray and the stage connection exist, so whatever the
    // auto-login shows has a complete window behind it.
    hub->showAutoLogin();
    return true;
}

void MainWindow::BuildLayout()
{
    auto* content = new QGridLayout();
    SetGridLayoutNoSpacing(content);
    content->setRowStretch(0, 0);
    content->setRowStretch(1, 1);
    content->setRowStretch(2, 0);

    // The 5-pixel border around the content is where the shadow is painted.
    auto* outer = new QGridLayout();
    SetGridLayoutNoSpacing(outer);
    outer->setRowMinimumHeight(0, SHADOW_WIDTH);
    outer->setRowStretch(1, 0);
    outer->setRowMinimumHeight(1, 1);
    outer->setRowStretch(2, 1);
    outer->setRowMinimumHeight(3, SHADOW_WIDTH);
    outer->setColumnMinimumWidth(0, SHADOW_WIDTH);
    outer->setColumnStretch(1, 1);
    outer->setColumnMinimumWidth(2, SHADOW_WIDTH);
    setLayout(outer);

    auto* backing = new QWidget(this);
    backing->setFixedSize(BACKING_WIDTH, BACKING_HEIGHT);
    SetWidgetColorAlpha(backing, 255, 255, 255, 125, 0);
    SetWidgetRoundedMask(backing, CORNER_RADIUS);
    // The half-transparent backing spans rows 1 and 2, one pixel more than the holder, which sits
    // at the bottom of row 2.
    outer->addWidget(backing, 1, 1, 2, 1);

    auto* holder = new QWidget(this);
    holder->setObjectName(QStringLiteral("contentHolder"));
    holder->setFixedSize(BACKING_WIDTH, BACKING_HEIGHT);
    SetWidgetRoundedMask(holder, CORNER_RADIUS);
    outer->addWidget(holder, 2, 1, Qt::AlignBottom);
    // Raised so the holder and its content lie above the backing, which was created first.
    holder->raise();
    auto* overlay = new QGridLayout();
    SetGridLayoutNoSpacing(overlay);
    holder->setLayout(overlay);

    // Creation order is the hub's registration order; every part is the window's child.
    m_topBar = new TopBar(this);
    m_middle = new MainMiddle(this);
    m_bottomBar = new BottomBar(this);
    m_loadingMask = new UiLoadingMask(this);
    m_stage = new StageLevelWidgetsContainer(this);
    // The notice is not placed in any layout; it gets the window's size at construction.
    m_notice = new UI_ActionMsgNotice(this, WINDOW_WIDTH, WINDOW_HEIGHT);

    content->addWidget(m_topBar, 0, 0);
    content->addWidget(m_middle, 1, 0);
    content->addWidget(m_bottomBar, 2, 0);
    overlay->addLayout(content, 0, 0);
    // The content, the stage and the loading mask share cell (0, 0) and overlap; the raise calls
    // below set their order.
    overlay->addWidget(m_stage, 0, 0);
    overlay->addWidget(m_loadingMask, 0, 0);

    // Loading overlay on top, then the notice, then the stage.
    m_stage->raise();
    m_notice->raise();
    m_loadingMask->raise();
}

QRect MainWindow::AvailableRect() const
{
    return platform::screenArea().availableGeometry();
}

void MainWindow::ApplyRect(const QRect& rect)
{
    // The size is fixed first because a fixed size sets the minimum and maximum, and setGeometry
    // would otherwise be held to the old size.
    setFixedSize(rect.size());
    setGeometry(rect);
    m_appliedRect = rect;
}

void MainWindow::SetQuitFunction(QuitFunction quit)
{
    g_quit = quit != nullptr ? quit : &QCoreApplication::quit;
}

void MainWindow::CloseAndQuit()
{
    close();
    // The window is closed before the quit call.
    g_quit();
}

void MainWindow::Mclose()
{
    // The tray icon is hidden before quitting, so the icon does not stay in the tray after the
    // program has gone.
    if (m_tray != nullptr) {
        m_tray->Hide();
    }
    CloseAndQuit();
}

void MainWindow::Qclose()
{
    Mclose();
}

void MainWindow::McloseHide()
{
    // Without a tray a hidden window could only come back through a second start.
    if (MainWindowTray::IsAvailable()) {
        hide();
    } else {
        showMinimized();
    }
}

void MainWindow::openAbout() { }

void MainWindow::openHelp() { }

void MainWindow::showSmall()
{
    showMinimized();
}

void MainWindow::Slot_ShowMessageToTrayIconBubble(int type, QString _title, QString _msg, QString _other)
{
    // Only the failure marker makes a notice a failure; the waiting marker makes it a wait, and
    // any other value, the empty string included, a success.
    const bool ok = _other != UiDriverManager::BUBBLE_FAILURE;
    const UiDriverManager::NoticeKind kind = !ok ? UiDriverManager::NoticeKind::Failure
        : _other == UiDriverManager::BUBBLE_WAITING ? UiDriverManager::NoticeKind::Waiting
                                                    : UiDriverManager::NoticeKind::Success;
    const int msecs = MainWindowTray::BalloonMsecs(type);
    // A type with no balloon time shows no notice at all, not even through the fallbacks below.
    if (msecs == 0) {
        return;
    }
    if (m_tray != nullptr && m_tray->ShowBalloon(type, _title, _msg, ok)) {
        // A balloon goes by itself; a wait is told as long as its job waits, so the window's
        // toast keeps it until then.
        if (kind == UiDriverManager::NoticeKind::Waiting) {
            UiDriverManager::instance()->ShowKindOfNotice(_msg, kind);
        }
        return;
    }
    // Without a tray (GNOME's default, a bare X server) a balloon would never be seen: the
    // desktop's notification service shows the notice, and where there is none either, the
    // notice toast of this window does, and the log keeps the message.
    QPointer<MainWindow> window(this);
    platform::DesktopNotifier::Notice notice;
    notice.title = _title;
    // The message may quote a peer or a document: the service gets it as plain text, and a
    // withdrawal names it the same way.
    notice.message = plainText(_msg);
    notice.msecs = msecs;
    notice.kind = kind == UiDriverManager::NoticeKind::Failure ? platform::DesktopNotifier::Kind::Failure
        : kind == UiDriverManager::NoticeKind::Waiting           ? platform::DesktopNotifier::Kind::Waiting
                                                                 : platform::DesktopNotifier::Kind::Done;
    platform::desktopNotifier().notify(notice, [window, _msg, kind](bool shown, const QString& reason) {
        // A notice the service showed needs nothing more; only a failure to show it reaches the
        // log and the toast.
        if (shown) {
            return;
        }
        // The desktop's state, not the program's fault, and the notice's text may name the
        // user's documents: kept in the user's private log only, never on the console.
        LogData::instance()->WritePrivate(
            QStringLiteral("@MainWindow::Slot_ShowMessageToTrayIconBubble#no tray and no notification service (%1): %2")
                .arg(reason, _msg));
        if (window) {
            UiDriverManager::instance()->ShowKindOfNotice(_msg, kind);
        }
    });
}

void MainWindow::WithdrawTrayNotice(const QString& title, const QString& msg)
{
    // The message is turned into plain text as in the notice sent, so title and message match what
    // the service was given.
    platform::desktopNotifier().withdraw(title, plainText(msg));
}

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Only a plain click is acted on; a click arriving while an earlier one is still being handled
    // is dropped.
    if (reason != QSystemTrayIcon::Trigger || m_trayClickInProgress) {
        return;
    }
    m_trayClickInProgress = true;
    UiDriverManager* hub = UiDriverManager::instance();
    // Before a login the tray click opens the login window instead of this one.
    if (!hub->IsLoggedIn()) {
        hub->ShowLoginWindow();
    } else if (x() < OFF_SCREEN_LIMIT || y() < OFF_SCREEN_LIMIT) {
        m_available = AvailableRect();
        m_normalRect = NormalRect(m_available);
        ApplyRect(m_normalRect);
        show();
    } else if (isHidden()) {
        showNormal();
    } else {
        // To the front without staying on top.
        ActivateWindowTopMost(this, true);
        ActivateWindowTopMost(this, false);
        ActivateWindow(this, true);
    }
    m_trayClickInProgress = false;
}

bool MainWindow::switch_normal_max_size()
{
    // Chosen from the state before the flip: a normal window is given the available area and a
    // maximised one its normal rectangle; the return is the new state, true after maximising.
    const QRect rect = m_maximised ? m_normalRect : m_available;
    ApplyRect(rect);
    if (m_middle != nullptr) {
        m_middle->FitToRect(rect);
    }
    m_maximised = !m_maximised;
    return m_maximised;
}

void MainWindow::DragStart(QMouseEvent* event)
{
    m_windowPos = pos();
    m_pressPos = event->globalPos();
    // The press point's offset from the window's corner, kept so the corner follows the mouse at
    // the same distance.
    m_pressOffset = m_pressPos - m_windowPos;
    m_dragging = true;
}

void MainWindow::DragMove(QMouseEvent* event)
{
    // A move without a press, or while maximised, leaves the window where it is.
    if (!m_dragging || m_maximised) {
        return;
    }
    move(event->globalPos() - m_pressOffset);
}

void MainWindow::DragDone(QMouseEvent* event)
{
    Q_UNUSED(event)
    m_windowPos = pos();
    // A window dropped with its top above y = 0 is pulled down to 0 so its top stays reachable; x
    // is left as it is.
    if (m_windowPos.y() < 0) {
        move(m_windowPos.x(), 0);
    }
    m_dragging = false;
}

void MainWindow::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath body;
    body.setFillRule(Qt::WindingFill);
    // The window's area inside the shadow border is first filled with a faint dark tint.
    body.addRect(SHADOW_WIDTH, SHADOW_WIDTH, width() - 2 * SHADOW_WIDTH, height() - 2 * SHADOW_WIDTH);
    painter.fillPath(body, QBrush(QColor(5, 5, 5, 55)));

    // Rings fading outwards: alpha 155, 80, 48, 25, 5.
    QColor ring(5, 5, 5);
    // Ring n is a rounded rectangle n pixels outside the body, so ring 0 lies on the body's edge;
    // its alpha is 155 - 75 * sqrt(n), cut to an integer, e.g. n = 2 gives 155 - 106.07, which is
    // 48.
    for (int n = 0; n < SHADOW_WIDTH; ++n) {
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        path.addRoundedRect(SHADOW_WIDTH - n,
            SHADOW_WIDTH - n,
            width() - 2 * SHADOW_WIDTH + 2 * n,
            height() - 2 * SHADOW_WIDTH + 2 * n,
            2,
            2);
        ring.setAlpha(static_cast<int>(155 - std::sqrt(n) * 75));
        painter.setPen(ring);
        painter.drawPath(path);
    }
}

void MainWindow::OnStageFormRequested(QString key, QString data)
{
    Q_UNUSED(data)
    if (key == KICKED_FORM_KEY && KickedNoticeShown()) {
        showNormal();
        ActivateWindow(this, true);
    }
}

bool MainWindow::KickedNoticeShown() const
{
    const QWidget* form = m_stage != nullptr ? m_stage->Form(KICKED_FORM_KEY) : nullptr;
    // isVisibleTo ignores the window's own visibility, so the check is true even while the window
    // is hidden, which hideEvent relies on.
    return form != nullptr && m_stage->isVisibleTo(this) && form->isVisibleTo(m_stage);
}

void MainWindow::hideEvent(QHideEvent* event)
{
    // Hidden for good (not minimised) with the notice up: the login window takes over.
    if (!isMinimized() && KickedNoticeShown()) {
        m_stage->Slot_CloseStageLevelWidgetsContainer();
    }
    QWidget::hideEvent(event);
}

void MainWindow::showEvent(QShowEvent* event)
{
    // Queues an update request on the window, so it is repainted after it has been shown, shadow
    // included.
    QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest));
    QWidget::showEvent(event);
}
