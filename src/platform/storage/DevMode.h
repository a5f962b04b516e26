#pragma once

#include <cstddef>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The print settings record of a job, in the exact byte layout of the public part of a
// Windows DEVMODEW: 220 bytes, little-endian, no padding. The same bytes travel inside job
// archives to Windows printer hosts, so the layout below must never change. The struct is
// only the in-memory form: bytes are turned into it and back field by field with
// readDevMode() / writeDevMode(), never by casting a buffer.
namespace platform {

constexpr int DEVMODEW_SIZE = 220;
constexpr int DEVMODE_NAME_UNITS = 32; // device and form names: UTF-16 units, NUL-terminated when shorter

struct DEVMODEW
{
    char16_t dmDeviceName[DEVMODE_NAME_UNITS] = {};
    quint16 dmSpecVersion = 0;
    quint16 dmDriverVersion = 0;
    quint16 dmSize = 0; // as stored; may differ from DEVMODEW_SIZE
    quint16 dmDriverExtra = 0; // bytes of driver data that follow the record on Windows; not carried here
    quint32 dmFields = 0; // DM_* flags
    // The printer view of these 16 bytes (a display record puts dmPosition and the display
    // orientation here instead).
    qint16 dmOrientation = 0;
    qint16 dmPaperSize = 0;
    qint16 dmPaperLength = 0; // tenths of a millimetre
    qint16 dmPaperWidth = 0; // tenths of a millimetre
    qint16 dmScale = 0;
    qint16 dmCopies = 0;
    qint16 dmDefaultSource = 0;
    qint16 dmPrintQuality = 0;
    qint16 dmColor = 0;
    qint16 dmDuplex = 0;
    qint16 dmYResolution = 0;
    qint16 dmTTOption = 0;
    qint16 dmCollate = 0;
    char16_t dmFormName[DEVMODE_NAME_UNITS] = {};
    quint16 dmLogPixels = 0;
    quint32 dmBitsPerPel = 0;
    quint32 dmPelsWidth = 0;
    quint32 dmPelsHeight = 0;
    quint32 dmNup = 0; // the same bytes as dmDisplayFlags of a display record
    quint32 dmDisplayFrequency = 0;
    quint32 dmICMMethod = 0;
    quint32 dmICMIntent = 0;
    quint32 dmMediaType = 0;
    quint32 dmDitherType = 0;
    quint32 dmReserved1 = 0;
    quint32 dmReserved2 = 0;
    quint32 dmPanningWidth = 0;
    quint32 dmPanningHeight = 0;
};

// Byte offset of each field in the record. Each one is checked against the previous field's
// end below, and the reader and writer use only these numbers.
namespace DevModeOffset {
constexpr int dmDeviceName = 0;
constexpr int dmSpecVersion = 64;
constexpr int dmDriverVersion = 66;
constexpr int dmSize = 68;
constexpr int dmDriverExtra = 70;
constexpr int dmFields = 72;
constexpr int dmOrientation = 76;
constexpr int dmPaperSize = 78;
constexpr int dmPaperLength = 80;
constexpr int dmPaperWidth = 82;
constexpr int dmScale = 84;
constexpr int dmCopies = 86;
constexpr int dmDefaultSource = 88;
constexpr int dmPrintQuality = 90;
constexpr int dmColor = 92;
constexpr int dmDuplex = 94;
constexpr int dmYResolution = 96;
constexpr int dmTTOption = 98;
constexpr int dmCollate = 100;
constexpr int dmFormName = 102;
constexpr int dmLogPixels = 166;
constexpr int dmBitsPerPel = 168;
constexpr int dmPelsWidth = 172;
constexpr int dmPelsHeight = 176;
constexpr int dmNup = 180;
constexpr int dmDisplayFrequency = 184;
constexpr int dmICMMethod = 188;
constexpr int dmICMIntent = 192;
constexpr int dmMediaType = 196;
constexpr int dmDitherType = 200;
constexpr int dmReserved1 = 204;
constexpr int dmReserved2 = 208;
constexpr int dmPanningWidth = 212;
constexpr int dmPanningHeight = 216;
} // namespace DevModeOffset

// dmSpecVersion of the records this layout describes.
constexpr quint16 DM_SPECVERSION = 0x0401;

// dmFields: which printer fields the record sets.
constexpr quint32 DM_ORIENTATION = 0x00000001;
constexpr quint32 DM_PAPERSIZE = 0x00000002;
constexpr quint32 DM_PAPERLENGTH = 0x00000004;
constexpr quint32 DM_PAPERWIDTH = 0x00000008;
constexpr quint32 DM_SCALE = 0x00000010;
constexpr quint32 DM_NUP = 0x00000040;
constexpr quint32 DM_COPIES = 0x00000100;
constexpr quint32 DM_DEFAULTSOURCE = 0x00000200;
constexpr quint32 DM_PRINTQUALITY = 0x00000400;
constexpr quint32 DM_COLOR = 0x00000800;
constexpr quint32 DM_DUPLEX = 0x00001000;
constexpr quint32 DM_YRESOLUTION = 0x00002000;
constexpr quint32 DM_TTOPTION = 0x00004000;
constexpr quint32 DM_COLLATE = 0x00008000;
constexpr quint32 DM_FORMNAME = 0x00010000;
constexpr quint32 DM_LOGPIXELS = 0x00020000;
constexpr quint32 DM_BITSPERPEL = 0x00040000;
constexpr quint32 DM_PELSWIDTH = 0x00080000;
constexpr quint32 DM_PELSHEIGHT = 0x00100000;

// dmOrientation
constexpr qint16 DMORIENT_PORTRAIT = 1;
constexpr qint16 DMORIENT_LANDSCAPE = 2;

// dmPaperSize: the paper numbers the print path translates into page sizes (0 is a custom
// size given by dmPaperWidth and dmPaperLength).
constexpr qint16 DMPAPER_LETTER = 1;
constexpr qint16 DMPAPER_LETTERSMALL = 2;
constexpr qint16 DMPAPER_TABLOID = 3;
constexpr qint16 DMPAPER_LEDGER = 4;
constexpr qint16 DMPAPER_LEGAL = 5;
constexpr qint16 DMPAPER_STATEMENT = 6;
constexpr qint16 DMPAPER_EXECUTIVE = 7;
constexpr qint16 DMPAPER_A3 = 8;
constexpr qint16 DMPAPER_A4 = 9;
constexpr qint16 DMPAPER_A4SMALL = 10;
constexpr qint16 DMPAPER_A5 = 11;
constexpr qint16 DMPAPER_B4 = 12;
constexpr qint16 DMPAPER_B5 = 13;
constexpr qint16 DMPAPER_FOLIO = 14;

// dmDefaultSource: paper bins.
constexpr qint16 DMBIN_UPPER = 1;
constexpr qint16 DMBIN_ONLYONE = 1;
constexpr qint16 DMBIN_LOWER = 2;
constexpr qint16 DMBIN_MIDDLE = 3;
constexpr qint16 DMBIN_MANUAL = 4;
constexpr qint16 DMBIN_ENVELOPE = 5;
constexpr qint16 DMBIN_ENVMANUAL = 6;
constexpr qint16 DMBIN_AUTO = 7;
constexpr qint16 DMBIN_TRACTOR = 8;
constexpr qint16 DMBIN_SMALLFMT = 9;
constexpr qint16 DMBIN_LARGEFMT = 10;
constexpr qint16 DMBIN_LARGECAPACITY = 11;
constexpr qint16 DMBIN_CASSETTE = 14;
constexpr qint16 DMBIN_FORMSOURCE = 15;

// dmColor
constexpr qint16 DMCOLOR_MONOCHROME = 1;
constexpr qint16 DMCOLOR_COLOR = 2;

// dmDuplex
constexpr qint16 DMDUP_SIMPLEX = 1;
constexpr qint16 DMDUP_VERTICAL = 2;
constexpr qint16 DMDUP_HORIZONTAL = 3;

// dmCollate
constexpr qint16 DMCOLLATE_FALSE = 0;
constexpr qint16 DMCOLLATE_TRUE = 1;

// Reads a record from outside bytes. Only the first DEVMODEW_SIZE bytes count: longer input
// is cut, shorter input (empty included) is read as if zero bytes followed it. Every field,
// dmSize included, keeps the value its bytes hold; nothing is checked, so this never fails.
DEVMODEW readDevMode(const char* data, std::size_t size);
DEVMODEW readDevMode(const QByteArray& bytes);

// The record's DEVMODEW_SIZE bytes, whatever its dmSize says.
QByteArray writeDevMode(const DEVMODEW& record);

// A device or form name as text: the units up to the first NUL, at most all 32.
QString devModeName(const char16_t (&name)[DEVMODE_NAME_UNITS]);

// Stores text as a device or form name: at most 31 units, so a NUL always ends it, and
// never half of a surrogate pair; the units after the end are zeroed.
void setDevModeName(char16_t (&name)[DEVMODE_NAME_UNITS], const QString& text);

} // namespace platform
