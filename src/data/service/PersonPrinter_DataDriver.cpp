#include "PersonPrinter_DataDriver.h"

#include <QStringList>

#include "CommonHelpers.h"
#include "DataReloadRelay.h"
#include "JsonReader.h"
#include "Login_DataDriver.h"
#include "PrinterListJson.h"
#include "ServiceUrlTable.h"

namespace {

const QString GROUP = QStringLiteral("PersonPrinter_DataDriver");
const QString LIST_KEY = QStringLiteral("ApiLoadPersonPrinterList");

QString operationName(const char* operation)
{
    return GROUP + QStringLiteral("::") + QLatin1String(operation);
}

} // namespace

bool PersonPrinter_DataDriver::ApiLoadPersonPrinterList()
{
    const QString token = Login_DataDriver::instance()->GetToken();
    if (token.isEmpty()) {
        return false;
    }
    int httpStatus = 0;
    const QString reply = ApiGet(QString::fromLatin1(KV_USER_PRINTER_PATH), QString(), token, &httpStatus);
    Json::Value list;
    // The same test as the other printer lists: the request succeeded and its body is the list.
    // The service's error object (a refused token, for one) is no list of shared printers, and
    // a body that came with an HTTP error is not trusted to be a complete one.
    if (!PrinterListJson::ParseReply(reply, &list) || !IsHttpOk(httpStatus) || !JsonReader::IsArray(list)) {
        PrinterListJson::LogBadReply(operationName("ApiLoadPersonPrinterList"), reply);
        return false;
    }
    SetJsonCache(GROUP, LIST_KEY, list);
    emit DataReloadRelay::instance()->signalGenericReloadUIByKeyName(GROUP + QLatin1Char('/') + LIST_KEY, QString());
    return true;
}

bool PersonPrinter_DataDriver::ApiSharePrinter(QMap<QString, QString> args, bool newShare)
{
    const QStringList fields = {
        FormField("flag", newShare ? QStringLiteral("1") : QStringLiteral("2")),
        FormField("name", args.value(QStringLiteral("PrinterName"))),
        FormField("code", args.value(QStringLiteral("DriverName"))),
        FormField("mid", args.value(QStringLiteral("mid"))),
        FormField("remark", args.value(QStringLiteral("remark"))),
        FormField("color", args.value(QStringLiteral("PrinterColor"))),
    };
    return PostForStatusOne("ApiSharePrinter", KV_PRINTER_DEAL_PATH, fields.join(QLatin1Char('&')));
}

bool PersonPrinter_DataDriver::ApiDeleteSharePrinter(QMap<QString, QString> args)
{
    const QStringList fields = {
        FormField("code", args.value(QStringLiteral("DriverName"))),
        FormField("mid", args.value(QStringLiteral("mid"))),
    };
    return PostForStatusOne("ApiDeleteSharePrinter", KV_PRINTER_DEL_PATH, fields.join(QLatin1Char('&')));
}

bool PersonPrinter_DataDriver::PostForStatusOne(const char* operation, const char* path, const QString& body)
{
    const QString token = Login_DataDriver::instance()->GetToken();
    if (token.isEmpty()) {
        return false;
    }
    const QString reply = ApiPost(QString::fromLatin1(path), body, token);
    Json::Value object;
    int status = 0;
    if (!PrinterListJson::ParseReply(reply, &object) || !PrinterListJson::ReadStatus(object, &status) || status != 1) {
        PrinterListJson::LogBadReply(operationName(operation), reply);
        return false;
    }
    return true;
}

bool PersonPrinter_DataDriver::PrinterPermissionVerify(const QString& email, int* status, int* vip)
{
    const QString token = Login_DataDriver::instance()->GetToken();
    if (token.isEmpty()) {
        return false;
    }
    int httpStatus = 0;
    const QString reply
        = ApiPost(QString::fromLatin1(KV_PRINT_VERIFY_PATH), FormField("email", email), token, &httpStatus);
    Json::Value object;
    // A service error is no answer on the sender, whatever its body says.
    if (!IsHttpOk(httpStatus) || !PrinterListJson::ParseReply(reply, &object) || !JsonReader::IsObject(object)) {
        PrinterListJson::LogBadReply(operationName("PrinterPermissionVerify"), reply);
        return false;
    }
    // A missing or unreadable status reads as 0, which the host treats as refused.
    if (status != nullptr) {
        *status = JsonReader::Int(object, "status", 0);
    }
    if (vip != nullptr) {
        *vip = JsonReader::Int(object, "vip", 0);
    }
    return true;
}
