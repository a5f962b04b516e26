// The print settings record as it arrives from outside: inside the virtual printer's
// datagram and in the settings file of a job archive. Any bytes are read into a record.
//
// Checks: the record always writes back as exactly 220 bytes, which are the input's first
// 220 bytes with zeros after a shorter input; reading those bytes again gives the same record;
// its names read back as at most 32 units.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <QByteArray>

#include "DevMode.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const platform::DEVMODEW record = platform::readDevMode(bytes, size);
    const QByteArray written = platform::writeDevMode(record);
    FUZZ_CHECK(written.size() == platform::DEVMODEW_SIZE);

    const int kept = static_cast<int>(std::min<size_t>(size, platform::DEVMODEW_SIZE));
    FUZZ_CHECK(written.left(kept) == QByteArray(bytes, kept));
    FUZZ_CHECK(written.mid(kept).count('\0') == platform::DEVMODEW_SIZE - kept);

    FUZZ_CHECK(platform::writeDevMode(platform::readDevMode(written)) == written);
    FUZZ_CHECK(platform::devModeName(record.dmDeviceName).size() <= platform::DEVMODE_NAME_UNITS);
    FUZZ_CHECK(platform::devModeName(record.dmFormName).size() <= platform::DEVMODE_NAME_UNITS);
    return 0;
}
