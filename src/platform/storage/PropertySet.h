#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

// The property-set stream of a structured-storage file ("\005SummaryInformation" and the
// like), read from its bytes: the Linux counterpart of the Windows property storage. Only
// Qt Core; every length and count is checked against the stream before use.
namespace platform {

// Type codes of the values (the low 12 bits; the flags stand above them).
enum PropertyType : quint16 {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_FILETIME = 64,
    VT_BLOB = 65,
    VT_CF = 71,
    VT_CLSID = 72,
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_RESERVED = 0x8000,
};

// One value. Which fields hold it depends on the type; a type whose value is not read (vectors,
// arrays and the rarer scalar types) has decoded false.
struct PropertyValue
{
    quint16 type = VT_EMPTY;
    bool decoded = false;
    qint64 integer = 0; // signed integers; VT_BOOL as read (-1 is true)
    quint64 unsignedInteger = 0; // unsigned integers and VT_ERROR
    double real = 0;
    QString text; // VT_BSTR, VT_LPSTR, VT_LPWSTR
    quint32 high = 0; // VT_FILETIME
    quint32 low = 0;
    QUuid clsid; // VT_CLSID
    qint32 clipFormat = 0; // VT_CF: the format field
    QByteArray data; // VT_CF: the clipboard data after the format field; VT_BLOB: the bytes
};

struct Property
{
    quint32 id = 0;
    QString name; // from the set's dictionary; empty when it has none for this id
    PropertyValue value;
};

// One property set (a section of the stream).
struct PropertySection
{
    QUuid formatId;
    QString friendlyName; // the dictionary's name of property id 0; empty when none
    quint16 codePage = 0;
    QList<Property> properties; // in stream order; the dictionary (0) and code page (1) left out
};

// Well-known set identifiers.
QUuid summaryInformationId();
QUuid documentSummaryInformationId();
QUuid userDefinedPropertiesId();

// At most this many properties in one set.
constexpr quint32 MAX_PROPERTY_COUNT = 8192;

// The sections of a property-set stream. False with a reason, and sections left unchanged, at
// the first field that does not fit the stream or breaks the format, and for a set with more
// than MAX_PROPERTY_COUNT properties or whose values, read one by one, take more bytes than the
// set holds (entries sharing one value), so what is decoded never outgrows the stream.
bool parsePropertySetStream(const QByteArray& stream, QList<PropertySection>* sections, QString* error);

// A thumbnail picture from the data of a VT_CF value: width the 16-bit value at offset 6, height
// at offset 8, rows of 3-byte pixels from offset 99, each row padded to 4 bytes. Each pixel
// (p0, p1, p2) becomes (p2, p0, p1) = red, green, blue, and the picture is turned by 180
// degrees. rgb receives width * 3 bytes per row, top row first.
struct ThumbnailPixels
{
    int width = 0;
    int height = 0;
    QByteArray rgb;
};

// False with a reason, and pixels left unchanged, when the data is shorter than its header and
// rows need, or the picture is empty.
bool decodeThumbnailBlock(const QByteArray& data, ThumbnailPixels* pixels, QString* error);

} // namespace platform
