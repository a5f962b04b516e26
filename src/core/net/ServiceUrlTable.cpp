/*
 * Holds every service address in one fixed table of C strings, names pointing into it, and the
 * single base that can change at run time. The table and the names are settled at compile time and
 * need no lock. Only the print-service root lives in a heap object behind a mutex: SetKvWebUrl
 * overwrites it and KvWebUrl copies it out. A request URL is a named path appended to its base, so
 * each name's index here must match the one quoted in the header.
 */
#include "ServiceUrlTable.h"

#include <mutex>

// constexpr so that the table and the named entries below are constant-initialised: they are
// valid before any dynamic initialiser of the program runs. Host names are placeholders under
// the reserved ".example" domain; a deployment puts its own hosts here. Entries 94 (a program
// file name) and 95 (the customer-service account) are deployment values and empty here.
constexpr const char* const ServiceUrlTable[132] = {
    /*   0 */ "http://www.tavrinprint.example/",
    /*   1 */ "http://",
    /*   2 */ "http://static.tavrinprint.example",
    /*   3 */ "http://img.tavrinprint.example",
    /*   4 */ "http://img2.tavrinprint.example",
    /*   5 */ "http://img2.tavrinprint.example/Maps",
    /*   6 */ "",
    /*   7 */ "remote_log/",
    /*   8 */ "http://cloud.tavrinprint.example",
    /*   9 */ "http://static.tavrinprint.example/client/upload/",
    /*  10 */ "pub/api/check",
    /*  11 */ "clogin/",
    /*  12 */ "roomtype/api/list",
    /*  13 */ "color/api/list",
    /*  14 */ "style/api/list",
    /*  15 */ "model/api/ctg/list",
    /*  16 */ "model/api/list",
    /*  17 */ "model/api/list/update",
    /*  18 */ "model/api/ctg/rel",
    /*  19 */ "user/online",
    /*  20 */ "http://login.tavrinprint.example",
    /*  21 */ "http://userapi.tavrinprint.example/",
    /*  22 */ "userAPI/getUserById",
    /*  23 */ "user/setUserInfo",
    /*  24 */ "user/setUserNickname",
    /*  25 */ "user/bind",
    /*  26 */ "user/bindPhone",
    /*  27 */ "user/sendVerificationCode",
    /*  28 */ "user/updatePassword",
    /*  29 */ "/forgetPwd/sendCode",
    /*  30 */ "/setting/verificationCode",
    /*  31 */ "/forgetPwd",
    /*  32 */ "/updateLoginDate",
    /*  33 */ "model/getModelByName",
    /*  34 */ "model/getModelByCategoryId",
    /*  35 */ "model/getModelByAttributeId",
    /*  36 */ "model/getModelByAttributeValue",
    /*  37 */ "model/getModelByQuery",
    /*  38 */ "model/getMyModel",
    /*  39 */ "model/getModelClassify",
    /*  40 */ "category/getAllCategory",
    /*  41 */ "category/getAllAttrbute",
    /*  42 */ "user/getUserById",
    /*  43 */ "user/jsonSubUsers",
    /*  44 */ "model/modelDownload",
    /*  45 */ "http://register.tavrinprint.example/",
    /*  46 */ "pcode",
    /*  47 */ "register/sendCode",
    /*  48 */ "register",
    /*  49 */ "soft/api/rotate",
    /*  50 */ "user/api/ubrand/infos",
    /*  51 */ "pay/acountAmount",
    /*  52 */ "pay/OrvantaPay",
    /*  53 */ "http://service.tavrinprint.example/api/",
    /*  54 */ "room/sceneParams",
    /*  55 */ "room/sceneList",
    /*  56 */ "room/sceneDetail",
    /*  57 */ "room/sceneDownload",
    /*  58 */ "pay/listNeedPay",
    /*  59 */ "room/onstore",
    /*  60 */ "room/soldOut",
    /*  61 */ "room/roomSave",
    /*  62 */ "room/roomEdit",
    /*  63 */ "room/deleteByid",
    /*  64 */ "roomShare/shareList",
    /*  65 */ "roomShare/add",
    /*  66 */ "roomShare/delete",
    /*  67 */ "room/industryBrand",
    /*  68 */ "room/getUnreadMessage",
    /*  69 */ "room/getMessageList",
    /*  70 */ "houseType/houseTypeParams",
    /*  71 */ "houseType/houseTypeList",
    /*  72 */ "style/api/list",
    /*  73 */ "category/api/list",
    /*  74 */ "category/api/list/v2",
    /*  75 */ "brand/api/list",
    /*  76 */ "material/api/page",
    /*  77 */ "material/api/detail/",
    /*  78 */ "material/api/coll/",
    /*  79 */ "material/api",
    /*  80 */ "material/api/ctg/",
    /*  81 */ "material/api/check/upload",
    /*  82 */ "brand/api/spaces",
    /*  83 */ "material/api/pageb",
    /*  84 */ "brand/api/custom/number/",
    /*  85 */ "tag/api/list",
    /*  86 */ "material/api/group/mine",
    /*  87 */ "material/api/add/",
    /*  88 */ "material/api/group/",
    /*  89 */ "soft/api/scene/cfile",
    /*  90 */ "http://www.partner.example/index.php",
    /*  91 */ "http://www.partner.example/index.php?s=/List/index/cid/17.html",
    /*  92 */ "banner/for/login",
    /*  93 */ "banner/for/login/v2",
    /*  94 */ "",
    /*  95 */ "",
    /*  96 */ "user/print_record/",
    /*  97 */ "card/pay/",
    /*  98 */ "bbs/tid/11",
    /*  99 */ "bbs/tid/40",
    /* 100 */ "bbs/tid/55",
    /* 101 */ "bbs/tid/73",
    /* 102 */ "spool/add/",
    /* 103 */ "spool/update/",
    /* 104 */ "user/deliver_mode/",
    /* 105 */ "area/cityList/",
    /* 106 */ "area/cityAncestors/",
    /* 107 */ "area/schoolList/",
    /* 108 */ "follow",
    /* 109 */ "follow/list",
    /* 110 */ "follow/printer",
    /* 111 */ "partner/",
    /* 112 */ "white",
    /* 113 */ "white/list",
    /* 114 */ "user/queryPrinterUser/",
    /* 115 */ "user/printer_deal/",
    /* 116 */ "user/printer_del/",
    /* 117 */ "user/printer",
    /* 118 */ "user/print_verify/",
    /* 119 */ "group/guser/",
    /* 120 */ "user/printer_wlan",
    /* 121 */ "user/mac_list",
    /* 122 */ "/follow/login_follower_list",
    /* 123 */ "user/vip_verify",
    /* 124 */ "index/upload",
    /* 125 */ "printerpropconfig",
    /* 126 */ "printerpropconfig/list",
    /* 127 */ "pub/published",
    /* 128 */ "user/register",
    /* 129 */ "user/forgetpwdprompt",
    /* 130 */ "user/findpw",
    /* 131 */ "department_member/printer",
};

