/*
 * Builds the user-settings window and keeps each tick in step with where its setting is stored.
 * The constructor lays out the head, body and bottom bar, BuildContent places the labelled ticks
 * by fixed geometry, and each tick's clicks go to its own slot. LoadSettingStates rereads every
 * setting when the hub shows the window. A tick shows frame state 1 for off and 2 for on. The
 * sound and printer-choice ticks share one JSON row, the auto-install tick has its own string row,
 * and the two login ticks go through the hub. Where a write is checked and fails, the tick stays
 * as it was and a message shows under the ticks.
 */
#include "WindowUserSetting.h"

#include <json/json.h>

#include <QGridLayout>
#include <QLabel>

#include "JsonReader.h"

#include "KZ_Stting.h"
#include "LocalStoreDataDriver.h"

#include "MyButtonAlphaBack.h"
#include "My_button_Style_B.h"
#include "WidgetHelpers.h"

#include "UiDriverManager.h"
#include "WindowUserSetting_Head.h"

namespace {

constexpr int FRAME_OFF = 1;
constexpr int FRAME_ON = 2;
constexpr int ROW_AUTO_INSTALL = 2;
constexpr int ROW_POPUP_AND_SOUND = 3002;
constexpr int BAR_HEIGHT = 30;

const char* const SOUND_STATE_KEY = "printer_sound_state";
const char* const POP_CHOOSE_KEY = "printer_pop_choose";
const QString TICK_IMAGE = QStringLiteral(":/images/tavrin/usersetting/btn_check_choose.png");
const QString LABEL_STYLE = QStringLiteral("color: rgb(51,51,51);");
const QString HEADING_STYLE = QStringLiteral("color:rgb(68,68,68);font:bold 12px;");
const QString NOT_SAVED_TEXT = QStringLiteral("设置未能保存，请重试");

// Any state other than FRAME_OFF toggles to off, including an unset 0: 1 gives 2, 2 gives 1, and 0
// gives 1.
int toggled(int state)
{
    return state == FRAME_OFF ? FRAME_ON : FRAME_OFF;
}

// The button has no parent, so callers reparent and place it. Its width varies but its height is
// always 26.
MyButtonAlphaBack* plainButton(const QString& text, int width)
{
    auto* button = new MyButtonAlphaBack(nullptr, 1, true);
    button->SetStyles(QStringLiteral(".MyButtonAlphaBack{background: rgb(230,239,254);border:1px solid "
                                     "rgb(150,149,146);border-radius: 3px;}"),
        QStringLiteral(".MyButtonAlphaBack{background: rgb(251,252,253);border:1px solid "
                       "rgb(150,149,146);border-radius: 3px;}"));
    button->SetTextStyle(QStringLiteral("color: rgb(51,51,51);"));
    button->SetShadowOffset(1, 1);
    button->SetText(text);
    button->setFixedSize(width, 26);
    return button;
}

// Row 3002 as stored; a row that is missing or not a JSON object (another version, damage)
// counts as empty.
Json::Value loadPopupAndSoundRow()
{
    Json::Value row;
    if (!LocalStoreDataDriver::instance()->LoadUserSettingJson(ROW_POPUP_AND_SOUND, &row) || !row.isObject()) {
        return Json::Value(Json::objectValue);
    }
    return row;
}

} // namespace

WindowUserSetting::WindowUserSetting(QWidget* parent)
    : MoveWidget_Base(parent)
{
    SetUpHeadedWindow(this, WINDOW_WIDTH, WINDOW_HEIGHT, QStringLiteral("用户设置"));

    auto* grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(grid);
    m_head = new WindowUserSetting_Head(this);
    grid->addWidget(m_head, 0, 0);

    auto* body = new QWidget();
    SetWidgetColor(body, 255, 255, 255, 0);
    auto* bodyGrid = new QGridLayout(body);
    SetGridLayoutNoSpacing(bodyGrid);
    // One-pixel grey lines in columns 0 and 2 frame the panel, which takes column 1 and all spare
    // width.
    for (int column : { 0, 2 }) {
        auto* line = new QWidget();
        line->setFixedWidth(1);
        SetWidgetColor(line, 178, 178, 178, 0);
        bodyGrid->addWidget(line, 0, column);
    }
    auto* panel = new QWidget();
    bodyGrid->addWidget(panel, 0, 1);
    bodyGrid->setColumnStretch(1, 1);
    grid->addWidget(body, 1, 0);
    grid->setRowStretch(1, 1);

    auto* bottom = new QWidget();
    bottom->setFixedHeight(BAR_HEIGHT);
    SetWidgetColor(bottom, 83, 162, 83, 0);
    // The button is placed by absolute position inside the bar: at x 490 and 70 wide, it ends at
    // 560 in the 567-wide window.
    m_close = plainButton(QStringLiteral("关闭"), 70);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setParent(bottom);
    m_close->move(490, 2);
    grid->addWidget(bottom, 2, 0);

    // BuildContent has to run before the connects below, because the tick pointers stay null until
    // it creates them.
    BuildContent(panel);

    connect(m_head,
        &WindowUserSetting_Head::signal_btn_window_minimize_clicked,
        this,
        &WindowUserSetting::slot_btn_window_minimize_clicked);
    connect(m_head,
        &WindowUserSetting_Head::signal_btn_window_close_clicked,
        this,
        &WindowUserSetting::slot_btn_window_close_clicked);
    connect(m_close, &MyButtonAlphaBack::clicked, this, &WindowUserSetting::slot_btn_window_close_clicked);
    connect(m_autoStart, &My_button::clicked, this, &WindowUserSetting::slot_click_auto_start);
    connect(m_rememberPassword, &My_button::clicked, this, &WindowUserSetting::slot_click_remember_password);
    connect(m_printSound, &My_button::clicked, this, &WindowUserSetting::slot_click_printer_sound);
    connect(m_popChoose, &My_button::clicked, this, &WindowUserSetting::slot_click_printer_pop_choose);
    connect(m_autoInstall, &My_button::clicked, this, &WindowUserSetting::slot_click_printer_auto_install);
    // The login window keeps the same setting: its tick shows here at once.
    connect(UiDriverManager::instance(), &UiDriverManager::signalAutoLoginChanged, this, [this](bool on) {
        m_rememberPassword->ShowFrame(on ? FRAME_ON : FRAME_OFF);
    });

    UiDriverManager::instance()->RegisterUi(this, UiDriverManager::UI_USER_SETTING_WINDOW);
}

