/*
 * Parses property-set streams and turns thumbnail blocks into pixels. parsePropertySetStream()
 * checks the stream header and its list of at most two sections, then hands each section to
 * readSection(). That function gathers the property entries, reads the code page first, then the
 * dictionary of names, and then every other value through readValue(). All reads go through
 * Reader, which is bounded to one byte range and fails instead of reading past it. readSection()
 * also counts the bytes it decodes, so that it can refuse sets whose entries share value bytes.
 */
#include "PropertySet.h"

#include <cstring>

#include <QMap>
#include <QPair>
#include <QTextCodec>

namespace platform {

namespace {

    // The field is read little-endian, so a valid stream starts with the bytes FE FF.
    const quint16 BYTE_ORDER_MARK = 0xFFFE;
    const quint32 MAX_SECTIONS = 2;
    const quint16 CODE_PAGE_UTF16 = 1200;
    const quint16 CODE_PAGE_UTF8 = 65001;
    // These two ids are read before the other properties and never appear in the section's
    // property list.
    const quint32 DICTIONARY_ID = 0;
    const quint32 CODE_PAGE_ID = 1;
    // A picture's fixed header before its pixel rows.
    const int THUMBNAIL_ROWS_OFFSET = 99;

    // Little-endian reads from a byte range; each read checks that it fits and fails otherwise.
    class Reader
    {
    public:
        // Keeps a reference to bytes, which must therefore outlive the Reader; end is an absolute
        // offset into bytes.
        Reader(const QByteArray& bytes, qint64 begin, qint64 end)
            : m_bytes(bytes)
            , m_pos(begin)
            , m_end(end)
        {
        }

        qint64 pos() const { return m_pos; }
        qint64 left() const { return m_end - m_pos; }
        bool seek(qint64 pos)
        {
            if (pos < 0 || pos > m_end) {
                return false;
            }
            m_pos = pos;
            return true;
        }
        // A count above left() is refused before seek is tried, so skip never moves past the
        // range's end.
        bool skip(qint64 count) { return count >= 0 && count <= left() && seek(m_pos + count); }

        // Builds the value from the bytes in little-endian order on any host. Signed types take
        // their value from the cast: the bytes FE FF read as qint16 give -2.
        template <typename T>
        bool read(T* value)
        {
            if (left() < static_cast<qint64>(sizeof(T))) {
                return false;
            }
            quint64 result = 0;
            for (size_t i = 0; i < sizeof(T); ++i) {
                result |= static_cast<quint64>(static_cast<quint8>(m_bytes.at(static_cast<int>(m_pos + i)))) << (8 * i);
            }
            m_pos += sizeof(T);
            *value = static_cast<T>(result);
            return true;
        }

        bool bytes(qint64 count, QByteArray* out)
        {
            // A size taken from the stream is compared with the bytes remaining before anything is
            // copied, so a huge size allocates nothing.
            if (count < 0 || count > left()) {
                return false;
            }
            *out = m_bytes.mid(static_cast<int>(m_pos), static_cast<int>(count));
            m_pos += count;
            return true;
        }

        bool uuid(QUuid* out)
        {
            quint32 d1 = 0;
            quint16 d2 = 0;
            quint16 d3 = 0;
            QByteArray d4;
            // The first three fields are little-endian integers; the last 8 bytes are taken in
            // stream order.
            if (!read(&d1) || !read(&d2) || !read(&d3) || !bytes(8, &d4)) {
                return false;
            }
            const auto* b = reinterpret_cast<const uchar*>(d4.constData());
            *out = QUuid(d1, d2, d3, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
            return true;
        }

    private:
        const QByteArray& m_bytes;
        qint64 m_pos;
        qint64 m_end;
    };

    QString upToNull(const QString& text)
    {
        const int end = text.indexOf(QChar(0));
        return end < 0 ? text : text.left(end);
    }

    QString decodeUtf16(const QByteArray& bytes)
    {
        // An odd trailing byte is dropped, and the text ends at its first NUL.
        QString text(bytes.size() / 2, Qt::Uninitialized);
        for (int i = 0; i < text.size(); ++i) {
            text[i] = QChar(static_cast<ushort>(
                static_cast<uchar>(bytes.at(2 * i)) | static_cast<uchar>(bytes.at(2 * i + 1)) << 8));
        }
        return upToNull(text);
    }