// A missing initialiser would leave a null entry at the end.
static_assert(ServiceUrlTable[131] != nullptr, "ServiceUrlTable needs all 132 entries");

// Each name holds the pointer stored in its table entry, not a copy of the text, so a name and its
// entry always show the same characters. Moving an entry means updating its name here and its
// index in the header.
const char* const KV_STATIC_FILE_URL = ServiceUrlTable[2];
const char* const KV_IMAGE_URL = ServiceUrlTable[3];
// Entry 6 is an empty literal, not null, so appending KV_TABLE_SUFFIX leaves a text unchanged.
const char* const KV_TABLE_SUFFIX = ServiceUrlTable[6];
const char* const KV_LOGIN_URL = ServiceUrlTable[20];
const char* const KV_USER_API_URL = ServiceUrlTable[21];
const char* const KV_REGISTER_API_URL = ServiceUrlTable[45];
// Entry 95 is empty in this file, so code that shows this account gets a zero-length text, not a
// null pointer.
const char* const KV_CUSTOMER_SERVICE_ACCOUNT = ServiceUrlTable[95];

// These paths have no leading "/" and go after KvWebUrl(), which ends in "/". KvWebUrl() +
// KV_CLOGIN_PATH is the root followed by "clogin/", with one "/" at the join.
const char* const KV_REMOTE_LOG_PATH = ServiceUrlTable[7];
const char* const KV_CLOGIN_PATH = ServiceUrlTable[11];
const char* const KV_USER_ONLINE_PATH = ServiceUrlTable[19];
const char* const KV_SPOOL_ADD_PATH = ServiceUrlTable[102];
const char* const KV_SPOOL_UPDATE_PATH = ServiceUrlTable[103];
const char* const KV_FOLLOW_PATH = ServiceUrlTable[108];
const char* const KV_FOLLOW_LIST_PATH = ServiceUrlTable[109];
const char* const KV_FOLLOW_PRINTER_PATH = ServiceUrlTable[110];
const char* const KV_WHITE_PATH = ServiceUrlTable[112];
const char* const KV_WHITE_LIST_PATH = ServiceUrlTable[113];
const char* const KV_QUERY_PRINTER_USER_PATH = ServiceUrlTable[114];
const char* const KV_PRINTER_DEAL_PATH = ServiceUrlTable[115];
const char* const KV_PRINTER_DEL_PATH = ServiceUrlTable[116];
const char* const KV_USER_PRINTER_PATH = ServiceUrlTable[117];
const char* const KV_PRINT_VERIFY_PATH = ServiceUrlTable[118];
const char* const KV_PRINTER_WLAN_PATH = ServiceUrlTable[120];
const char* const KV_MAC_LIST_PATH = ServiceUrlTable[121];
// With the built-in root this gives "example//follow/login_follower_list": the root's trailing "/"
// followed by the path's leading one.
const char* const KV_LOGIN_FOLLOWER_LIST_PATH = ServiceUrlTable[122];
const char* const KV_VIP_VERIFY_PATH = ServiceUrlTable[123];
const char* const KV_INDEX_UPLOAD_PATH = ServiceUrlTable[124];
const char* const KV_PRINTER_PROP_CONFIG_PATH = ServiceUrlTable[125];
const char* const KV_PRINTER_PROP_CONFIG_LIST_PATH = ServiceUrlTable[126];
const char* const KV_PUB_PUBLISHED_PATH = ServiceUrlTable[127];
const char* const KV_USER_REGISTER_PATH = ServiceUrlTable[128];
const char* const KV_FORGET_PWD_PROMPT_PATH = ServiceUrlTable[129];
const char* const KV_FIND_PW_PATH = ServiceUrlTable[130];
const char* const KV_DEPARTMENT_PRINTER_PATH = ServiceUrlTable[131];

