#pragma once

#include <QString>

class BridgeRequest;
class WebUI_DataBridge;

// The bridge commands of the printer pages, each called by WebUI_DataBridge's command table
// with the parsed request. A request whose members have the wrong JSON type is answered with
// the empty text, as every bridge command does; the other replies are styled JSON.
namespace BridgeCommands {

// Printer lists, following and sharing (BridgePrinterListCommands.cpp).
QString ApiSearchPrinter(WebUI_DataBridge& bridge, BridgeRequest& request);
QString ApiAddFollow(WebUI_DataBridge& bridge, BridgeRequest& request);
QString ApiDeleteFollow(WebUI_DataBridge& bridge, BridgeRequest& request);
QString ApiGetPrinterList(WebUI_DataBridge& bridge, BridgeRequest& request);
QString ChangeMyDefaultPrinter(WebUI_DataBridge& bridge, BridgeRequest& request);
QString ReloadMyPrinterList(WebUI_DataBridge& bridge, BridgeRequest& request);
QString GetMyLocalPrinterList(WebUI_DataBridge& bridge, BridgeRequest& request);
QString ChangeShareMyLocalPrinter(WebUI_DataBridge& bridge, BridgeRequest& request);
QString InstallPrinter(WebUI_DataBridge& bridge, BridgeRequest& request);

// Printer property configurations and paper sources (BridgePrinterSettingCommands.cpp).
QString GetCurrentPrinterPropConfig(WebUI_DataBridge& bridge, BridgeRequest& request);
QString SetCurrentPrinterPropConfig(WebUI_DataBridge& bridge, BridgeRequest& request);
QString OpenSetPrinterSourceConfig(WebUI_DataBridge& bridge, BridgeRequest& request);
QString OperatePaperSourceReletion(WebUI_DataBridge& bridge, BridgeRequest& request);
QString LoadPaperSourceReletion(WebUI_DataBridge& bridge, BridgeRequest& request);

} // namespace BridgeCommands