WindowUserSetting::~WindowUserSetting() = default;

void WindowUserSetting::BuildContent(QWidget* panel)
{
    const auto label = [panel](const QString& text, const QString& style, const QRect& geometry) {
        auto* item = new QLabel(text, panel);
        item->setStyleSheet(style);
        item->setGeometry(geometry);
        return item;
    };
    // Every tick starts off (frame 1) at 16 x 16; LoadSettingStates later shows the stored state.
    const auto tick = [panel](const char* name, int x, int y) {
        auto* item = new My_button_Style_B(2, panel);
        item->setObjectName(QLatin1String(name));
        item->SetImage(TICK_IMAGE);
        item->ShowFrame(FRAME_OFF);
        item->setGeometry(x, y, 16, 16);
        return item;
    };

    label(QStringLiteral("登录设置："), HEADING_STYLE, QRect(30, 24, 65, 26));
    m_autoStart = tick("autoStartCheck", 110, 29);
    label(QStringLiteral("开机启动"), LABEL_STYLE, QRect(135, 29, 50, 15));
    m_rememberPassword = tick("rememberPasswordCheck", 258, 29);
    label(QStringLiteral("记住密码"), LABEL_STYLE, QRect(280, 29, 50, 15));

    label(QStringLiteral("功能设置(主机端)："), HEADING_STYLE, QRect(30, 64, 130, 26));
    m_printSound = tick("printSoundCheck", 110, 89);
    label(QStringLiteral("打印完成发出提示声音(注:在打印机端)"), LABEL_STYLE, QRect(135, 89, 250, 15));

    label(QStringLiteral("功能设置(客户机端)："), HEADING_STYLE, QRect(30, 124, 130, 26));
    m_autoInstall = tick("autoInstallCheck", 110, 149);
    label(QStringLiteral("自动安装Tavrin网络打印机"), LABEL_STYLE, QRect(135, 149, 250, 15));
    // The choice before each print has no flow yet; its row stays hidden.
    m_popChoose = tick("popChooseCheck", 110, 179);
    m_popChoose->hide();
    label(QStringLiteral("每次打印前显示弹窗以选择打印机"), LABEL_STYLE, QRect(135, 179, 250, 15))->hide();

    m_failure = label(QString(), QStringLiteral("color:rgb(188,33,33);font:12px;"), QRect(135, 215, 360, 18));
    m_failure->setObjectName(QStringLiteral("settingFailureLabel"));
    m_failure->hide();

    auto* separatorLine = new QWidget(panel);
    separatorLine->setStyleSheet(
        QStringLiteral("border-top:1px solid rgb(213,213,213);border-bottom:1px solid rgb(250,250,250);"));
    // These are placed from WINDOW_HEIGHT rather than from the panel's own size: with 400, the
    // line sits at y 275 and the version text at y 280.
    separatorLine->setGeometry(30, WINDOW_HEIGHT - 125, 500, 2);
    QLabel* version = label(QStringLiteral("当前软件版本：") + QStringLiteral("正式版1.26"),
        QStringLiteral("color:rgb(68,68,68);font:12px;"),
        QRect(30, WINDOW_HEIGHT - 120, 300, 40));
    version->setObjectName(QStringLiteral("versionLabel"));
    m_download = plainButton(QStringLiteral("下载最新版本"), 100);
    m_download->setParent(panel);
    m_download->move(180, WINDOW_HEIGHT - 115);
    m_download->hide();
}

