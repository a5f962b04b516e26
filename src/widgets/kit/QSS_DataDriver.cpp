/*
 * Builds the program's fixed style table. A constant array of group, key and style-sheet triples
 * is copied into the DataCache text map once, by the private constructor, through the base class's
 * SetCacheValue. The class's own SetCacheValue override is empty, so later writes through the
 * DataCache interface change nothing. Reads go through whatever DataCache offers.
 */
#include "QSS_DataDriver.h"

namespace {

// One table row: the group and key the cache files the text under, and the style sheet itself. All
// three point at string literals that live as long as the program.
struct StyleEntry
{
    const char* group;
    const char* key;
    const char* style;
};

// The style texts exactly as the screens expect them, including the blank in the second
// colour of "topbar_button"/"enter".
const StyleEntry STYLE_TABLE[] = {
    { "common_confirm_button",
        "enter",
        ".MyButtonAlphaBack{background: rgb(20,172,213);border:1px solid rgb(228,235,241);border-radius: 4px;}" },
    { "common_confirm_button",
        "leave",
        ".MyButtonAlphaBack{background: rgb(20,150,185);border:1px solid rgb(228,235,241);border-radius: 4px;}" },
    { "common_confirm_button", "txt", "color: rgb(255,255,255);font:14px;" },
    { "common_cancel_button",
        "enter",
        ".MyButtonAlphaBack{background: rgb(233,233,233);border:1px solid rgb(218,218,218);border-radius: 4px;}" },
    { "common_cancel_button",
        "leave",
        ".MyButtonAlphaBack{background: rgb(218,218,218);border:1px solid rgb(218,218,218);border-radius: 4px;}" },
    { "common_cancel_button", "txt", "color: rgb(114,117,120);font:14px;" },
    { "topbar_button", "enter", ".MyButtonAlphaBack{background: rgb(20,150,185);border:1px solid rgb(20,150,185 );}" },
    { "topbar_button", "leave", ".MyButtonAlphaBack{background: rgb(20,172,213);border:1px solid rgb(20,172,213);}" },
    { "topbar_button", "txt", "color: rgb(253,253,253);font:14px;" },
    { "top_tab_button",
        "enter",
        ".MyButtonAlphaBack{background: rgb(47,117,28);border:1px solid rgb(47,117,28);border-radius: 0px;}" },
    { "top_tab_button",
        "leave",
        ".MyButtonAlphaBack{background: rgb(63,153,39);border:1px solid rgb(63,153,39);border-radius: 0px;}" },
    { "top_tab_button", "txt", "color: rgb(238,238,238);font:14px;" },
    { "login",
        "lineEditC",
        ".MyQLineEdit_C {border: 1px solid rgb(185,196,208);border-radius: 4px;padding: 0px 25px;background: "
        "transparent;selection-background-color: darkgray;color:rgb(51,51,51);font:14px;}QLineEdit:hover{ border: "
        "1px solid rgb(222,222,222); }" },
    { "login", "lineEditC_placeHold", "color:rgb(178,180,183);font:14px;" },
};

} // namespace

// Private; the MMSCMibSingleton base is declared a friend so it can construct the instance.
QSS_DataDriver::QSS_DataDriver()
{
    // The base operation fills the table; the override below keeps it fixed afterwards.
    for (const StyleEntry& entry : STYLE_TABLE) {
        // The call must be qualified. Inside this constructor an unqualified SetCacheValue would
        // dispatch to the empty override below and leave the table empty. The texts are plain
        // ASCII, so fromLatin1 keeps them unchanged. Each group and key pair in the table appears
        // once.
        DataCache::SetCacheValue(
            QString::fromLatin1(entry.group), QString::fromLatin1(entry.key), QString::fromLatin1(entry.style));
    }
}

// Writes through a DataCache pointer or reference dispatch here and are dropped. Only the
// constructor's qualified base call stores entries.
void QSS_DataDriver::SetCacheValue(const QString& /*group*/, const QString& /*key*/, const QString& /*text*/) { }
