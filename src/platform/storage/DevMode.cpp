/*
 * Converts DEVMODEW records to and from their byte form, with every field little-endian at its
 * DevModeOffset offset and DEVMODEW_SIZE bytes in all, whatever the host's byte order. A single
 * field list, forEachField, drives both the Reader and the Writer visitors, so reading and writing
 * cannot disagree on layout. Input shorter than the record reads its missing tail as zeros, and
 * bytes past the record, such as driver data, are ignored. The name helpers move between QString
 * and the fixed UTF-16 name arrays, which always keep room for a terminating zero.
 */
#include "DevMode.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace platform {

namespace {

// Every field starts where the previous one ends, and the last one ends the record. The
// struct itself happens to have the same layout (no padding), which is checked too, but the
// reader and writer rely only on the offsets.
namespace O = DevModeOffset;
// Names are UTF-16 code units of two bytes each.
constexpr int NAME_BYTES = DEVMODE_NAME_UNITS * 2;
static_assert(O::dmDeviceName == 0, "");
static_assert(O::dmSpecVersion == O::dmDeviceName + NAME_BYTES, "");
static_assert(O::dmDriverVersion == O::dmSpecVersion + 2, "");
static_assert(O::dmSize == O::dmDriverVersion + 2, "");
static_assert(O::dmDriverExtra == O::dmSize + 2, "");
static_assert(O::dmFields == O::dmDriverExtra + 2, "");
static_assert(O::dmOrientation == O::dmFields + 4, "");
static_assert(O::dmPaperSize == O::dmOrientation + 2, "");
static_assert(O::dmPaperLength == O::dmPaperSize + 2, "");
static_assert(O::dmPaperWidth == O::dmPaperLength + 2, "");
static_assert(O::dmScale == O::dmPaperWidth + 2, "");
static_assert(O::dmCopies == O::dmScale + 2, "");
static_assert(O::dmDefaultSource == O::dmCopies + 2, "");
static_assert(O::dmPrintQuality == O::dmDefaultSource + 2, "");
static_assert(O::dmColor == O::dmPrintQuality + 2, "");
static_assert(O::dmDuplex == O::dmColor + 2, "");
static_assert(O::dmYResolution == O::dmDuplex + 2, "");
static_assert(O::dmTTOption == O::dmYResolution + 2, "");
static_assert(O::dmCollate == O::dmTTOption + 2, "");
static_assert(O::dmFormName == O::dmCollate + 2, "");
static_assert(O::dmLogPixels == O::dmFormName + NAME_BYTES, "");
static_assert(O::dmBitsPerPel == O::dmLogPixels + 2, "");
static_assert(O::dmPelsWidth == O::dmBitsPerPel + 4, "");
static_assert(O::dmPelsHeight == O::dmPelsWidth + 4, "");
static_assert(O::dmNup == O::dmPelsHeight + 4, "");
static_assert(O::dmDisplayFrequency == O::dmNup + 4, "");
static_assert(O::dmICMMethod == O::dmDisplayFrequency + 4, "");
static_assert(O::dmICMIntent == O::dmICMMethod + 4, "");
static_assert(O::dmMediaType == O::dmICMIntent + 4, "");
static_assert(O::dmDitherType == O::dmMediaType + 4, "");
static_assert(O::dmReserved1 == O::dmDitherType + 4, "");
static_assert(O::dmReserved2 == O::dmReserved1 + 4, "");
static_assert(O::dmPanningWidth == O::dmReserved2 + 4, "");
static_assert(O::dmPanningHeight == O::dmPanningWidth + 4, "");
// The record size must equal the end of the last field, so a size that does not match the offsets
// fails to compile.
static_assert(O::dmPanningHeight + 4 == DEVMODEW_SIZE, "");

static_assert(sizeof(DEVMODEW) == DEVMODEW_SIZE, "");
// offsetof is well defined only for a standard-layout type, so this check guards the offset checks
// below.
static_assert(std::is_standard_layout<DEVMODEW>::value, "");
static_assert(offsetof(DEVMODEW, dmSize) == O::dmSize, "");
static_assert(offsetof(DEVMODEW, dmFields) == O::dmFields, "");
static_assert(offsetof(DEVMODEW, dmOrientation) == O::dmOrientation, "");
static_assert(offsetof(DEVMODEW, dmCopies) == O::dmCopies, "");
static_assert(offsetof(DEVMODEW, dmCollate) == O::dmCollate, "");
static_assert(offsetof(DEVMODEW, dmFormName) == O::dmFormName, "");
static_assert(offsetof(DEVMODEW, dmLogPixels) == O::dmLogPixels, "");
static_assert(offsetof(DEVMODEW, dmBitsPerPel) == O::dmBitsPerPel, "");
static_assert(offsetof(DEVMODEW, dmNup) == O::dmNup, "");
static_assert(offsetof(DEVMODEW, dmPanningHeight) == O::dmPanningHeight, "");

// Calls visit(offset, field) for every field in record order; shared by the reader and the
// writer so that both always agree on the layout.
template <typename Record, typename Visitor>
void forEachField(Record& r, Visitor&& visit)
{
    // A field left out of this list is neither read nor written.
    visit(O::dmDeviceName, r.dmDeviceName);
    visit(O::dmSpecVersion, r.dmSpecVersion);
    visit(O::dmDriverVersion, r.dmDriverVersion);
    visit(O::dmSize, r.dmSize);
    visit(O::dmDriverExtra, r.dmDriverExtra);
    visit(O::dmFields, r.dmFields);
    visit(O::dmOrientation, r.dmOrientation);
    visit(O::dmPaperSize, r.dmPaperSize);
    visit(O::dmPaperLength, r.dmPaperLength);
    visit(O::dmPaperWidth, r.dmPaperWidth);
    visit(O::dmScale, r.dmScale);
    visit(O::dmCopies, r.dmCopies);
    visit(O::dmDefaultSource, r.dmDefaultSource);
    visit(O::dmPrintQuality, r.dmPrintQuality);
    visit(O::dmColor, r.dmColor);
    visit(O::dmDuplex, r.dmDuplex);
    visit(O::dmYResolution, r.dmYResolution);
    visit(O::dmTTOption, r.dmTTOption);
    visit(O::dmCollate, r.dmCollate);
    visit(O::dmFormName, r.dmFormName);
    visit(O::dmLogPixels, r.dmLogPixels);
    visit(O::dmBitsPerPel, r.dmBitsPerPel);
    visit(O::dmPelsWidth, r.dmPelsWidth);
    visit(O::dmPelsHeight, r.dmPelsHeight);
    visit(O::dmNup, r.dmNup);
    visit(O::dmDisplayFrequency, r.dmDisplayFrequency);
    visit(O::dmICMMethod, r.dmICMMethod);
    visit(O::dmICMIntent, r.dmICMIntent);
    visit(O::dmMediaType, r.dmMediaType);
    visit(O::dmDitherType, r.dmDitherType);
    visit(O::dmReserved1, r.dmReserved1);
    visit(O::dmReserved2, r.dmReserved2);
    visit(O::dmPanningWidth, r.dmPanningWidth);
    visit(O::dmPanningHeight, r.dmPanningHeight);
}

// Builds the value from the lowest byte up in the unsigned type, so the shifts never touch a sign
// bit. Bytes 0x34 0x12 give 0x1234, and 0xFF 0xFF read as a short give -1.
template <typename T>
T getLe(const unsigned char* bytes, int offset)
{
    using U = std::make_unsigned_t<T>;
    U value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value = static_cast<U>(value | static_cast<U>(U(bytes[offset + int(i)]) << (8 * i)));
    }
    return static_cast<T>(value);
}

