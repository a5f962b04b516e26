/*
 * Checks that the QSS_DataDriver singleton returns fixed style sheet texts for five groups of
 * keys. STYLES pairs each group and key with the exact text GetCacheValue must return. A second
 * pass sums the group sizes to show that no keys exist beyond those listed. The second test shows
 * that writes through the DataCache interface neither change nor add entries, and that unknown or
 * differently cased names give empty results.
 */
#include "QSS_DataDriver.h"

#include <gtest/gtest.h>

namespace {

// One expected entry: the group and key passed to GetCacheValue and the text it must return,
// compared exactly.
struct StyleCase
{
    const char* group;
    const char* key;
    const char* value;
};

// The screens depend on these texts byte for byte.
const StyleCase STYLES[] = {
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

TEST(QSS_DataDriver, HoldsTheFourteenStylesExactly)
{
    QSS_DataDriver* table = QSS_DataDriver::instance();
    ASSERT_NE(table, nullptr);
    // Each call to instance() must give the same pointer, so every caller reads one shared table.
    EXPECT_EQ(table, QSS_DataDriver::instance());
    // Only the group loop below adds to total; the value checks leave it alone.
    int total = 0;
    for (const StyleCase& c : STYLES) {
        EXPECT_EQ(table->GetCacheValue(QString::fromLatin1(c.group), QString::fromLatin1(c.key)),
            QString::fromLatin1(c.value))
            << c.group << "/" << c.key;
    }
    // The five groups hold 3 + 3 + 3 + 3 + 2 = 14 entries in STYLES, so a sum of 14 rules out
    // extra keys in any of them.
    for (const char* group :
        { "common_confirm_button", "common_cancel_button", "topbar_button", "top_tab_button", "login" }) {
        total += table->GetCacheGroup(QString::fromLatin1(group)).size();
    }
    EXPECT_EQ(total, 14);
}

TEST(QSS_DataDriver, CannotBeChangedAndUnknownKeysAreEmpty)
{
    QSS_DataDriver* table = QSS_DataDriver::instance();
    const QString group = QStringLiteral("top_tab_button");
    const QString key = QStringLiteral("txt");
    // Reading the value first means the check below proves the write was ignored, whatever the
    // stored text is.
    const QString before = table->GetCacheValue(group, key);

    // Through the cache interface too, as a caller holding a DataCache would write.
    DataCache* cache = table;
    // The write goes through the base-class pointer, and the table still keeps its own value.
    cache->SetCacheValue(group, key, QStringLiteral("color: red;"));
    // A group that did not exist is not created either.
    cache->SetCacheValue(QStringLiteral("new_group"), QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_EQ(table->GetCacheValue(group, key), before);
    EXPECT_TRUE(table->GetCacheValue(QStringLiteral("new_group"), QStringLiteral("k")).isEmpty());

    EXPECT_TRUE(table->GetCacheValue(QStringLiteral("login"), QStringLiteral("nope")).isEmpty());
    // Group names match only with the same case: "LOGIN" does not find "login".
    EXPECT_TRUE(table->GetCacheValue(QStringLiteral("LOGIN"), QStringLiteral("lineEditC")).isEmpty());
    EXPECT_TRUE(table->GetCacheGroup(QStringLiteral("nope")).isEmpty());
}

} // namespace
