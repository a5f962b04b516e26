#pragma once

#include <QObject>
#include <QString>

#include "DataCache.h"
#include "MMSCMibSingleton.h"

namespace Json {
class Value;
}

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

    // The user's default printer, kept in row 3000 of the local store as {"printerId", "flag"},
    // the flag naming its list ("Lan", "Follow" or "Department"); used when the printer lists
    // are answered (BridgePrinterListCommands.cpp).
    // Marks with "isDefault": 1 the list's first printer whose "id" is the stored printer id,
    // when the stored id is above 0 and the flag is listName exactly; false when it marked none
    // (also when the row cannot be read).
    bool MarkDefaultPrinter(Json::Value* list, const char* listName) const;
    // Stores the first printer of the list whose row can be saved as the default under
    // listName, and marks it; false for an empty list or when no save succeeded.
    bool SetFirstAsDefaultPrinter(Json::Value* list, const char* listName) const;

public slots:
    QString WebUIBridgeCall(QString request);

private:
    friend class MMSCMibSingleton<WebUI_DataBridge>;
    WebUI_DataBridge();
};