// KV_USER_API_URL ends in "/", so KV_USER_API_URL + KV_GET_USER_BY_ID_PATH ends in
// "example/userAPI/getUserById". Entry 42, "user/getUserById", is not named here.
const char* const KV_GET_USER_BY_ID_PATH = ServiceUrlTable[22];
const char* const KV_SET_USER_INFO_PATH = ServiceUrlTable[23];
const char* const KV_SET_USER_NICKNAME_PATH = ServiceUrlTable[24];
const char* const KV_USER_BIND_PATH = ServiceUrlTable[25];
const char* const KV_USER_BIND_PHONE_PATH = ServiceUrlTable[26];
const char* const KV_SEND_VERIFICATION_CODE_PATH = ServiceUrlTable[27];
const char* const KV_UPDATE_PASSWORD_PATH = ServiceUrlTable[28];
// Entries 51 and 52 sit far from 22 to 28 in the table but are joined to the same user-API root.
const char* const KV_PAY_ACCOUNT_AMOUNT_PATH = ServiceUrlTable[51];
const char* const KV_PAY_ORVANTA_PATH = ServiceUrlTable[52];

// KV_LOGIN_URL has no trailing "/", so these paths bring their own, and KV_LOGIN_URL +
// KV_FORGET_PWD_PATH ends in "example/forgetPwd". Appended to KvWebUrl() instead, they would give
// "//".
const char* const KV_FORGET_PWD_SEND_CODE_PATH = ServiceUrlTable[29];
const char* const KV_SETTING_VERIFICATION_CODE_PATH = ServiceUrlTable[30];
const char* const KV_FORGET_PWD_PATH = ServiceUrlTable[31];
const char* const KV_UPDATE_LOGIN_DATE_PATH = ServiceUrlTable[32];

// KV_REGISTER_API_URL ends in "/", so KV_REGISTER_API_URL + KV_REGISTER_PCODE_PATH needs no
// separator.
const char* const KV_REGISTER_PCODE_PATH = ServiceUrlTable[46];
const char* const KV_REGISTER_SEND_CODE_PATH = ServiceUrlTable[47];
const char* const KV_REGISTER_PATH = ServiceUrlTable[48];

// This is not a table entry but a plain literal that seeds the mutable root. It ends in "/", as
// the web-root paths above require.
const char* const KV_WEB_URL_DEFAULT = "http://print.tavrinprint.example/";

namespace {

// The mutable root and its lock are kept together, so the lock guards exactly this string.
struct WebUrl
{
    std::mutex lock;
    // The default is read from a constant-initialised pointer, so it is right even when the first
    // call comes from another file's dynamic initialiser.
    std::string value { KV_WEB_URL_DEFAULT };
};

// Never destroyed, so requests made while the process exits still find it.
WebUrl& webUrl()
{
    // The object is built on the first call, and C++ guarantees a single construction even when
    // threads race. This also removes any dependence on the order in which files are initialised.
    static WebUrl* const url = new WebUrl();
    return *url;
}

} // namespace

// Returns a copy made under the lock, so a later SetKvWebUrl cannot change a string the caller
// already holds. Two calls on either side of a SetKvWebUrl can return different roots.
std::string KvWebUrl()
{
    WebUrl& url = webUrl();
    std::lock_guard<std::mutex> guard(url.lock);
    return url.value;
}

// Stores the text as given, with no check of its form. Calls are serialised by the lock, and the
// last one wins. The text must end in "/" for the web-root paths to join with one separator.
void SetKvWebUrl(const std::string& url)
{
    WebUrl& web = webUrl();
    std::lock_guard<std::mutex> guard(web.lock);
    web.value = url;
}