    QString decodeCodePage(const QByteArray& bytes, quint16 codePage)
    {
        if (codePage == CODE_PAGE_UTF16) {
            return decodeUtf16(bytes);
        }
        if (codePage == CODE_PAGE_UTF8) {
            return upToNull(QString::fromUtf8(bytes));
        }
        // The codec is looked up by the "windows-" name first, then by the "CP" name; when neither
        // exists, each byte maps to the Unicode character of the same number (Latin-1).
        QTextCodec* codec = QTextCodec::codecForName("windows-" + QByteArray::number(codePage));
        if (!codec) {
            codec = QTextCodec::codecForName("CP" + QByteArray::number(codePage));
        }
        return upToNull(codec ? codec->toUnicode(bytes) : QString::fromLatin1(bytes));
    }

    // A string in the set's code page: its byte size (null included), then the bytes.
    bool readCodePageString(Reader& reader, quint16 codePage, QString* text)
    {
        // The size is a byte count, not a character count, whatever the code page.
        quint32 size = 0;
        QByteArray bytes;
        if (!reader.read(&size) || !reader.bytes(size, &bytes)) {
            return false;
        }
        *text = decodeCodePage(bytes, codePage);
        return true;
    }

    bool readValue(Reader& reader, quint16 codePage, PropertyValue* value)
    {
        quint16 type = 0;
        quint16 padding = 0;
        // Every value starts with a 2-byte type and 2 padding bytes; the padding is read only to
        // step past it.
        if (!reader.read(&type) || !reader.read(&padding)) {
            return false;
        }
        value->type = type;
        value->decoded = true;
        switch (type) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_VOID:
            return true;
        case VT_I1: {
            qint8 v = 0;
            // The comma expression stores the value only when the read succeeded, and then yields
            // true.
            return reader.read(&v) && (value->integer = v, true);
        }
        case VT_I2:
        case VT_BOOL: {
            qint16 v = 0;
            return reader.read(&v) && (value->integer = v, true);
        }
        case VT_I4:
        case VT_INT: {
            qint32 v = 0;
            return reader.read(&v) && (value->integer = v, true);
        }
        case VT_I8: {
            qint64 v = 0;
            return reader.read(&v) && (value->integer = v, true);
        }
        case VT_UI1: {
            quint8 v = 0;
            return reader.read(&v) && (value->unsignedInteger = v, true);
        }
        case VT_UI2: {
            quint16 v = 0;
            return reader.read(&v) && (value->unsignedInteger = v, true);
        }
        case VT_UI4:
        case VT_UINT:
        case VT_ERROR: {
            quint32 v = 0;
            return reader.read(&v) && (value->unsignedInteger = v, true);
        }
        case VT_UI8: {
            quint64 v = 0;
            return reader.read(&v) && (value->unsignedInteger = v, true);
        }
        case VT_R4: {
            quint32 bits = 0;
            float v = 0;
            if (!reader.read(&bits)) {
                return false;
            }
            // The raw bits are copied into the float, so its exact value is kept without type
            // punning.
            std::memcpy(&v, &bits, sizeof v);
            value->real = v;
            return true;
        }
        case VT_R8: {
            quint64 bits = 0;
            double v = 0;
            if (!reader.read(&bits)) {
                return false;
            }
            std::memcpy(&v, &bits, sizeof v);
            value->real = v;
            return true;
        }
        case VT_BSTR:
        case VT_LPSTR:
            return readCodePageString(reader, codePage, &value->text);
        case VT_LPWSTR: {
            quint32 length = 0;
            QByteArray bytes;
            // The length counts UTF-16 characters. It is checked against half the remaining bytes
            // before being doubled, so 2 * length never runs past the range.
            if (!reader.read(&length) || length > reader.left() / 2 || !reader.bytes(2 * qint64(length), &bytes)) {
                return false;
            }
            value->text = decodeUtf16(bytes);
            return true;
        }
        case VT_FILETIME:
            return reader.read(&value->low) && reader.read(&value->high);
        case VT_CLSID:
            return reader.uuid(&value->clsid);
        case VT_BLOB: {
            quint32 size = 0;
            return reader.read(&size) && reader.bytes(size, &value->data);
        }
        case VT_CF: {
            quint32 size = 0;
            // The size includes the 4-byte clipboard format. Example: size 10 gives the format and
            // then 6 bytes of data; a size below 4 is refused.
            if (!reader.read(&size) || size < sizeof(qint32) || !reader.read(&value->clipFormat)) {
                return false;
            }
            return reader.bytes(size - sizeof(qint32), &value->data);
        }
        default:
            // Unknown types are kept with decoded false, and no value bytes are consumed; each
            // value is read from its own offset, so nothing after it shifts.
            value->decoded = false;
            return true;
        }
    }

