/*
 * Reads and writes the record as a text archive: a signature text, a library version, two
 * integers, a text and a trailing flag, all separated by white space. ArchiveReader walks the
 * bytes once with a cursor. parse fills the record only after every required item has been read,
 * so a failed parse leaves it unchanged.
 */
#include "LoadTimeRecord.h"

#include <cctype>
#include <climits>

namespace {

const QByteArray SIGNATURE = QByteArrayLiteral("serialization::archive");

// Reads an archive the way the text archive does: numbers after any white space, a text as its
// length, one separator and that many bytes.
class ArchiveReader
{
public:
    explicit ArchiveReader(const QByteArray& bytes)
        : m_bytes(bytes)
    {
    }

    bool readNumber(long long minimum, long long maximum, long long* value)
    {
        while (m_pos < m_bytes.size() && std::isspace(static_cast<unsigned char>(m_bytes[m_pos]))) {
            ++m_pos;
        }
        bool negative = false;
        if (m_pos < m_bytes.size() && (m_bytes[m_pos] == '-' || m_bytes[m_pos] == '+')) {
            negative = m_bytes[m_pos] == '-';
            ++m_pos;
        }
        long long number = 0;
        int digits = 0;
        while (m_pos < m_bytes.size() && std::isdigit(static_cast<unsigned char>(m_bytes[m_pos]))) {
            // Refuses a number before number*10+9 could overflow; this also rejects a few values
            // just below LLONG_MAX.
            if (number > (LLONG_MAX - 9) / 10) {
                return false;
            }
            number = number * 10 + (m_bytes[m_pos] - '0');
            ++m_pos;
            ++digits;
        }
        if (digits == 0) {
            return false;
        }
        number = negative ? -number : number;
        // The range is checked after the sign is applied, so readInt can accept INT_MIN.
        if (number < minimum || number > maximum) {
            return false;
        }
        *value = number;
        return true;
    }

    bool readInt(int* value)
    {
        long long number = 0;
        if (!readNumber(INT_MIN, INT_MAX, &number)) {
            return false;
        }
        *value = static_cast<int>(number);
        return true;
    }

    bool readText(QByteArray* text)
    {
        long long length = 0;
        // A length larger than the whole archive is refused before any bytes are taken.
        if (!readNumber(0, m_bytes.size(), &length)) {
            return false;
        }
        // An empty text has no separator of its own.
        if (length == 0) {
            text->clear();
            return true;
        }
        // The one byte after the length is skipped as the separator without checking what it is,
        // so "2 ab" yields "ab".
        if (m_pos + 1 + length > m_bytes.size()) {
            return false;
        }
        *text = m_bytes.mid(m_pos + 1, static_cast<int>(length));
        m_pos += 1 + static_cast<int>(length);
        return true;
    }

private:
    const QByteArray& m_bytes;
    int m_pos = 0;
};

} // namespace

bool LoadTimeRecord::parse(const QByteArray& archive)
{
    ArchiveReader reader(archive);
    QByteArray signature;
    long long libraryVersion = 0;
    int firstValue = 0;
    int secondValue = 0;
    QByteArray textValue;
    if (!reader.readText(&signature) || signature != SIGNATURE || !reader.readNumber(0, 65535, &libraryVersion)
        || !reader.readInt(&firstValue) || !reader.readInt(&secondValue) || !reader.readText(&textValue)) {
        return false;
    }
    int flagValue = 0;
    // The flag is optional: an archive that ends after the text still parses, with flag 0.
    if (!reader.readInt(&flagValue)) {
        flagValue = 0;
    }
    first = firstValue;
    second = secondValue;
    text = textValue.toStdString();
    flag = flagValue;
    return true;
}

QByteArray LoadTimeRecord::toArchive(bool flag) const
{
    // For first 3, second 7, text "ab" and flag true this writes "22 serialization::archive", the
    // archive version, then " 3 7 2 ab 1" and a newline.
    QByteArray archive
        = QByteArray::number(SIGNATURE.size()) + ' ' + SIGNATURE + ' ' + QByteArray::number(ARCHIVE_VERSION);
    archive += ' ' + QByteArray::number(first) + ' ' + QByteArray::number(second);
    archive += ' ' + QByteArray::number(static_cast<qulonglong>(text.size())) + ' ';
    archive.append(text.data(), static_cast<int>(text.size()));
    // An empty text is written as "0 " followed by this space; the reader takes no separator for
    // it and skips both as white space.
    archive += ' ' + QByteArray::number(flag ? 1 : 0) + '\n';
    return archive;
}
