/*
 * Builds the vertical scroll-bar style sheets. BarStyle turns a BarLook into rules for the bar,
 * the handle, the pages and the two 13-pixel arrow buttons, and the StyleN functions supply the
 * looks. TableScrollBarStyle picks a look by number. ApplyTableScrollStyle puts the sheet on the
 * area, and for styles 3 and up it also makes the area and viewport transparent.
 */
#include "TableScrollStyles.h"

#include <QScrollArea>
#include <QString>

namespace {

const QString UP_ARROW = QStringLiteral(":/images/control_common/icon_drop_down_2.png");
const QString DOWN_ARROW = QStringLiteral(":/images/control_common/icon_drop_down.png");

struct BarLook
{
    QString bar; // background and border of the bar
    QString width; // the bar's width
    QString handle; // the handle's background, border and radius
    QString handleHover; // the handle's background under the mouse
    QString pages; // background of the pages above and below the handle
    QString arrowBack; // background of the arrow buttons
    bool arrowPictures; // arrows 13 px high with pictures, white under the mouse
};

QString BarStyle(const BarLook& look)
{
    QString sheet;
    // The 13-pixel top and bottom margins are where the arrow buttons sit, since their subcontrol
    // origin is the margin.
    sheet += QStringLiteral("QScrollArea QScrollBar:vertical{%1width:%2;margin:13px 0px 13px 0px;}")
                 .arg(look.bar, look.width);
    // Every handle is 10 pixels wide with a minimum height of 50, whatever the bar's width.
    sheet += QStringLiteral("QScrollArea QScrollBar::handle:vertical{%1width:10px;min-height:50;}").arg(look.handle);
    sheet += QStringLiteral("QScrollArea QScrollBar::handle:vertical:hover{background:%1;}").arg(look.handleHover);
    sheet += QStringLiteral("QScrollArea QScrollBar::add-page:vertical,QScrollArea QScrollBar::sub-page:vertical"
                            "{background:%1;}")
                 .arg(look.pages);
    // One background, %1, serves both arrow buttons.
    sheet += QStringLiteral("QScrollArea QScrollBar::add-line:vertical{subcontrol-origin: margin; border: none; "
                            "height:13px;background:%1;subcontrol-position:bottom;}"
                            "QScrollArea QScrollBar::sub-line:vertical{subcontrol-origin: margin; border: none; "
                            "height:13px;background:%1;subcontrol-position:top;}")
                 .arg(look.arrowBack);
    // With pictures, the arrows show the two images and their buttons turn white under the mouse.
    // Without pictures, the arrows have no image and the hover background is transparent.
    if (look.arrowPictures) {
        sheet += QStringLiteral("QScrollArea QScrollBar::up-arrow:vertical{subcontrol-origin: margin;height:13px;"
                                "image:url(%1);}"
                                "QScrollArea QScrollBar::down-arrow:vertical{subcontrol-origin: margin;height:13px;"
                                "image:url(%2);}"
                                "QScrollArea QScrollBar::add-line:vertical:hover,"
                                "QScrollArea QScrollBar::sub-line:vertical:hover{background:rgb(255,255,255);}")
                     .arg(UP_ARROW, DOWN_ARROW);
    } else {
        sheet += QStringLiteral("QScrollArea QScrollBar::up-arrow:vertical,QScrollArea QScrollBar::down-arrow:vertical"
                                "{subcontrol-origin: margin;}"
                                "QScrollArea QScrollBar::add-line:vertical:hover,"
                                "QScrollArea QScrollBar::sub-line:vertical:hover{background:transparent;}");
    }
    return sheet;
}

BarLook Style1()
{
    return { QStringLiteral("background:rgb(238,238,238);border:none;"),
        QStringLiteral("15px"),
        QStringLiteral("background:rgb(200,200,200);"),
        QStringLiteral("rgb(158,158,158)"),
        QStringLiteral("rgb(238,238,238)"),
        QStringLiteral("rgb(238,238,238)"),
        true };
}

BarLook Style2()
{
    return { QStringLiteral("background:rgb(245,245,245);border:1px solid rgb(229,229,229);"),
        QStringLiteral("10px"),
        QStringLiteral("background:rgb(90,90,90);border-radius:4px;"),
        QStringLiteral("rgb(158,158,158)"),
        QStringLiteral("rgb(238,238,238)"),
        QStringLiteral("rgb(238,238,238)"),
        true };
}

BarLook Style3()
{
    return { QStringLiteral("background:transparent;border:0px solid rgb(47,55,68);"),
        QStringLiteral("10px"),
        QStringLiteral("background:rgb(90,90,90);border:1px solid transparent;border-radius:4px;"),
        QStringLiteral("rgb(158,158,158)"),
        QStringLiteral("transparent"),
        QStringLiteral("transparent"),
        true };
}

BarLook Style5()
{
    // Keeps style 3's transparent bar and swaps in a light grey handle and arrow buttons without
    // pictures.
    BarLook look = Style3();
    look.handle = QStringLiteral("background:rgb(218,218,218);border:1px solid transparent;border-radius:4px;");
    look.handleHover = QStringLiteral("rgb(208,208,208)");
    look.arrowPictures = false;
    return look;
}

} // namespace

QString TableScrollBarStyle(int style, bool flowFastReload)
{
    // This check runs before the switch. For style 3, the flow table with the queued reload gets
    // Style2's bar, yet style 3 still makes the area transparent in ApplyTableScrollStyle.
    if (flowFastReload && style == 3) {
        return BarStyle(Style2());
    }
    switch (style) {
    case 1:
        return BarStyle(Style1());
    case 2:
        return BarStyle(Style2());
    case 3:
    // Styles 3 and 4 share a bar and differ only in the viewport's sheet.
    case 4:
        return BarStyle(Style3());
    case 5:
        return BarStyle(Style5());
    default:
        // Any other number, zero and negatives included, gives an empty sheet.
        return QString();
    }
}

void ApplyTableScrollStyle(QScrollArea* area, int style, bool flowFastReload)
{
    const QString bar = TableScrollBarStyle(style, flowFastReload);
    // An empty sheet leaves the area's current sheets untouched.
    if (bar.isEmpty()) {
        return;
    }
    if (style >= 3) {
        area->setStyleSheet(QStringLiteral("QScrollArea {background-color:transparent;}") + bar);
        // Style 3's sheet has no selector, so it also reaches every widget inside the viewport,
        // rows included. Styles 4 and 5 use .QWidget, which matches only widgets whose class is
        // exactly QWidget.
        area->viewport()->setStyleSheet(style == 3 ? QStringLiteral("background-color:transparent;")
                                                   : QStringLiteral(".QWidget{background-color:transparent;}"));
    } else {
        // Styles 1 and 2 style only the bar; the area's background stays as it was.
        area->setStyleSheet(bar);
    }
}