    // The dictionary: names of property ids.
    bool readDictionary(Reader& reader, quint16 codePage, QMap<quint32, QString>* names)
    {
        quint32 count = 0;
        // Every entry needs at least 8 bytes (id and length), which caps count by the bytes left
        // before the loop begins.
        if (!reader.read(&count) || count > reader.left() / 8) {
            return false;
        }
        for (quint32 i = 0; i < count; ++i) {
            quint32 id = 0;
            quint32 length = 0;
            if (!reader.read(&id) || !reader.read(&length)) {
                return false;
            }
            QByteArray bytes;
            if (codePage == CODE_PAGE_UTF16) {
                // Characters of two bytes, the entry padded to a multiple of 4 bytes.
                if (length > reader.left() / 2 || !reader.bytes(2 * qint64(length), &bytes)) {
                    return false;
                }
                if (length % 2 != 0 && !reader.skip(qMin<qint64>(2, reader.left()))) {
                    return false;
                }
            } else if (!reader.bytes(length, &bytes)) {
                return false;
            }
            // A duplicated id keeps the name read last.
            names->insert(id, decodeCodePage(bytes, codePage));
        }
        return true;
    }

    bool readSection(const QByteArray& stream,
        const QUuid& formatId,
        quint32 offset,
        PropertySection* section,
        QString* error)
    {
        // offset is measured from the start of the stream. When offset lies past the end, the
        // Reader has no bytes left, so the size read fails.
        Reader header(stream, offset, stream.size());
        quint32 size = 0;
        quint32 count = 0;
        // The comparison is made in 64 bits, so a size near 0xFFFFFFFF cannot wrap past the check.
        if (!header.read(&size) || size < 8 || size > quint64(stream.size()) - offset) {
            *error = QStringLiteral("property set size outside the stream");
            return false;
        }
        // From here on every read is confined to this section's size bytes; value offsets are
        // counted from the section start.
        Reader set(stream, offset, qint64(offset) + size);
        set.skip(4);
        // Each entry takes 8 bytes (id and value offset), so count must fit in the bytes left
        // after the section's 8-byte head.
        if (!set.read(&count) || count > set.left() / 8 || count > MAX_PROPERTY_COUNT) {
            *error = QStringLiteral("property count outside the property set");
            return false;
        }
        // Each value of a well-formed set has bytes of its own, so all that is read from the set
        // adds up to no more than its size. Entries that point many times at one large value
        // would have it decoded, and held, once per entry: such a set is refused.
        qint64 readBytes = 0;
        // Seeks to the value and counts what the read consumed. The sum is then compared with the
        // section size, because sharing one value among many entries would push it over.
        const auto readAt = [&](quint32 valueOffset, const auto& read) {
            set.seek(qint64(offset) + valueOffset);
            const qint64 before = set.left();
            const bool ok = read();
            readBytes += before - set.left();
            return ok;
        };
        const auto overspent = [&] {
            if (readBytes <= qint64(size)) {
                return false;
            }
            *error = QStringLiteral("property values overlap: %1 bytes read from a property set of %2")
                         .arg(readBytes)
                         .arg(size);
            return true;
        };
        QList<QPair<quint32, quint32>> entries;
        for (quint32 i = 0; i < count; ++i) {
            quint32 id = 0;
            quint32 valueOffset = 0;
            set.read(&id);
            set.read(&valueOffset);
            // An offset below 8 would point into the section's own size and count fields.
            if (valueOffset < 8 || valueOffset >= size) {
                *error = QStringLiteral("property %1 lies outside the property set").arg(id);
                return false;
            }
            entries.append({ id, valueOffset });
        }
        section->formatId = formatId;
        // The code page decides how texts read, so it is looked up first.
        for (const auto& entry : entries) {
            if (entry.first == CODE_PAGE_ID) {
                PropertyValue value;
                // The code page is read with code page 0 and accepted only as VT_I2; when it
                // appears more than once, the value read last wins.
                if (readAt(entry.second, [&] { return readValue(set, 0, &value); }) && value.type == VT_I2) {
                    section->codePage = static_cast<quint16>(value.integer);
                }
                if (overspent()) {
                    return false;
                }
            }
        }
        QMap<quint32, QString> names;
        for (const auto& entry : entries) {
            if (entry.first == DICTIONARY_ID) {
                // Several dictionary entries are merged into one map, later names replacing
                // earlier ones with the same id.
                if (!readAt(entry.second, [&] { return readDictionary(set, section->codePage, &names); })) {
                    *error = QStringLiteral("dictionary does not fit the property set");
                    return false;
                }
                if (overspent()) {
                    return false;
                }
            }
        }
        // The name that the dictionary gives id 0 becomes the section's friendly name.
        section->friendlyName = names.value(DICTIONARY_ID);
        for (const auto& entry : entries) {
            if (entry.first == DICTIONARY_ID || entry.first == CODE_PAGE_ID) {
                continue;
            }
            Property property;
            property.id = entry.first;
            property.name = names.value(entry.first);
            if (!readAt(entry.second, [&] { return readValue(set, section->codePage, &property.value); })) {
                *error = QStringLiteral("value of property %1 does not fit the property set").arg(entry.first);
                return false;
            }
            if (overspent()) {
                return false;
            }
            section->properties.append(property);
        }
        return true;
    }

} // namespace

QUuid summaryInformationId()
{
    return QUuid(0xF29F85E0, 0x4FF9, 0x1068, 0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9);
}

QUuid documentSummaryInformationId()
{
    return QUuid(0xD5CDD502, 0x2E9C, 0x101B, 0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE);
}

QUuid userDefinedPropertiesId()
{
    return QUuid(0xD5CDD505, 0x2E9C, 0x101B, 0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE);
}

// sections is assigned only on success. On failure it is left untouched and the reason goes to
// error when that pointer is not null.
bool parsePropertySetStream(const QByteArray& stream, QList<PropertySection>* sections, QString* error)
{
    QString reason;
    Reader reader(stream, 0, stream.size());
    quint16 byteOrder = 0;
    quint16 version = 0;
    quint32 systemId = 0;
    QUuid clsid;
    quint32 count = 0;
    // The header is 28 bytes: byte order 2, version 2, system id 4, class id 16 and set count 4.
    // It is followed by a 20-byte entry per set: format id and offset.
    if (!reader.read(&byteOrder) || !reader.read(&version) || !reader.read(&systemId) || !reader.uuid(&clsid)
        || !reader.read(&count)) {
        reason = QStringLiteral("stream shorter than its header");
    } else if (byteOrder != BYTE_ORDER_MARK) {
        reason = QStringLiteral("not a property-set stream");
    } else if (count < 1 || count > MAX_SECTIONS) {
        reason = QStringLiteral("property set count %1 outside 1 to 2").arg(count);
    }
    QList<PropertySection> result;
    // The loop stops at the first failure; a set that did parse is still dropped when a later one
    // fails.
    for (quint32 i = 0; reason.isEmpty() && i < count; ++i) {
        QUuid formatId;
        quint32 offset = 0;
        if (!reader.uuid(&formatId) || !reader.read(&offset)) {
            reason = QStringLiteral("stream shorter than its set list");
            break;
        }
        PropertySection section;
        if (!readSection(stream, formatId, offset, &section, &reason)) {
            break;
        }
        result.append(section);
    }
    if (!reason.isEmpty()) {
        if (error) {
            *error = reason;
        }
        return false;
    }
    *sections = result;
    return true;
}

bool decodeThumbnailBlock(const QByteArray& data, ThumbnailPixels* pixels, QString* error)
{
    Reader reader(data, 0, data.size());
    quint16 width = 0;
    quint16 height = 0;
    // Width and height are the 16-bit words at bytes 6 and 8 of the block.
    if (!reader.seek(6) || !reader.read(&width) || !reader.read(&height)) {
        *error = QStringLiteral("thumbnail header is truncated");
        return false;
    }
    if (width == 0 || height == 0) {
        *error = QStringLiteral("thumbnail is empty");
        return false;
    }
    // Each row is padded to a multiple of 4 bytes. Example: width 5 needs 15 bytes and is stored
    // in 16.
    const qint64 rowLength = ((qint64(width) * 3 + 3) / 4) * 4;
    // The product is computed in qint64, so even 65535 by 65535 cannot overflow.
    if (data.size() < THUMBNAIL_ROWS_OFFSET + rowLength * height) {
        *error = QStringLiteral("thumbnail rows are truncated");
        return false;
    }
    // Rows are stored bottom row first and each row right to left, relative to the picture:
    // the 180-degree turn reverses both.
    QByteArray rgb(static_cast<int>(qint64(width) * 3 * height), Qt::Uninitialized);
    const auto* source = reinterpret_cast<const uchar*>(data.constData()) + THUMBNAIL_ROWS_OFFSET;
    auto* target = reinterpret_cast<uchar*>(rgb.data());
    for (int y = 0; y < height; ++y) {
        // Output row y comes from stored row height - 1 - y, and output column x from stored
        // column width - 1 - x. Example: with width and height 2, output pixel (0,0) comes from
        // stored row 1, column 1.
        const uchar* row = source + qint64(height - 1 - y) * rowLength;
        for (int x = 0; x < width; ++x) {
            const uchar* pixel = row + qint64(width - 1 - x) * 3;
            uchar* out = target + (qint64(y) * width + x) * 3;
            // Each output pixel takes the stored bytes in the order 2, 0, 1.
            out[0] = pixel[2];
            out[1] = pixel[0];
            out[2] = pixel[1];
        }
    }
    pixels->width = width;
    pixels->height = height;
    pixels->rgb = rgb;
    return true;
}

} // namespace platform
