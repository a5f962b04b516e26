// Draws the program's placeholder pictures and notice sounds.
//
// The screens name their pictures by resource path (":/images/..."), and several of them
// rely on a picture's size or on its number of frames (sprites of N equal frames side by
// side: 1 normal, 2 hover, 3 pressed). This program draws simple pictures with exactly those
// names, sizes and frame counts, writes the resource list resources.qrc, and writes the two
// notice sounds. Its output is committed; run it again after changing the table:
//
//     cmake --build <build> --target make_placeholder_art
//     QT_QPA_PLATFORM=offscreen <build>/tools/make_placeholder_art <source>/resources
//
// The drawing uses no font, so the output does not depend on the fonts of the machine.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include <QByteArray>
#include <QColor>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

namespace {

enum class Glyph {
    None,
    Close,
    Minimise,
    Tick,
    Arrow, // a chevron pointing down
    ArrowUp,
    Back, // a chevron pointing left
    Forward, // a chevron pointing right
    Plus,
    LetterA,
    LetterB,
    Refresh, // a circular arrow
    Bonus, // a white coin with a ring, for orange buttons
    Logo, // a disc with a white printer on it
    DropChooser, // a rounded field with a chevron at its right end
    Circle,
    Dot,
    Cross,
    Gear,
    Person,
    Lock,
    Key,
    Warning,
    Home,
    Search,
    Share,
    Group,
    Panel,
    Logout,
    RoundMask,
    Caption, // the word "ALL" drawn with strokes, for a text picture
    Pen, // a pencil lying from bottom left to top right
    Ellipsis, // three dots in a row
    ConfirmButton, // a filled face with a white tick: a button that reads as itself at rest
};

struct Picture
{
    const char* path; // under images/
    int frameWidth;
    int frameHeight;
    int frames;
    Glyph glyph;
    QRgb colour;
    // The colour of an outline under the glyph (0: none): a white one shows a dark glyph on dark
    // and coloured bars, a dark one a white glyph on light panels.
    QRgb halo = 0;
    // The hover frame's backdrop (0: the common light one), for buttons that sit on light
    // panels as on coloured bars, where a light backdrop would hide a white glyph.
    QRgb hoverBackdrop = 0;
};

// Every picture the screens name, with the size of one frame and the number of frames.
const Picture PICTURES[] = {
    { "circle_bg.png", 21, 21, 1, Glyph::Circle, 0xffe0463c },
    { "sys_about.png", 16, 16, 1, Glyph::Dot, 0xff1496b9 },
    // Pictures of the additional widgets (croppers, avatars, small widgets, strips and toast).
    { "Halm/mini/bg_avatar_circle.png", 67, 67, 1, Glyph::RoundMask, 0xfffdfdfd },
    { "Halm/mini/bg_default_avatar.png", 67, 67, 1, Glyph::Person, 0xffb9c4d0 },
    { "Rizovi/item/v1_160707/bg_image.png", 402, 394, 1, Glyph::Panel, 0xfff4f7fa },
    { "Rizovi/other/bg_no_pic.png", 300, 300, 1, Glyph::Person, 0xffb9c4d0 },
    { "change_head_right_bottom_dian.png", 6, 6, 1, Glyph::None, 0xff6490b6 },
    { "commons/btn_edit.png", 16, 16, 1, Glyph::Pen, 0xff1496b9 },
    { "control_common/defult_mask.png", 80, 80, 1, Glyph::RoundMask, 0xffffffff },
    { "information_move_dian.png", 4, 4, 1, Glyph::Dot, 0xff6490b6 },
    { "loading_bg.png", 300, 150, 1, Glyph::Panel, 0xfff4f7fa },
    { "new_share_left_A_top.png", 120, 30, 1, Glyph::Panel, 0xffdbdbdb },
    { "new_share_left_B_top.png", 120, 30, 1, Glyph::Panel, 0xffc8d2dc },
    { "select_from_card_bg.png", 80, 34, 1, Glyph::Panel, 0xfff4f7fa },
    { "select_from_card_on_bg.png", 80, 34, 1, Glyph::Panel, 0xffdcecf7 },
    { "select_from_card_selectbg.png", 80, 34, 1, Glyph::Panel, 0xff14acd5 },
    { "sys_RightMsg.png", 200, 100, 1, Glyph::Panel, 0xfffff8e1 },
    { "sys_bg_null.png", 220, 120, 1, Glyph::None, 0x00000000 },
    { "sys_circle.png", 16, 16, 5, Glyph::Dot, 0xff1496b9 },
    { "sys_jindu_bg_left.png", 12, 11, 1, Glyph::None, 0xffdadada },
    { "sys_jindu_bg_mid.png", 94, 11, 1, Glyph::None, 0xffdadada },
    { "sys_jindu_bg_right.png", 12, 11, 1, Glyph::None, 0xffdadada },
    { "sys_jindu_fbg_left.png", 12, 11, 1, Glyph::None, 0xff14acd5 },
    { "sys_jindu_fbg_mid.png", 94, 11, 1, Glyph::None, 0xff14acd5 },
    { "sys_jindu_fbg_right.png", 12, 11, 1, Glyph::None, 0xff14acd5 },
    { "sys_message_left.png", 33, 21, 1, Glyph::None, 0xfffff8e1 },
    { "sys_message_middle.png", 100, 21, 1, Glyph::None, 0xfffff8e1 },
    { "sys_message_right.png", 8, 21, 1, Glyph::None, 0xfffff8e1 },
    { "sys_table_head_bg_a.png", 100, 25, 1, Glyph::None, 0xffeef1f4 },
    { "sys_table_head_bg_b.png", 100, 25, 1, Glyph::None, 0xffdcecf7 },
    { "sys_vertical.png", 3, 25, 1, Glyph::None, 0xffc8c8c8 },
    { "sys_vertical_a.png", 3, 25, 1, Glyph::None, 0xff9bb4c8 },
    { "transmittal_bar.png", 100, 30, 1, Glyph::Panel, 0xffdcecf7 },
    { "transmittal_bar_0.png", 100, 30, 1, Glyph::Panel, 0xff14acd5 },
    { "transmittal_bar_b.png", 100, 30, 1, Glyph::Panel, 0xfff4f7fa },
    { "control_common/btn_doing_login.png", 20, 20, 3, Glyph::Dot, 0xff1496b9 },
    // The idle pictures of the loading buttons, beside their animations of the same name.
    { "control_common/waiting_2.png", 32, 32, 1, Glyph::Refresh, 0xff1496b9 },
    { "control_common/waiting_3.png", 32, 32, 1, Glyph::Refresh, 0xff8a8a8a },
    { "control_common/btn_drop_system_logout.png", 16, 16, 2, Glyph::Arrow, 0xfffdfdfd },
    { "control_common/btn_settings.png", 24, 24, 1, Glyph::Gear, 0xfffdfdfd },
    // The log-out entry on the green menu: the symbol at the left, its name beside it (a label).
    { "control_common/btn_system_logout.png", 100, 30, 1, Glyph::Logout, 0xfffdfdfd },
    { "control_common/btn_ok.png", 20, 20, 1, Glyph::Tick, 0xff3f9927 },
    { "control_common/btn_cancel.png", 20, 20, 1, Glyph::Cross, 0xffbc2121 },
    { "DM/main/icon_pro.png", 40, 40, 1, Glyph::Person, 0xff1496b9 },
    { "Halm/common/bg_separated.png", 2, 27, 1, Glyph::None, 0xffdadada },
    { "Halm/common/btn_close_window.png", 30, 30, 2, Glyph::Close, 0xff727578 },
    { "Halm/common/btn_close_window_2.png", 31, 24, 2, Glyph::Close, 0xff505357, 0xffffffff },
    { "Halm/common/btn_mini_window_2.png", 31, 24, 2, Glyph::Minimise, 0xff505357, 0xffffffff },
    { "Halm/login/btn_cancel_login.png", 100, 32, 1, Glyph::Cross, 0xff727578 },
    // The window buttons of the green top bar and of the light login panel.
    { "Rizovi/bt_window_close.png", 30, 30, 2, Glyph::Close, 0xfffdfdfd, 0xff3a3f44, 0xffd9443a },
    { "Rizovi/bt_window_mini.png", 30, 30, 2, Glyph::Minimise, 0xfffdfdfd, 0xff3a3f44, 0x73000000 },
    { "Rizovi/login/btn_check_choose.png", 14, 14, 2, Glyph::Tick, 0xffa2ebff },
    { "Rizovi/login/v1/btn_choose.png", 14, 14, 2, Glyph::Tick, 0xff1794f1 },
    { "Rizovi/login/v1/btn_close_agree.png", 24, 24, 2, Glyph::Close, 0xff727578 },
    // The agreement viewer's agree button: the same face at rest and, lighter, under the mouse.
    { "Rizovi/login/v1/btn_confirm_agreement.png", 120, 36, 2, Glyph::ConfirmButton, 0xff1794f1 },
    { "Rizovi/login/v1/ic_drop_down.png", 12, 8, 1, Glyph::Arrow, 0xff727578 },
    { "Rizovi/login/v1/ic_error.png", 16, 16, 1, Glyph::Warning, 0xffbc2121 },
    { "Rizovi/login/v1/ic_user_name.png", 16, 16, 1, Glyph::Person, 0xffb9c4d0 },
    { "Rizovi/login/v1/ic_user_password.png", 16, 16, 1, Glyph::Lock, 0xffb9c4d0 },
    { "Rizovi/login/v1/ic_verify_code.png", 16, 16, 1, Glyph::Key, 0xffb9c4d0 },
    { "Rizovi/login/v2/bg_1.png", 540, 500, 1, Glyph::Panel, 0xfff4f7fa },
    { "Rizovi/login/v2/bg_2.png", 500, 340, 1, Glyph::Panel, 0xffffffff },
    { "Rizovi/login/v2/btn_back.png", 24, 24, 1, Glyph::Back, 0xff727578 },
    { "Rizovi/login/v2/ic_ok.png", 48, 48, 1, Glyph::Tick, 0xff3f9927 },
    { "Rizovi/notice/bg_notice_msg_001.png", 280, 72, 1, Glyph::Panel, 0xfffff8e1 },
    { "Rizovi/notice/bg_notice_msg_002.png", 283, 75, 1, Glyph::Panel, 0xfffff8e1 },
    { "Rizovi/notice/bg_notice_msg_003.png", 280, 74, 1, Glyph::Panel, 0xfffff8e1 },
    { "Rizovi/notice/ic_notice.png", 30, 30, 1, Glyph::Tick, 0xff3f9927 },
    { "Rizovi/notice/ic_notice_error.png", 30, 30, 1, Glyph::Warning, 0xffbc2121 },
    { "tavrin/topbar/btn_index.png", 32, 32, 1, Glyph::Home, 0xfffdfdfd },
    { "tavrin/topbar/btn_search_printer.png", 32, 32, 1, Glyph::Search, 0xfffdfdfd },
    { "tavrin/topbar/btn_share_printer.png", 32, 32, 1, Glyph::Share, 0xfffdfdfd },
    { "tavrin/topbar/btn_user_community.png", 32, 32, 1, Glyph::Group, 0xfffdfdfd },
    { "tavrin/topbar/topbar_logo.png", 80, 80, 1, Glyph::Logo, 0xff14acd5 },
    { "tavrin/usersetting/btn_check_choose.png", 14, 14, 2, Glyph::Tick, 0xff1794f1 },
    // Dialog forms, message boxes, frameless window bases and the paper-source dialog.
    { "chitchat/sys_login_bg.png", 400, 300, 1, Glyph::Panel, 0xfff4f7fa },
    { "sys_from_bg.png", 400, 300, 1, Glyph::Panel, 0xfff4f7fa },
    { "login_middle_left.png", 6, 10, 1, Glyph::Panel, 0xffdadada },
    { "login_middle_right.png", 6, 10, 1, Glyph::Panel, 0xffdadada },
    { "login_bottom_left.png", 6, 15, 1, Glyph::Panel, 0xffdadada },
    { "login_bottom_center.png", 10, 15, 1, Glyph::Panel, 0xffdadada },
    { "login_bottom_right.png", 6, 15, 1, Glyph::Panel, 0xffdadada },
    { "dialog_button_min.png", 30, 23, 3, Glyph::Close, 0xff727578 },
    // The title bar's two extra buttons (other views of the window).
    { "dialog_button_a.png", 30, 23, 3, Glyph::LetterA, 0xff727578 },
    { "dialog_button_b.png", 30, 23, 3, Glyph::LetterB, 0xff727578 },
    { "logo_text.png", 80, 23, 1, Glyph::Circle, 0xff14acd5 },
    { "Rizovi/item/ic_drop_down.png", 12, 8, 1, Glyph::Arrow, 0xff727578 },
    { "Rizovi/item/v1_160707/btn_drop_down.png", 12, 8, 1, Glyph::Arrow, 0xff727578 },
    { "control_common/icon_add_2.png", 16, 16, 1, Glyph::Plus, 0xff1496b9 },
    { "control_common/icon_delete_2.png", 16, 16, 1, Glyph::Cross, 0xffbc2121 },
    { "DM/printer_setting/icon_drop_down.png", 12, 8, 1, Glyph::Arrow, 0xff727578 },
    // Tables, tag filters, buttons, choosers and the page selector of the widget library.
    { "button_A_on.png", 125, 25, 1, Glyph::Panel, 0xffdbe8f5 },
    { "button_A_out.png", 125, 25, 1, Glyph::Panel, 0xffededed },
    { "button_A_select.png", 125, 25, 1, Glyph::Panel, 0xffb9d4ee },
    { "middle_centre_bg.png", 125, 25, 1, Glyph::Panel, 0xfff4f7fa },
    { "sys_lan_group.png", 23, 23, 1, Glyph::Group, 0xff1496b9 },
    { "sys_lan_group_point.png", 23, 23, 1, Glyph::Dot, 0xff1496b9 },
    { "sys_memu_a.png", 18, 18, 1, Glyph::Dot, 0xff727578 },
    { "control_common/ic_dot_red_2.png", 8, 8, 1, Glyph::Dot, 0xffe0463c },
    { "control_common/icon_drop_down.png", 10, 13, 1, Glyph::Arrow, 0xff727578 },
    { "control_common/icon_drop_down_2.png", 10, 13, 1, Glyph::ArrowUp, 0xff727578 },
    { "Halm/login_2/bg_login_source.png", 224, 30, 1, Glyph::Panel, 0xffebebeb },
    { "Halm/login_2/btn_from_bbs.png", 200, 36, 2, Glyph::Group, 0xff1496b9 },
    { "Halm/login_2/btn_from_Halm.png", 200, 36, 2, Glyph::Person, 0xff1496b9 },
    { "Halm/login_2/icon_drop_down.png", 12, 8, 1, Glyph::Arrow, 0xff727578 },
    { "Halm/login_2/icon_from_bbs.png", 60, 20, 1, Glyph::Group, 0xff1496b9 },
    { "Halm/login_2/icon_from_Halm.png", 60, 20, 1, Glyph::Person, 0xff1496b9 },
    { "Halm/main/btn_drop_chooser.png", 86, 20, 1, Glyph::DropChooser, 0xfff4f7fa },
    { "Halm/main/btn_drop_chooser_hover.png", 86, 20, 1, Glyph::DropChooser, 0xffdbe8f5 },
    { "Halm/main/btn_filter_chooser.png", 14, 14, 2, Glyph::Tick, 0xff1794f1 },
    { "Halm/main/btn_filter_item_link_txt.png", 40, 14, 1, Glyph::Caption, 0xff727578 },
    { "Halm/main/btn_select_local.png", 20, 20, 2, Glyph::Tick, 0xff1794f1 },
    { "Rizovi/item/v1_160707/ic_bonus_point.png", 11, 11, 1, Glyph::Bonus, 0xffb34700 },
    { "Rizovi/main/ic_filter_delete.png", 12, 12, 1, Glyph::Cross, 0xfffdfdfd },
    { "Rizovi/main/ic_filter_delete_hover.png", 12, 12, 1, Glyph::Cross, 0xff14acd5 },
    { "Rizovi/main/select_page_ellipsis.png", 35, 35, 1, Glyph::Ellipsis, 0xff8996a3 },
    { "Rizovi/main/select_page_next.png", 35, 35, 3, Glyph::Forward, 0xff8996a3 },
    { "Rizovi/main/select_page_prev.png", 35, 35, 3, Glyph::Back, 0xff8996a3 },
    { "Rizovi/main/v1/btn_order.png", 10, 10, 2, Glyph::Arrow, 0xff14acd5 },
    { "Rizovi/other/bg_no_result.png", 200, 160, 1, Glyph::Search, 0xffdadada },
    // The long-text editor's popup frame: its top and bottom bars.
    { "Halm/tasks/popup/top_left.png", 4, 30, 1, Glyph::None, 0xffe8eef4 },
    { "Halm/tasks/popup/top_midd.png", 10, 30, 1, Glyph::None, 0xffe8eef4 },
    { "Halm/tasks/popup/top_right.png", 4, 30, 1, Glyph::None, 0xffe8eef4 },
    { "Halm/tasks/popup/bottom_left.png", 4, 40, 1, Glyph::None, 0xfff4f7fa },
    { "Halm/tasks/popup/bottom_midd.png", 10, 40, 1, Glyph::None, 0xfff4f7fa },
    { "Halm/tasks/popup/bottom_right.png", 4, 40, 1, Glyph::None, 0xfff4f7fa },
};

// Window and tray icons (16 and 32 pixels in one file).
const char* const ICONS[] = {
    "tavrin/logo.ico",
    "tavrin/tavrin.ico",
    "Rizovi/icon/Rizovi.ico",
};

// Loading animations: 8 frames of 32 x 32.
const char* const ANIMATIONS[] = {
    "control_common/waiting_2.gif",
    "control_common/waiting_3.gif",
};

// Frame look: 1 normal, 2 hover (lighter backdrop), 3 pressed (darker backdrop). A
// one-frame picture has no backdrop of its own.
QColor Backdrop(int frame, int frames)
{
    if (frames < 2) {
        return Qt::transparent;
    }
    switch (frame) {
    case 2:
        return QColor(255, 255, 255, 70);
    case 3:
        return QColor(0, 0, 0, 70);
    default:
        return QColor(0, 0, 0, 20);
    }
}

void DrawGlyph(QPainter& p, Glyph glyph, const QRectF& box, const QColor& colour, int frame, int frames)
{
    const qreal s = std::min(box.width(), box.height());
    const QPointF c = box.center();
    const qreal r = s * 0.35;
    QPen pen(colour, std::max<qreal>(1.0, s / 10.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::None:
        p.fillRect(box, colour);
        break;
    case Glyph::Close:
    case Glyph::Cross:
        p.drawLine(QPointF(c.x() - r * 0.7, c.y() - r * 0.7), QPointF(c.x() + r * 0.7, c.y() + r * 0.7));
        p.drawLine(QPointF(c.x() + r * 0.7, c.y() - r * 0.7), QPointF(c.x() - r * 0.7, c.y() + r * 0.7));
        break;
    case Glyph::Minimise:
        p.drawLine(QPointF(c.x() - r * 0.7, c.y() + r * 0.4), QPointF(c.x() + r * 0.7, c.y() + r * 0.4));
        break;
    case Glyph::ConfirmButton: {
        // The face covers the frame's backdrop; the hover frame is a little lighter.
        p.save();
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::transparent);
        p.drawRect(box);
        p.setBrush(frame == 2 ? colour.lighter(115) : colour);
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p.restore();
        p.setPen(QPen(Qt::white, std::max<qreal>(2.0, s / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(c.x() - r * 0.8, c.y());
        tick.lineTo(c.x() - r * 0.2, c.y() + r * 0.6);
        tick.lineTo(c.x() + r * 0.9, c.y() - r * 0.6);
        p.drawPath(tick);
        break;
    }
    case Glyph::Tick: {
        // Two-frame ticks: frame 1 an empty box (off), frame 2 a ticked box (on).
        if (frames == 2) {
            p.drawRect(box.adjusted(1, 1, -1, -1));
            if (frame == 1) {
                break;
            }
        }
        QPainterPath tick;
        tick.moveTo(c.x() - r * 0.8, c.y());
        tick.lineTo(c.x() - r * 0.2, c.y() + r * 0.6);
        tick.lineTo(c.x() + r * 0.9, c.y() - r * 0.6);
        p.drawPath(tick);
        break;
    }
    case Glyph::Arrow: {
        QPainterPath arrow;
        arrow.moveTo(c.x() - r, c.y() - r * 0.4);
        arrow.lineTo(c.x(), c.y() + r * 0.5);
        arrow.lineTo(c.x() + r, c.y() - r * 0.4);
        p.drawPath(arrow);
        break;
    }
    case Glyph::ArrowUp: {
        QPainterPath arrow;
        arrow.moveTo(c.x() - r, c.y() + r * 0.4);
        arrow.lineTo(c.x(), c.y() - r * 0.5);
        arrow.lineTo(c.x() + r, c.y() + r * 0.4);
        p.drawPath(arrow);
        break;
    }
    case Glyph::Back: {
        QPainterPath arrow;
        arrow.moveTo(c.x() + r * 0.3, c.y() - r);
        arrow.lineTo(c.x() - r * 0.6, c.y());
        arrow.lineTo(c.x() + r * 0.3, c.y() + r);
        p.drawPath(arrow);
        break;
    }
    case Glyph::Forward: {
        QPainterPath arrow;
        arrow.moveTo(c.x() - r * 0.3, c.y() - r);
        arrow.lineTo(c.x() + r * 0.6, c.y());
        arrow.lineTo(c.x() - r * 0.3, c.y() + r);
        p.drawPath(arrow);
        break;
    }
    case Glyph::Plus:
        p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
        p.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
        break;
    case Glyph::LetterA: {
        QPainterPath letter;
        letter.moveTo(c.x() - r * 0.7, c.y() + r);
        letter.lineTo(c.x(), c.y() - r);
        letter.lineTo(c.x() + r * 0.7, c.y() + r);
        p.drawPath(letter);
        p.drawLine(QPointF(c.x() - r * 0.4, c.y() + r * 0.25), QPointF(c.x() + r * 0.4, c.y() + r * 0.25));
        break;
    }
    case Glyph::LetterB: {
        QPainterPath letter;
        letter.moveTo(c.x() - r * 0.5, c.y() - r);
        letter.lineTo(c.x() - r * 0.5, c.y() + r);
        letter.lineTo(c.x() + r * 0.2, c.y() + r);
        letter.arcTo(QRectF(c.x() - r * 0.2, c.y(), r * 0.9, r), -90, 180);
        letter.lineTo(c.x() - r * 0.5, c.y());
        letter.moveTo(c.x() - r * 0.5, c.y() - r);
        letter.lineTo(c.x() + r * 0.1, c.y() - r);
        letter.arcTo(QRectF(c.x() - r * 0.25, c.y() - r, r * 0.8, r), 90, -180);
        p.drawPath(letter);
        break;
    }
    case Glyph::Refresh: {
        const QRectF ring(c.x() - r, c.y() - r, 2 * r, 2 * r);
        p.drawArc(ring, 30 * 16, 300 * 16);
        // The arrow head at the arc's open end (30 degrees, counter-clockwise end).
        const QPointF tip = c + QPointF(std::cos(M_PI / 6), -std::sin(M_PI / 6)) * r;
        p.drawLine(tip, tip + QPointF(-r * 0.45, -r * 0.1));
        p.drawLine(tip, tip + QPointF(r * 0.05, -r * 0.5));
        break;
    }
    case Glyph::Bonus:
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
        p.setPen(QPen(colour, std::max<qreal>(1.0, s / 9.0)));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, s * 0.25, s * 0.25);
        break;
    case Glyph::Logo: {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
        // A printer: paper in, the body, paper out with two lines of print.
        p.setPen(QPen(Qt::white, std::max<qreal>(1.5, s / 22.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(c.x() - r * 0.45, c.y() - r * 0.9, r * 0.9, r * 0.5));
        p.drawRoundedRect(QRectF(c.x() - r * 0.9, c.y() - r * 0.4, r * 1.8, r * 0.8), r * 0.12, r * 0.12);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(c.x() - r * 0.55, c.y() + r * 0.2, r * 1.1, r * 0.75));
        p.setPen(QPen(colour, std::max<qreal>(1.0, s / 40.0)));
        p.drawLine(QPointF(c.x() - r * 0.35, c.y() + r * 0.45), QPointF(c.x() + r * 0.35, c.y() + r * 0.45));
        p.drawLine(QPointF(c.x() - r * 0.35, c.y() + r * 0.7), QPointF(c.x() + r * 0.15, c.y() + r * 0.7));
        break;
    }
    case Glyph::DropChooser: {
        p.setPen(QPen(QColor(0xc8, 0xc8, 0xc8), 1));
        p.setBrush(colour);
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        // The chevron keeps to the last 18 pixels, where the chooser leaves room for it.
        const QRectF end(box.right() - 18, box.top(), 18, box.height());
        const QPointF e = end.center();
        const qreal h = std::min(end.width(), end.height()) * 0.22;
        p.setPen(QPen(QColor(0x72, 0x75, 0x78), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath arrow;
        arrow.moveTo(e.x() - h, e.y() - h * 0.5);
        arrow.lineTo(e.x(), e.y() + h * 0.5);
        arrow.lineTo(e.x() + h, e.y() - h * 0.5);
        p.drawPath(arrow);
        break;
    }
    case Glyph::Circle:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
        break;
    case Glyph::Dot: {
        // Spinner frames move the dot round; single icons show it in the middle.
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        const qreal angle = frames > 1 ? (frame - 1) * 2 * M_PI / frames : 0.0;
        const QPointF at = frames > 1 ? c + QPointF(std::cos(angle), std::sin(angle)) * r : c;
        p.drawEllipse(at, s * 0.18, s * 0.18);
        break;
    }
    case Glyph::Gear:
        p.drawEllipse(c, r * 0.45, r * 0.45);
        for (int i = 0; i < 8; ++i) {
            const qreal a = i * M_PI / 4;
            p.drawLine(c + QPointF(std::cos(a), std::sin(a)) * r * 0.6, c + QPointF(std::cos(a), std::sin(a)) * r);
        }
        break;
    case Glyph::Person:
        p.drawEllipse(QPointF(c.x(), c.y() - r * 0.4), r * 0.4, r * 0.4);
        p.drawArc(QRectF(c.x() - r * 0.8, c.y() + r * 0.1, r * 1.6, r * 1.6), 0, 180 * 16);
        break;
    case Glyph::Lock:
        p.drawRect(QRectF(c.x() - r * 0.7, c.y() - r * 0.1, r * 1.4, r * 1.0));
        p.drawArc(QRectF(c.x() - r * 0.45, c.y() - r * 0.9, r * 0.9, r * 1.2), 0, 180 * 16);
        break;
    case Glyph::Key:
        p.drawEllipse(QPointF(c.x() - r * 0.4, c.y()), r * 0.4, r * 0.4);
        p.drawLine(QPointF(c.x(), c.y()), QPointF(c.x() + r, c.y()));
        p.drawLine(QPointF(c.x() + r * 0.7, c.y()), QPointF(c.x() + r * 0.7, c.y() + r * 0.4));
        break;
    case Glyph::Warning:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(box.adjusted(1, 1, -1, -1));
        p.setPen(QPen(Qt::white, std::max<qreal>(1.0, s / 8.0), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(c.x(), c.y() - r * 0.6), QPointF(c.x(), c.y() + r * 0.1));
        p.drawPoint(QPointF(c.x(), c.y() + r * 0.55));
        break;
    case Glyph::Home: {
        QPainterPath house;
        house.moveTo(c.x() - r, c.y());
        house.lineTo(c.x(), c.y() - r);
        house.lineTo(c.x() + r, c.y());
        p.drawPath(house);
        p.drawRect(QRectF(c.x() - r * 0.7, c.y(), r * 1.4, r));
        break;
    }
    case Glyph::Search:
        p.drawEllipse(QPointF(c.x() - r * 0.2, c.y() - r * 0.2), r * 0.6, r * 0.6);
        p.drawLine(QPointF(c.x() + r * 0.25, c.y() + r * 0.25), QPointF(c.x() + r, c.y() + r));
        break;
    case Glyph::Share:
        p.drawEllipse(QPointF(c.x() - r * 0.7, c.y()), r * 0.25, r * 0.25);
        p.drawEllipse(QPointF(c.x() + r * 0.7, c.y() - r * 0.7), r * 0.25, r * 0.25);
        p.drawEllipse(QPointF(c.x() + r * 0.7, c.y() + r * 0.7), r * 0.25, r * 0.25);
        p.drawLine(QPointF(c.x() - r * 0.5, c.y()), QPointF(c.x() + r * 0.5, c.y() - r * 0.6));
        p.drawLine(QPointF(c.x() - r * 0.5, c.y()), QPointF(c.x() + r * 0.5, c.y() + r * 0.6));
        break;
    case Glyph::Group:
        p.drawEllipse(QPointF(c.x() - r * 0.45, c.y() - r * 0.3), r * 0.3, r * 0.3);
        p.drawEllipse(QPointF(c.x() + r * 0.45, c.y() - r * 0.3), r * 0.3, r * 0.3);
        p.drawArc(QRectF(c.x() - r, c.y() + r * 0.1, r * 2, r * 1.4), 0, 180 * 16);
        break;
    case Glyph::Panel:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRoundedRect(box, 6, 6);
        p.setPen(QPen(colour.darker(115), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        break;
    case Glyph::RoundMask: {
        // Opaque outside the inscribed circle, clear inside: a picture under it looks round.
        p.fillRect(box, colour);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(box.adjusted(1, 1, -1, -1));
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        break;
    }
    case Glyph::Logout: {
        // At the left end of a wide picture, whose owner writes the entry's name beside it.
        const QPointF at = box.width() > box.height() * 2 ? QPointF(box.left() + box.height() / 2, c.y()) : c;
        p.drawArc(QRectF(at.x() - r * 0.8, at.y() - r * 0.8, r * 1.6, r * 1.6), 120 * 16, 300 * 16);
        p.drawLine(QPointF(at.x(), at.y() - r), QPointF(at.x(), at.y()));
        break;
    }
    case Glyph::Caption: {
        // Three letters of the box's height, side by side with a gap between them.
        const qreal h = box.height() * 0.7;
        const qreal w = h * 0.7;
        const qreal gap = h * 0.35;
        const qreal top = c.y() - h / 2;
        const qreal bottom = c.y() + h / 2;
        qreal left = c.x() - (3 * w + 2 * gap) / 2;
        p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        QPainterPath a;
        a.moveTo(left, bottom);
        a.lineTo(left + w / 2, top);
        a.lineTo(left + w, bottom);
        a.moveTo(left + w * 0.25, c.y() + h * 0.1);
        a.lineTo(left + w * 0.75, c.y() + h * 0.1);
        p.drawPath(a);
        for (int letter = 0; letter < 2; ++letter) {
            left += w + gap;
            QPainterPath l;
            l.moveTo(left + 0.75, top);
            l.lineTo(left + 0.75, bottom - 0.75);
            l.lineTo(left + w, bottom - 0.75);
            p.drawPath(l);
        }
        break;
    }
    case Glyph::Pen: {
        // The body from the bottom-left tip to the top-right end, a little wider than a line.
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.save();
        p.translate(c);
        p.rotate(-45);
        const qreal length = s * 0.9;
        const qreal width = s * 0.26;
        QPainterPath pen;
        pen.moveTo(-length / 2, 0);
        pen.lineTo(-length / 2 + width, -width / 2);
        pen.lineTo(length / 2, -width / 2);
        pen.lineTo(length / 2, width / 2);
        pen.lineTo(-length / 2 + width, width / 2);
        pen.closeSubpath();
        p.drawPath(pen);
        p.restore();
        break;
    }
    case Glyph::Ellipsis:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        // Whole pixels apart, so the three come out alike.
        for (int dot = -1; dot <= 1; ++dot) {
            p.drawEllipse(QPointF(c.x() + dot * std::round(s * 0.22), c.y()), s * 0.07, s * 0.07);
        }
        break;
    }
}

QImage DrawPicture(const Picture& picture)
{
    QImage image(picture.frameWidth * picture.frames, picture.frameHeight, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int frame = 1; frame <= picture.frames; ++frame) {
        const QRectF box(picture.frameWidth * (frame - 1), 0, picture.frameWidth, picture.frameHeight);
        p.fillRect(box,
            frame == 2 && picture.hoverBackdrop != 0 ? QColor::fromRgba(picture.hoverBackdrop)
                                                     : Backdrop(frame, picture.frames));
        if (picture.halo != 0) {
            // The same glyph, wider and white, under the coloured one.
            QImage halo(image.size(), QImage::Format_ARGB32);
            halo.fill(Qt::transparent);
            QPainter h(&halo);
            h.setRenderHint(QPainter::Antialiasing);
            DrawGlyph(h, picture.glyph, box, QColor::fromRgba(picture.halo), frame, picture.frames);
            h.end();
            for (const QPointF& offset : { QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1) }) {
                p.drawImage(offset, halo);
            }
        }
        DrawGlyph(p, picture.glyph, box, QColor::fromRgba(picture.colour), frame, picture.frames);
    }
    return image;
}

bool WriteImage(const QImage& image, const QString& path, const char* format)
{
    QDir().mkpath(QFileInfo(path).path());
    QImageWriter writer(path, format);
    if (!writer.write(image)) {
        std::fprintf(stderr, "error: %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

// A GIF89a animation with a fixed 4-colour palette (index 0 transparent). The LZW stream
// sends a clear code before the table would grow, so every code is 9 bits wide: larger than
// a compressed GIF, but simple and readable by every decoder.
QByteArray EncodeGif(const QVector<QImage>& frames, int delayCentiseconds)
{
    const QRgb palette[4] = { 0xffffffff, 0xffdadada, 0xff8a8a8a, 0xff1496b9 };
    const int width = frames.first().width();
    const int height = frames.first().height();
    QByteArray out("GIF89a");
    auto word = [&out](int value) {
        out.append(char(value & 0xff));
        out.append(char((value >> 8) & 0xff));
    };
    word(width);
    word(height);
    out.append(char(0x81)); // global colour table of 2^(1+1) entries
    out.append(char(0));
    out.append(char(0));
    for (QRgb colour : palette) {
        out.append(char(qRed(colour)));
        out.append(char(qGreen(colour)));
        out.append(char(qBlue(colour)));
    }
    // Loop for ever.
    out.append("\x21\xff\x0b"
               "NETSCAPE2.0\x03\x01\x00\x00\x00",
        19);

    for (const QImage& frame : frames) {
        out.append("\x21\xf9\x04", 3);
        out.append(char(0x09)); // restore to background, transparent index given
        word(delayCentiseconds);
        out.append(char(0)); // transparent index
        out.append(char(0));
        out.append(char(0x2c));
        word(0);
        word(0);
        word(width);
        word(height);
        out.append(char(0));

        const int minCodeSize = 8;
        const int clearCode = 1 << minCodeSize;
        const int endCode = clearCode + 1;
        QByteArray bits;
        quint32 accumulator = 0;
        int accumulated = 0;
        auto emitCode = [&](int code) {
            accumulator |= quint32(code) << accumulated;
            accumulated += minCodeSize + 1;
            while (accumulated >= 8) {
                bits.append(char(accumulator & 0xff));
                accumulator >>= 8;
                accumulated -= 8;
            }
        };
        int sinceClear = 0;
        emitCode(clearCode);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const QRgb pixel = frame.pixel(x, y);
                int index = 0;
                if (qAlpha(pixel) >= 128) {
                    int best = 1;
                    int bestDistance = INT_MAX;
                    for (int i = 1; i < 4; ++i) {
                        const int dr = qRed(pixel) - qRed(palette[i]);
                        const int dg = qGreen(pixel) - qGreen(palette[i]);
                        const int db = qBlue(pixel) - qBlue(palette[i]);
                        const int distance = dr * dr + dg * dg + db * db;
                        if (distance < bestDistance) {
                            bestDistance = distance;
                            best = i;
                        }
                    }
                    index = best;
                }
                if (sinceClear == 250) {
                    emitCode(clearCode);
                    sinceClear = 0;
                }
                emitCode(index);
                ++sinceClear;
            }
        }
        emitCode(endCode);
        if (accumulated > 0) {
            bits.append(char(accumulator & 0xff));
        }
        out.append(char(minCodeSize));
        for (int at = 0; at < bits.size(); at += 255) {
            const QByteArray block = bits.mid(at, 255);
            out.append(char(block.size()));
            out.append(block);
        }
        out.append(char(0));
    }
    out.append(char(0x3b));
    return out;
}

QVector<QImage> DrawSpinner(int size, int count)
{
    QVector<QImage> frames;
    for (int i = 0; i < count; ++i) {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        const QPointF c(size / 2.0, size / 2.0);
        for (int dot = 0; dot < count; ++dot) {
            const qreal angle = dot * 2 * M_PI / count - M_PI / 2;
            const QPointF at = c + QPointF(std::cos(angle), std::sin(angle)) * (size * 0.36);
            const QColor colour = dot == i ? QColor(0x14, 0x96, 0xb9) : QColor(0x8a, 0x8a, 0x8a);
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawRect(QRectF(at.x() - 2, at.y() - 2, 4, 4));
        }
        frames.append(image);
    }
    return frames;
}

QImage DrawIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x14, 0xac, 0xd5));
    p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size / 5.0, size / 5.0);
    // A printer: body, paper and tray.
    p.setBrush(Qt::white);
    p.drawRect(QRectF(size * 0.3, size * 0.15, size * 0.4, size * 0.3));
    p.drawRect(QRectF(size * 0.15, size * 0.4, size * 0.7, size * 0.3));
    p.setBrush(QColor(0x14, 0x96, 0xb9));
    p.drawRect(QRectF(size * 0.3, size * 0.62, size * 0.4, size * 0.2));
    return image;
}

// 16-bit mono PCM at 22050 Hz: the tones one after another, each with a short fade at
// both ends so that it does not click.
QByteArray EncodeWav(const QVector<QPair<double, double>>& tones)
{
    const int rate = 22050;
    QByteArray samples;
    QDataStream stream(&samples, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::LittleEndian);
    for (const auto& tone : tones) {
        const int count = static_cast<int>(tone.second * rate);
        const int fade = rate / 100;
        for (int i = 0; i < count; ++i) {
            double gain = 0.4;
            if (i < fade) {
                gain *= double(i) / fade;
            } else if (count - i < fade) {
                gain *= double(count - i) / fade;
            }
            stream << qint16(std::lround(32767.0 * gain * std::sin(2 * M_PI * tone.first * i / rate)));
        }
    }
    QByteArray out;
    QDataStream header(&out, QIODevice::WriteOnly);
    header.setByteOrder(QDataStream::LittleEndian);
    header.writeRawData("RIFF", 4);
    header << quint32(36 + samples.size());
    header.writeRawData("WAVEfmt ", 8);
    header << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2)
           << quint16(16);
    header.writeRawData("data", 4);
    header << quint32(samples.size());
    out.append(samples);
    return out;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "error: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_placeholder_art <resources folder>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    bool ok = true;
    QStringList names;

    for (const Picture& picture : PICTURES) {
        const QString name = QStringLiteral("images/") + QString::fromLatin1(picture.path);
        ok = WriteImage(DrawPicture(picture), root + QLatin1Char('/') + name, "png") && ok;
        names << name;
    }
    for (const char* icon : ICONS) {
        const QString name = QStringLiteral("images/") + QString::fromLatin1(icon);
        ok = WriteImage(DrawIcon(32), root + QLatin1Char('/') + name, "ico") && ok;
        names << name;
    }
    for (const char* animation : ANIMATIONS) {
        const QString name = QStringLiteral("images/") + QString::fromLatin1(animation);
        ok = WriteFile(root + QLatin1Char('/') + name, EncodeGif(DrawSpinner(32, 8), 10)) && ok;
        names << name;
    }

    names.sort();
    QByteArray qrc("<!DOCTYPE RCC>\n<!-- Written by resources/generator/MakePlaceholderArt.cpp. -->\n"
                   "<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n");
    for (const QString& name : names) {
        qrc += "    <file>" + name.toUtf8() + "</file>\n";
    }
    qrc += "</qresource>\n</RCC>\n";
    ok = WriteFile(root + QStringLiteral("/resources.qrc"), qrc) && ok;

    // The notice sounds live beside the program, not in the bundle.
    ok = WriteFile(root + QStringLiteral("/sounds/sound_notice.wav"), EncodeWav({ { 880.0, 0.12 }, { 1320.0, 0.18 } }))
        && ok;
    ok = WriteFile(root + QStringLiteral("/sounds/sound_notice_connect_fail.wav"),
             EncodeWav({ { 660.0, 0.15 }, { 440.0, 0.25 } }))
        && ok;
    return ok ? 0 : 1;
}
