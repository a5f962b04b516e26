/*
 * Answers every bridge call with an empty string, whatever the request.
 */
#include "WebUI_DataBridge.h"

WebUI_DataBridge::WebUI_DataBridge() = default;

QString WebUI_DataBridge::WebUIBridgeCall(QString request)
{
    Q_UNUSED(request);
    return QString();
}
