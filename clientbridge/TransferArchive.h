#pragma once

// The archived form of a transfer description (boost text archive, class version 0). The
// library writes it into the first message of a transfer; the accepting host reads it.

#include <boost/serialization/string.hpp>

#include "ClientBridgeExports.h"

namespace boost {
namespace serialization {

    template <class Archive>
    void serialize(Archive& archive, KV_File_Transfer_Data& data, const unsigned int /*version*/)
    {
        archive& data.prefixText1& data.prefixText2& data.localPath& data.remotePath& data.hostText1& data.hostText2;
        int isFolder = data.isFolder;
        int spare = 0;
        archive& isFolder& spare& data.mode;
        data.isFolder = static_cast<char>(isFolder);
        data.spareFlag = 0;
        if (data.prefixText1.empty() && data.prefixText2.empty())
            archive& data.peerText1& data.peerText2& data.lanAddresses& data.peerMac;
    }

} // namespace serialization
} // namespace boost