void WindowUserSetting::LoadSettingStates()
{
    // Clears a failure message left over from the last time the window was open.
    m_failure->hide();
    // Without an app settings record, the two login ticks keep whatever they last showed.
    if (const KZ_Stting* record = UiDriverManager::instance()->AppSettings()) {
        m_autoStart->ShowFrame(record->isAutoStart() ? FRAME_ON : FRAME_OFF);
        m_rememberPassword->ShowFrame(record->isAutoLogin() ? FRAME_ON : FRAME_OFF);
    }
    const Json::Value row = loadPopupAndSoundRow();
    // A stored number above 0 is used directly as the frame state. A value of 0 or less, including
    // the fallback 0 passed to JsonReader::Int, shows the tick off.
    for (const auto& entry :
        { std::make_pair(m_printSound, SOUND_STATE_KEY), std::make_pair(m_popChoose, POP_CHOOSE_KEY) }) {
        const int value = JsonReader::Int(row, entry.second, 0);
        entry.first->ShowFrame(value > 0 ? value : FRAME_OFF);
    }
    // The stored value works against the tick: "1" shows it off and anything else shows it on. The
    // slot below writes the frame state itself ("1" or "2"), so the two agree. The string starts
    // as "0", so if GetUserSetting leaves it unchanged the tick shows on.
    QString autoInstall = QStringLiteral("0");
    UiDriverManager::instance()->GetUserSetting(ROW_AUTO_INSTALL, autoInstall);
    m_autoInstall->ShowFrame(autoInstall.toInt() == 1 ? FRAME_OFF : FRAME_ON);
}

void WindowUserSetting::slot_btn_window_minimize_clicked()
{
    showMinimized();
}

void WindowUserSetting::slot_btn_window_close_clicked()
{
    // Hiding rather than closing keeps this instance and its widgets for the next show.
    hide();
}

void WindowUserSetting::slot_click_auto_start()
{
    m_failure->hide();
    // The new state comes from the tick. The tick changes only when ChangeAutoStart returns an
    // empty failure text; otherwise that text is shown and the tick stays as it was.
    const bool turnOn = m_autoStart->GetState() == FRAME_OFF;
    const QString failure = UiDriverManager::instance()->ChangeAutoStart(turnOn);
    if (!failure.isEmpty()) {
        ShowFailure(failure);
        return;
    }
    m_autoStart->ShowFrame(turnOn ? FRAME_ON : FRAME_OFF);
}

void WindowUserSetting::slot_click_remember_password()
{
    m_failure->hide();
    // Here the tick changes before the hub is told, and the hub's answer is not checked.
    // signalAutoLoginChanged also sets this tick from outside.
    const int state = toggled(m_rememberPassword->GetState());
    m_rememberPassword->ShowFrame(state);
    UiDriverManager::instance()->SetAutoLogin(state == FRAME_ON);
}

void WindowUserSetting::slot_click_printer_sound()
{
    ToggleRowMember(m_printSound, SOUND_STATE_KEY);
}

void WindowUserSetting::slot_click_printer_pop_choose()
{
    ToggleRowMember(m_popChoose, POP_CHOOSE_KEY);
}

void WindowUserSetting::ToggleRowMember(My_button_Style_B* tick, const char* key)
{
    m_failure->hide();
    const int state = toggled(tick->GetState());
    // The row is read again just before the write, so the row's other member keeps its stored
    // value. Example: with {"printer_sound_state":2,"printer_pop_choose":1} stored, clicking the
    // sound tick while it shows 2 writes {"printer_sound_state":1,"printer_pop_choose":1}.
    Json::Value row = loadPopupAndSoundRow();
    row[key] = state;
    if (!LocalStoreDataDriver::instance()->SaveUserSettingJson(ROW_POPUP_AND_SOUND, row)) {
        ShowFailure(NOT_SAVED_TEXT);
        return;
    }
    // Only a saved state reaches the tick, so after a failed save it still shows the previous
    // state.
    tick->ShowFrame(state);
}

void WindowUserSetting::slot_click_printer_auto_install()
{
    m_failure->hide();
    const int state = toggled(m_autoInstall->GetState());
    // The frame state itself is stored as text: turning the tick off writes "1" and turning it on
    // writes "2". LoadSettingStates reads them back the same way.
    if (!UiDriverManager::instance()->SetUserSetting(ROW_AUTO_INSTALL, QString::number(state))) {
        ShowFailure(NOT_SAVED_TEXT);
        return;
    }
    m_autoInstall->ShowFrame(state);
}

void WindowUserSetting::slot_click_mbtn_down_latest_version() { }

void WindowUserSetting::ShowFailure(const QString& text)
{
    m_failure->setText(text);
    m_failure->show();
}

void InstallUserSettingWindowCreator()
{
    // Each call of the creator builds a new window without a parent, and that window's constructor
    // registers it with the hub.
    UiDriverManager::instance()->SetWindowCreator(
        UiDriverManager::UI_USER_SETTING_WINDOW, [] { return new WindowUserSetting(); });
}
