/*
 * Checks the table of service URLs and paths. Each of its 132 entries must be set, and named
 * constants must be the same pointers as their table entries. Base URLs and paths must join with
 * exactly one slash, and the web base URL must be replaceable while other threads read it.
 * USED_PATHS lists each path with its table index and the base it is joined to.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ServiceUrlTable.h"

namespace {

// The four base URLs a path can be joined to; baseUrl maps each to its constant.
enum class Base {
    Web,
    UserApi,
    Register,
    Login,
};

std::string baseUrl(Base base)
{
    switch (base) {
    case Base::Web:
        return KV_WEB_URL_DEFAULT;
    case Base::UserApi:
        return KV_USER_API_URL;
    case Base::Register:
        return KV_REGISTER_API_URL;
    case Base::Login:
        return KV_LOGIN_URL;
    }
    // Reached only for a value outside the enum.
    return {};
}

// Every path the program reads, with the base it is joined to.
struct UsedPath
{
    int index;
    // Points at the named constant itself, so the test reads whatever value it holds.
    const char* const* name;
    Base base;
};

const UsedPath USED_PATHS[] = {
    { 7, &KV_REMOTE_LOG_PATH, Base::Web },
    { 11, &KV_CLOGIN_PATH, Base::Web },
    { 19, &KV_USER_ONLINE_PATH, Base::Web },
    { 22, &KV_GET_USER_BY_ID_PATH, Base::UserApi },
    { 23, &KV_SET_USER_INFO_PATH, Base::UserApi },
    { 24, &KV_SET_USER_NICKNAME_PATH, Base::UserApi },
    { 25, &KV_USER_BIND_PATH, Base::UserApi },
    { 26, &KV_USER_BIND_PHONE_PATH, Base::UserApi },
    { 27, &KV_SEND_VERIFICATION_CODE_PATH, Base::UserApi },
    { 28, &KV_UPDATE_PASSWORD_PATH, Base::UserApi },
    { 29, &KV_FORGET_PWD_SEND_CODE_PATH, Base::Login },
    { 30, &KV_SETTING_VERIFICATION_CODE_PATH, Base::Login },
    { 31, &KV_FORGET_PWD_PATH, Base::Login },
    { 32, &KV_UPDATE_LOGIN_DATE_PATH, Base::Login },
    { 46, &KV_REGISTER_PCODE_PATH, Base::Register },
    { 47, &KV_REGISTER_SEND_CODE_PATH, Base::Register },
    { 48, &KV_REGISTER_PATH, Base::Register },
    { 51, &KV_PAY_ACCOUNT_AMOUNT_PATH, Base::UserApi },
    { 52, &KV_PAY_ORVANTA_PATH, Base::UserApi },
    { 102, &KV_SPOOL_ADD_PATH, Base::Web },
    { 103, &KV_SPOOL_UPDATE_PATH, Base::Web },
    { 108, &KV_FOLLOW_PATH, Base::Web },
    { 109, &KV_FOLLOW_LIST_PATH, Base::Web },
    { 110, &KV_FOLLOW_PRINTER_PATH, Base::Web },
    { 112, &KV_WHITE_PATH, Base::Web },
    { 113, &KV_WHITE_LIST_PATH, Base::Web },
    { 114, &KV_QUERY_PRINTER_USER_PATH, Base::Web },
    { 115, &KV_PRINTER_DEAL_PATH, Base::Web },
    { 116, &KV_PRINTER_DEL_PATH, Base::Web },
    { 117, &KV_USER_PRINTER_PATH, Base::Web },
    { 118, &KV_PRINT_VERIFY_PATH, Base::Web },
    { 120, &KV_PRINTER_WLAN_PATH, Base::Web },
    { 121, &KV_MAC_LIST_PATH, Base::Web },
    { 122, &KV_LOGIN_FOLLOWER_LIST_PATH, Base::Web },
    { 123, &KV_VIP_VERIFY_PATH, Base::Web },
    { 124, &KV_INDEX_UPLOAD_PATH, Base::Web },
    { 125, &KV_PRINTER_PROP_CONFIG_PATH, Base::Web },
    { 126, &KV_PRINTER_PROP_CONFIG_LIST_PATH, Base::Web },
    { 127, &KV_PUB_PUBLISHED_PATH, Base::Web },
    { 128, &KV_USER_REGISTER_PATH, Base::Web },
    { 129, &KV_FORGET_PWD_PROMPT_PATH, Base::Web },
    { 130, &KV_FIND_PW_PATH, Base::Web },
    { 131, &KV_DEPARTMENT_PRINTER_PATH, Base::Web },
};

} // namespace

TEST(ServiceUrlTable, EveryEntryIsSetAndNamedEntriesMatchTheirIndex)
{
    for (int i = 0; i < 132; ++i) {
        // Every index below 132 must hold a non-null pointer.
        EXPECT_NE(ServiceUrlTable[i], nullptr) << i;
    }
    // EXPECT_EQ on char pointers compares addresses, so each constant must be the very same entry,
    // not just equal text.
    EXPECT_EQ(KV_STATIC_FILE_URL, ServiceUrlTable[2]);
    EXPECT_EQ(KV_IMAGE_URL, ServiceUrlTable[3]);
    EXPECT_EQ(KV_TABLE_SUFFIX, ServiceUrlTable[6]);
    EXPECT_EQ(KV_LOGIN_URL, ServiceUrlTable[20]);
    EXPECT_EQ(KV_USER_API_URL, ServiceUrlTable[21]);
    EXPECT_EQ(KV_REGISTER_API_URL, ServiceUrlTable[45]);
    EXPECT_EQ(KV_CUSTOMER_SERVICE_ACCOUNT, ServiceUrlTable[95]);
    for (const UsedPath& used : USED_PATHS) {
        EXPECT_EQ(*used.name, ServiceUrlTable[used.index]) << used.index;
    }
    // EXPECT_STREQ compares text instead, so entries 14 and 72 may be separate pointers with the
    // same contents.
    EXPECT_STREQ(ServiceUrlTable[1], "http://");
    EXPECT_STREQ(ServiceUrlTable[6], "");
    EXPECT_STREQ(ServiceUrlTable[14], ServiceUrlTable[72]);
}

TEST(ServiceUrlTable, BaseUrlsHaveTheirTrailingSlashRule)
{
    for (Base base : { Base::Web, Base::UserApi, Base::Register, Base::Login }) {
        const std::string url = baseUrl(base);
        EXPECT_EQ(url.rfind("http://", 0), 0u) << url;
        // Every base ends in '/' except the login one, whose paths must supply the slash
        // themselves.
        EXPECT_EQ(url.back() == '/', base != Base::Login) << url;
    }
    for (const char* url : { KV_STATIC_FILE_URL, KV_IMAGE_URL }) {
        const std::string text(url);
        EXPECT_EQ(text.rfind("http://", 0), 0u) << text;
        // The static-file and image URLs must not end in '/'.
        EXPECT_NE(text.back(), '/') << text;
    }
}

TEST(ServiceUrlTable, UsedPathsJoinWithExactlyOneSlash)
{
    for (const UsedPath& used : USED_PATHS) {
        const std::string base = baseUrl(used.base);
        const std::string path = *used.name;
        ASSERT_FALSE(path.empty()) << used.index;
        const bool baseSlash = base.back() == '/';
        const bool pathSlash = path.front() == '/';
        const std::string url = base + path;
        // The search starts after the scheme's own "//", so only a doubled slash in the joined
        // text is found. For example, a 20-character base ending in '/' joined to a path starting
        // with '/' puts "//" at index 19, which is base.size() - 1.
        const std::size_t doubleSlash = url.find("//", std::string("http://").size());
        if (used.index == 122) {
            // This path is expected by the service with its own leading "/": one "//" at the join.
            EXPECT_TRUE(baseSlash && pathSlash) << url;
            EXPECT_EQ(doubleSlash, base.size() - 1) << url;
            EXPECT_EQ(url.find("//", doubleSlash + 2), std::string::npos) << url;
        } else {
            // Exactly one side supplies the slash, so no "//" appears after the scheme.
            EXPECT_NE(baseSlash, pathSlash) << url;
            EXPECT_EQ(doubleSlash, std::string::npos) << url;
        }
    }
}

TEST(ServiceUrlTable, WebUrlCanBeReplacedWhileRead)
{
    EXPECT_EQ(KvWebUrl(), KV_WEB_URL_DEFAULT);
    const std::string configured = "http://10.0.0.5:8080/";
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // Each reader must see either the whole default or the whole new URL, never a mix.
        readers.emplace_back([&configured] {
            for (int i = 0; i < 1000; ++i) {
                const std::string url = KvWebUrl();
                ASSERT_TRUE(url == KV_WEB_URL_DEFAULT || url == configured) << url;
            }
        });
    }
    // Replaced while the readers may still be running.
    SetKvWebUrl(configured);
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(KvWebUrl(), configured);
    // Restores the default so later tests see it.
    SetKvWebUrl(KV_WEB_URL_DEFAULT);
}
