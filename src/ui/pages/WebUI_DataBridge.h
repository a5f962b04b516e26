#pragma once

#include <QObject>
#include <QString>

#include "DataCache.h"
#include "MMSCMibSingleton.h"

// The one object through which the scripts of the embedded web pages call the client. A
// request is the text of one JSON object whose "cmd" member names the command; the reply is
// JSON text (jsoncpp's styled form) or the empty text.
//
// Pages never see this object itself: each frame gets a small proxy whose only slot is
// WebUIBridgeCall and which forwards here, so a page script cannot reach deleteLater or any
// other slot of the singleton.
//
// GUI thread only: commands that call the print service block inside the page's call.
class WebUI_DataBridge : public QObject, public MMSCMibSingleton<WebUI_DataBridge>, public DataCache
{
    Q_OBJECT

public:
    // The bridge cache group the popup openers write and "GetCacheValue" reads.
    static constexpr const char* CACHE_GROUP = "GetCacheValue";

public slots:
    QString WebUIBridgeCall(QString request);

private:
    friend class MMSCMibSingleton<WebUI_DataBridge>;
    WebUI_DataBridge();
};
