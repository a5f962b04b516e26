#include "Cache_DataDriver.h"

#include <cstdio>

#include "CommonHelpers.h"
#include "Login_DataDriver.h"

namespace {

const QString BUG_LOG_PATH = QStringLiteral("soft/bug_log");

} // namespace

void Cache_DataDriver::UploadBugLog(const QString& logText)
{
    const QString body = QStringLiteral("clientIdentifie=")
        + UrlPercentEncode(Login_DataDriver::instance()->GetAccount()) + QStringLiteral("&log=")
        + UrlPercentEncode(logText);
    const QString reply = ApiPost(BUG_LOG_PATH, body, QString());

    // Console lines are UTF-8, like every other text this program writes for people.
    const QByteArray line = (QStringLiteral("ErrorMsg上传：") + reply).toUtf8();
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
