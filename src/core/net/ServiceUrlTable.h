#pragma once

#include <string>

// Every web address the program uses. A request URL is a base followed by a path, joined by
// plain concatenation: paths used with a base that ends in "/" (KV_WEB_URL, KV_USER_API_URL,
// KV_REGISTER_API_URL) have no leading "/", paths used with KV_LOGIN_URL (no trailing "/")
// begin with "/". The one exception is KV_LOGIN_FOLLOWER_LIST_PATH, which the service expects
// with its leading "/" after the print-service root, so that URL holds "//".
//
// The host names are deployment values; the built-in ones are placeholders. Entries nothing
// reads are kept so that the indices stay as they are.
extern const char* const ServiceUrlTable[132];

// Base URLs and other non-path entries.
extern const char* const KV_STATIC_FILE_URL; // 2, static-file host, no trailing "/"
extern const char* const KV_IMAGE_URL; // 3, image host, no trailing "/"
extern const char* const KV_TABLE_SUFFIX; // 6, empty text
extern const char* const KV_LOGIN_URL; // 20, login service, no trailing "/"
extern const char* const KV_USER_API_URL; // 21, user-API root, trailing "/"
extern const char* const KV_REGISTER_API_URL; // 45, registration root, trailing "/"
extern const char* const KV_CUSTOMER_SERVICE_ACCOUNT; // 95, customer-service IM account

// Paths on KV_WEB_URL.
extern const char* const KV_REMOTE_LOG_PATH; // 7  GET
extern const char* const KV_CLOGIN_PATH; // 11 POST
extern const char* const KV_USER_ONLINE_PATH; // 19 GET
extern const char* const KV_SPOOL_ADD_PATH; // 102 POST
extern const char* const KV_SPOOL_UPDATE_PATH; // 103 POST
extern const char* const KV_FOLLOW_PATH; // 108 POST, DELETE
extern const char* const KV_FOLLOW_LIST_PATH; // 109 GET
extern const char* const KV_FOLLOW_PRINTER_PATH; // 110 GET
extern const char* const KV_WHITE_PATH; // 112 POST, DELETE
extern const char* const KV_WHITE_LIST_PATH; // 113 GET
extern const char* const KV_QUERY_PRINTER_USER_PATH; // 114 GET
extern const char* const KV_PRINTER_DEAL_PATH; // 115 POST
extern const char* const KV_PRINTER_DEL_PATH; // 116 POST
extern const char* const KV_USER_PRINTER_PATH; // 117 GET
extern const char* const KV_PRINT_VERIFY_PATH; // 118 POST
extern const char* const KV_PRINTER_WLAN_PATH; // 120 GET
extern const char* const KV_MAC_LIST_PATH; // 121 GET
extern const char* const KV_LOGIN_FOLLOWER_LIST_PATH; // 122 GET, begins with "/" (see above)
extern const char* const KV_VIP_VERIFY_PATH; // 123 GET
extern const char* const KV_INDEX_UPLOAD_PATH; // 124 multipart upload
extern const char* const KV_PRINTER_PROP_CONFIG_PATH; // 125 POST, DELETE
extern const char* const KV_PRINTER_PROP_CONFIG_LIST_PATH; // 126 GET
extern const char* const KV_PUB_PUBLISHED_PATH; // 127 POST
extern const char* const KV_USER_REGISTER_PATH; // 128 POST
extern const char* const KV_FORGET_PWD_PROMPT_PATH; // 129 POST
extern const char* const KV_FIND_PW_PATH; // 130 POST
extern const char* const KV_DEPARTMENT_PRINTER_PATH; // 131 GET

// Paths on KV_USER_API_URL.
extern const char* const KV_GET_USER_BY_ID_PATH; // 22 POST
extern const char* const KV_SET_USER_INFO_PATH; // 23 multipart upload
extern const char* const KV_SET_USER_NICKNAME_PATH; // 24 POST
extern const char* const KV_USER_BIND_PATH; // 25 POST
extern const char* const KV_USER_BIND_PHONE_PATH; // 26 POST
extern const char* const KV_SEND_VERIFICATION_CODE_PATH; // 27 POST
extern const char* const KV_UPDATE_PASSWORD_PATH; // 28 POST
extern const char* const KV_PAY_ACCOUNT_AMOUNT_PATH; // 51 POST
extern const char* const KV_PAY_ORVANTA_PATH; // 52 POST

// Paths on KV_LOGIN_URL (leading "/").
extern const char* const KV_FORGET_PWD_SEND_CODE_PATH; // 29 POST
extern const char* const KV_SETTING_VERIFICATION_CODE_PATH; // 30 POST
extern const char* const KV_FORGET_PWD_PATH; // 31 POST
extern const char* const KV_UPDATE_LOGIN_DATE_PATH; // 32 POST

// Paths on KV_REGISTER_API_URL.
extern const char* const KV_REGISTER_PCODE_PATH; // 46 POST
extern const char* const KV_REGISTER_SEND_CODE_PATH; // 47 POST
extern const char* const KV_REGISTER_PATH; // 48 POST

// KV_WEB_URL, the print-service root: "http://" + host + "/". Its built-in value is
// KV_WEB_URL_DEFAULT; the REST core replaces it once with "http://%1:%2/" from the
// configuration. Both functions may be called from any thread.
extern const char* const KV_WEB_URL_DEFAULT;
std::string KvWebUrl();
void SetKvWebUrl(const std::string& url);
