/*
 * Appends each error message, preceded by a local-time stamp line, to a log file chosen by its
 * kind under the relative folder LOG_TEXT/. When that file can't be opened, it falls back to
 * all_err_info.log in the working directory.
 */
#include "clientcore-private.h"

#include <cstdio>
#include <ctime>

namespace {

// Kinds 1 to 4 and 6 have their own files; 5 and every other value go to unusual_err.log.
const char* logFile(int kind)
{
    switch (kind) {
    case 1:
        return "LOG_TEXT/kz_net_err.log";
    case 2:
        return "LOG_TEXT/u_net_err.log";
    case 3:
        return "LOG_TEXT/p_net_err.log";
    case 4:
        return "LOG_TEXT/c_net_err.log";
    case 6:
        return "LOG_TEXT/Pipe_Msg.log";
    default:
        return "LOG_TEXT/unusual_err.log";
    }
}

} // namespace

bool WriteErrLog(int kind, const char* message)
{
    // The file is opened and closed on each call, so no handle is kept between calls. The function
    // returns false only when both opens fail.
    std::FILE* file = std::fopen(logFile(kind), "a");
    if (!file)
        file = std::fopen("all_err_info.log", "a");
    if (!file) {
        clientcore::say("kz_net_p---->all_err_info,错误日志打开失败");
        return false;
    }
    // asctime's text ends with its own line break.
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    char stamp[64] = {};
    // If the local time can't be had, the stamp stays empty and only the message and its line
    // break are written.
    if (localtime_r(&now, &local))
        asctime_r(&local, stamp);
    std::fputs(stamp, file);
    std::fputs(message ? message : "", file);
    std::fputs("\n", file);
    std::fclose(file);
    return true;
}

bool WriteErrLogStr(int kind, const std::string& message)
{
    return WriteErrLog(kind, message.c_str());
}
