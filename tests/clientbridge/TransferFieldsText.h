#pragma once

#include <string>

#include "TransferArchive.h"

// Every field of a transfer description, lengths included, as one text to compare (shared by
// the bridge's tests and its fuzz target).
inline std::string transferFieldsText(const KV_File_Transfer_Data& d)
{
    std::string out;
    for (const std::string* text : { &d.prefixText1,
             &d.prefixText2,
             &d.localPath,
             &d.remotePath,
             &d.hostText1,
             &d.hostText2,
             &d.peerText1,
             &d.peerText2,
             &d.lanAddresses,
             &d.peerMac })
        out += std::to_string(text->size()) + ":" + *text + "|";
    return out + std::to_string(d.isFolder) + "|" + std::to_string(d.spareFlag) + "|" + std::to_string(d.mode) + "|"
        + std::to_string(d.userValue);
}