// The value is cast to unsigned first, so negative values are written in two's complement; -2 as a
// short becomes 0xFE 0xFF.
template <typename T>
void putLe(unsigned char* bytes, int offset, T value)
{
    using U = std::make_unsigned_t<T>;
    const U bits = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[offset + int(i)] = static_cast<unsigned char>(bits >> (8 * i));
    }
}

// bytes must hold at least DEVMODEW_SIZE bytes.
struct Reader
{
    const unsigned char* bytes;

    template <typename T>
    void operator()(int offset, T& field) const
    {
        field = getLe<T>(bytes, offset);
    }
    // For the name arrays this non-template overload wins over the template, so a name is read
    // unit by unit, each unit little-endian.
    void operator()(int offset, char16_t (&name)[DEVMODE_NAME_UNITS]) const
    {
        for (int i = 0; i < DEVMODE_NAME_UNITS; ++i) {
            name[i] = getLe<char16_t>(bytes, offset + 2 * i);
        }
    }
};

// The counterpart of Reader; bytes must have room for DEVMODEW_SIZE bytes.
struct Writer
{
    unsigned char* bytes;

    template <typename T>
    void operator()(int offset, const T& field) const
    {
        putLe<T>(bytes, offset, field);
    }
    void operator()(int offset, const char16_t (&name)[DEVMODE_NAME_UNITS]) const
    {
        for (int i = 0; i < DEVMODE_NAME_UNITS; ++i) {
            putLe<char16_t>(bytes, offset + 2 * i, name[i]);
        }
    }
};

} // namespace

DEVMODEW readDevMode(const char* data, std::size_t size)
{
    // Zero-filled first, so null data gives an all-zero record and short data leaves every later
    // field 0. Ten bytes, for example, fill the first five name units and nothing else.
    unsigned char bytes[DEVMODEW_SIZE] = {};
    if (data != nullptr) {
        // At most DEVMODEW_SIZE bytes are taken; any driver data after the record is ignored.
        std::memcpy(bytes, data, std::min<std::size_t>(size, DEVMODEW_SIZE));
    }
    DEVMODEW record;
    forEachField(record, Reader{bytes});
    return record;
}

DEVMODEW readDevMode(const QByteArray& bytes)
{
    return readDevMode(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QByteArray writeDevMode(const DEVMODEW& record)
{
    unsigned char bytes[DEVMODEW_SIZE] = {};
    forEachField(record, Writer{bytes});
    // The result is always exactly DEVMODEW_SIZE bytes and carries no driver data.
    return QByteArray(reinterpret_cast<const char*>(bytes), DEVMODEW_SIZE);
}

QString devModeName(const char16_t (&name)[DEVMODE_NAME_UNITS])
{
    // Stops at the first zero unit or at the end of the array, so a full array without a
    // terminator still converts.
    int length = 0;
    while (length < DEVMODE_NAME_UNITS && name[length] != 0) {
        ++length;
    }
    return QString::fromUtf16(name, length);
}

void setDevModeName(char16_t (&name)[DEVMODE_NAME_UNITS], const QString& text)
{
    // At most DEVMODE_NAME_UNITS - 1 units are kept, so a zero unit always follows the name.
    int length = std::min(text.size(), DEVMODE_NAME_UNITS - 1);
    // When the cut would split a surrogate pair, the lone high surrogate is dropped too. With room
    // for three units, "ab" plus an emoji keeps only "ab".
    if (length > 0 && length < text.size() && text.at(length - 1).isHighSurrogate()) {
        --length;
    }
    for (int i = 0; i < DEVMODE_NAME_UNITS; ++i) {
        // Every unit after the text is zeroed, so nothing of an earlier, longer name remains.
        name[i] = i < length ? static_cast<char16_t>(text.at(i).unicode()) : u'\0';
    }
}

} // namespace platform
