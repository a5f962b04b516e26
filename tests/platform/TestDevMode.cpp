/*
 * Checks the DEVMODEW reader and writer against a record of DEVMODEW_SIZE bytes built by hand,
 * with each field at a fixed little-endian offset. putLe and putName fill the fixture. fieldValue
 * maps each field name back to the parsed struct, so the FIELDS table drives both the writing and
 * the checking. The tests cover each field's offset, width and byte order, a byte-exact round trip
 * through writeDevMode, the cutting and zero padding of input that is too long or too short, and
 * how names are cut to fit their fields without splitting a surrogate pair.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "DevMode.h"

using platform::DEVMODEW;

namespace {

// Writes the low width bytes of value, least significant first; for example, 0x0a0b with width 2
// puts 0x0b at offset and 0x0a at offset + 1, and any higher bytes of value are dropped.
void putLe(QByteArray& bytes, int offset, quint64 value, int width)
{
    for (int i = 0; i < width; ++i) {
        bytes[offset + i] = static_cast<char>(value >> (8 * i));
    }
}

// Stores each UTF-16 unit of text as two little-endian bytes from offset on and adds no
// terminator; the zero-filled fixture supplies it when the text is shorter than its field.
void putName(QByteArray& bytes, int offset, const QString& text)
{
    for (int i = 0; i < text.size(); ++i) {
        putLe(bytes, offset + 2 * i, text.at(i).unicode(), 2);
    }
}

// A record written by hand at the Windows offsets: every field holds a different value whose
// bytes differ from each other, so a field read at the wrong offset, with the wrong width or
// the wrong byte order shows.
struct Field
{
    const char* name;
    int offset;
    int width;
    quint64 value;
};

// The gap from 102 to 166 belongs to the form name, which fixture writes with putName instead of
// through this table.
const Field FIELDS[] = {
    {"dmSpecVersion", 64, 2, 0x0401},
    {"dmDriverVersion", 66, 2, 0x0a0b},
    {"dmSize", 68, 2, 0x00dc},
    {"dmDriverExtra", 70, 2, 0x0c0d},
    {"dmFields", 72, 4, 0x0001bf1f},
    {"dmOrientation", 76, 2, 2},
    {"dmPaperSize", 78, 2, 9},
    {"dmPaperLength", 80, 2, 2970},
    {"dmPaperWidth", 82, 2, 2100},
    {"dmScale", 84, 2, 0x0e0f},
    {"dmCopies", 86, 2, 3},
    {"dmDefaultSource", 88, 2, 7},
    {"dmPrintQuality", 90, 2, 0xfffd}, // -3, a quality preset
    {"dmColor", 92, 2, 2},
    {"dmDuplex", 94, 2, 3},
    {"dmYResolution", 96, 2, 0x1112},
    {"dmTTOption", 98, 2, 0x1314},
    {"dmCollate", 100, 2, 1},
    {"dmLogPixels", 166, 2, 0x1516},
    {"dmBitsPerPel", 168, 4, 0x21222324},
    {"dmPelsWidth", 172, 4, 0x25262728},
    {"dmPelsHeight", 176, 4, 0x292a2b2c},
    {"dmNup", 180, 4, 0x2d2e2f30},
    {"dmDisplayFrequency", 184, 4, 0x31323334},
    {"dmICMMethod", 188, 4, 0x35363738},
    {"dmICMIntent", 192, 4, 0x393a3b3c},
    {"dmMediaType", 196, 4, 0x3d3e3f40},
    {"dmDitherType", 200, 4, 0x41424344},
    {"dmReserved1", 204, 4, 0x45464748},
    {"dmReserved2", 208, 4, 0x494a4b4c},
    {"dmPanningWidth", 212, 4, 0x4d4e4f50},
    {"dmPanningHeight", 216, 4, 0x51525354},
};

// The name mixes ASCII with characters outside Latin-1, so a reader that kept only the low byte of
// each unit would return a different string.
const QString DEVICE_NAME = QStringLiteral("netprinter \u6253\u5370");
const QString FORM_NAME = QStringLiteral("A4");

QByteArray fixture()
{
    // Starting from zero bytes means every byte not set below, name terminators included, reads as
    // zero.
    QByteArray bytes(platform::DEVMODEW_SIZE, '\0');
    putName(bytes, 0, DEVICE_NAME);
    putName(bytes, 102, FORM_NAME);
    for (const Field& f : FIELDS) {
        putLe(bytes, f.offset, f.value, f.width);
    }
    return bytes;
}

// The field's value as the record holds it, widened the same way the table writes it.
quint64 fieldValue(const DEVMODEW& r, const QString& name)
{
    // Signed 16-bit fields are widened through quint16, so -3 becomes 0xfffd as the table stores
    // it, not a sign-extended 64-bit value.
    const auto u16 = [](qint16 v) { return quint64(quint16(v)); };
    const struct
    {
        const char* name;
        quint64 value;
    } values[] = {
        {"dmSpecVersion", r.dmSpecVersion}, {"dmDriverVersion", r.dmDriverVersion}, {"dmSize", r.dmSize},
        {"dmDriverExtra", r.dmDriverExtra}, {"dmFields", r.dmFields}, {"dmOrientation", u16(r.dmOrientation)},
        {"dmPaperSize", u16(r.dmPaperSize)}, {"dmPaperLength", u16(r.dmPaperLength)},
        {"dmPaperWidth", u16(r.dmPaperWidth)}, {"dmScale", u16(r.dmScale)}, {"dmCopies", u16(r.dmCopies)},
        {"dmDefaultSource", u16(r.dmDefaultSource)}, {"dmPrintQuality", u16(r.dmPrintQuality)},
        {"dmColor", u16(r.dmColor)}, {"dmDuplex", u16(r.dmDuplex)}, {"dmYResolution", u16(r.dmYResolution)},
        {"dmTTOption", u16(r.dmTTOption)}, {"dmCollate", u16(r.dmCollate)}, {"dmLogPixels", r.dmLogPixels},
        {"dmBitsPerPel", r.dmBitsPerPel}, {"dmPelsWidth", r.dmPelsWidth}, {"dmPelsHeight", r.dmPelsHeight},
        {"dmNup", r.dmNup}, {"dmDisplayFrequency", r.dmDisplayFrequency}, {"dmICMMethod", r.dmICMMethod},
        {"dmICMIntent", r.dmICMIntent}, {"dmMediaType", r.dmMediaType}, {"dmDitherType", r.dmDitherType},
        {"dmReserved1", r.dmReserved1}, {"dmReserved2", r.dmReserved2}, {"dmPanningWidth", r.dmPanningWidth},
        {"dmPanningHeight", r.dmPanningHeight},
    };
    for (const auto& v : values) {
        if (name == QLatin1String(v.name)) {
            return v.value;
        }
    }
    // An unknown name records a failure and returns 0, so a misspelt entry in FIELDS shows up as
    // an error instead of a quiet comparison.
    ADD_FAILURE() << "no field " << name.toStdString();
    return 0;
}

} // namespace

TEST(DevMode, ReadsEveryFieldAtItsWindowsOffsetAndWritesTheSameBytes)
{
    const QByteArray bytes = fixture();
    const DEVMODEW record = platform::readDevMode(bytes);
    for (const Field& f : FIELDS) {
        EXPECT_EQ(fieldValue(record, QLatin1String(f.name)), f.value) << f.name;
    }
    EXPECT_EQ(platform::devModeName(record.dmDeviceName), DEVICE_NAME);
    EXPECT_EQ(platform::devModeName(record.dmFormName), FORM_NAME);
    EXPECT_EQ(record.dmPrintQuality, -3);
    EXPECT_EQ(record.dmPaperSize, platform::DMPAPER_A4);
    EXPECT_EQ(record.dmDuplex, platform::DMDUP_HORIZONTAL);

    // Comparing hex strings makes a mismatch print as readable bytes. A default-constructed record
    // must write as DEVMODEW_SIZE zero bytes.
    EXPECT_EQ(platform::writeDevMode(record).toHex(), bytes.toHex());
    EXPECT_EQ(platform::writeDevMode(DEVMODEW()), QByteArray(platform::DEVMODEW_SIZE, '\0'));
}

TEST(DevMode, OnlyTheFirst220BytesCountAndShortInputIsZeroPadded)
{
    QByteArray record = fixture();
    // dmSize is kept as stored, even when it does not describe the bytes given.
    putLe(record, 68, 501, 2);
    // The 80 bytes of 0xff after the record let the longer cases show that input past
    // DEVMODEW_SIZE has no effect.
    const QByteArray longer = record + QByteArray(80, '\xff');
    const struct
    {
        int length;
        int kept; // leading bytes of the record that survive; the rest reads as zero
    } cases[] = {{0, 0}, {1, 1}, {69, 69}, {88, 88}, {166, 166}, {219, 219}, {220, 220}, {221, 220}, {300, 220}};
    for (const auto& c : cases) {
        const QByteArray input = longer.left(c.length);
        // The expected record is the first kept bytes followed by zeros. For example, length 69
        // keeps bytes 0 to 68, which hold only the low byte of dmSize, so 501 (0x1f5) reads back
        // as 0xf5.
        const QByteArray expected = record.left(c.kept) + QByteArray(platform::DEVMODEW_SIZE - c.kept, '\0');
        const DEVMODEW read = platform::readDevMode(input.constData(), std::size_t(input.size()));
        EXPECT_EQ(platform::writeDevMode(read).toHex(), expected.toHex()) << c.length;
    }
    EXPECT_EQ(platform::readDevMode(record).dmSize, 501);
    EXPECT_EQ(platform::readDevMode(longer.left(69)).dmSize, 0xf5); // the low byte only
    // A null pointer reads like empty input, whatever length is passed with it.
    EXPECT_EQ(platform::writeDevMode(platform::readDevMode(nullptr, 10)), QByteArray(platform::DEVMODEW_SIZE, '\0'));
}

TEST(DevMode, NamesAreCutTo31UnitsWithoutSplittingASurrogatePair)
{
    // A single character outside the BMP, which takes a surrogate pair of two UTF-16 units.
    const QString face = QStringLiteral("\U0001F600");
    // 29 units plus a pair reach exactly 31 units, the most a name may hold before its terminating
    // NUL.
    const QString a29 = QString(29, QLatin1Char('a'));
    const struct
    {
        QString text;
        QString stored;
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral("HP LaserJet"), QStringLiteral("HP LaserJet")},
        {QString(31, QLatin1Char('x')), QString(31, QLatin1Char('x'))},
        {QString(40, QLatin1Char('x')), QString(31, QLatin1Char('x'))},
        {a29 + face, a29 + face},                                       // ends exactly at unit 31
        {a29 + QLatin1Char('b') + face, a29 + QLatin1Char('b')},        // the pair would straddle the cut
        {a29 + face + QLatin1Char('c'), a29 + face},
    };
    for (const auto& c : cases) {
        char16_t name[platform::DEVMODE_NAME_UNITS];
        // Filling the array with '?' first shows that setDevModeName zeroes every unit after the
        // stored text, not just the one right after it.
        std::fill(std::begin(name), std::end(name), u'?');
        platform::setDevModeName(name, c.text);
        EXPECT_EQ(platform::devModeName(name), c.stored) << c.text.toStdString();
        for (int i = c.stored.size(); i < platform::DEVMODE_NAME_UNITS; ++i) {
            EXPECT_EQ(name[i], u'\0') << c.text.toStdString() << " unit " << i;
        }
    }

    // A name from outside that fills all 32 units has no NUL; it is read up to the field's end.
    QByteArray bytes(platform::DEVMODEW_SIZE, '\0');
    putName(bytes, 0, QString(32, QLatin1Char('n')));
    putLe(bytes, 64, 0x0401, 2);
    // All 32 units are filled, so devModeName must stop at the end of the field instead of looking
    // for a NUL beyond it.
    EXPECT_EQ(platform::devModeName(platform::readDevMode(bytes).dmDeviceName), QString(32, QLatin1Char('n')));
}
