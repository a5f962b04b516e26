/*
 * Posts a bug log to the print service's "soft/bug_log" path as a form body holding the signed-in
 * account and the log text, then writes the reply to the debug output.
 */
#include "Cache_DataDriver.h"

#include <QDebug>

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

    qDebug().noquote() << QStringLiteral("ErrorMsg上传：") + reply;
}
