// libgsf's headers come first: they use names that Qt defines as macros.
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTextStream>

#include "CompoundFile.h"
#include "PropertySet.h"
#include "StoragePropertyReader.h"

using platform::PropertyValue;
using platform::StoragePropertyReader;

namespace {

// Writes the low byte first, so le16(0x1234) gives the bytes 0x34, 0x12. Every integer in the
// streams below is laid out this way.
QByteArray le16(quint16 v)
{
    return QByteArray(1, char(v & 0xFF)) + char(v >> 8);
}

QByteArray le32(quint32 v)
{
    // Writes the low half first, so le32(0x11223344) gives 44 33 22 11.
    return le16(v & 0xFFFF) + le16(v >> 16);
}

QByteArray guidBytes(const QUuid& id)
{
    // The first three GUID fields are written little-endian and the eight data4 bytes as they
    // stand. The custom id 11223344-5566-7788-... therefore starts 44 33 22 11 66 55 88 77.
    QByteArray bytes = le32(id.data1) + le16(id.data2) + le16(id.data3);
    for (uchar b : id.data4) {
        bytes += char(b);
    }
    return bytes;
}

QByteArray padded(QByteArray bytes)
{
    // Pads each value to a four-byte boundary: a 6-byte i2 grows to 8 bytes, and the 14-byte
    // "Chair" text grows to 16.
    while (bytes.size() % 4 != 0) {
        bytes += '\0';
    }
    return bytes;
}

// Typed values as they stand in a property set.
QByteArray typed(quint16 type, const QByteArray& value)
{
    // Each typed value starts with its 16-bit type code and two zero bytes, then the payload.
    return padded(le16(type) + le16(0) + value);
}
QByteArray i2(qint16 v, quint16 type = platform::VT_I2)
{
    return typed(type, le16(quint16(v)));
}
QByteArray lpstr(const QByteArray& text)
{
    // The stored length counts the terminating NUL. For lpstr("Chair") it stores 6, then the six
    // bytes, 14 bytes in all before padding.
    return typed(platform::VT_LPSTR, le32(text.size() + 1) + text + '\0');
}
QByteArray clipboard(const QByteArray& data)
{
    // The leading size covers the 32-bit tag after it plus the data, so 16 data bytes are stored
    // with a size of 20.
    return typed(platform::VT_CF, le32(data.size() + 4) + le32(quint32(-1)) + data);
}

// One property-table entry. The value bytes are already typed and padded. Id 0 is read as the
// dictionary, not as an ordinary property.
struct Prop
{
    quint32 id;
    QByteArray value;
};

// A property-set stream of one set; a dictionary (id 0) may be given as a property.
QByteArray propertySetStream(const QUuid& formatId, const QList<Prop>& properties)
{
    QByteArray values;
    QByteArray table;
    // The set header is the size and count words plus one 8-byte (id, offset) pair per property.
    // Offsets count from the set's start, so with two properties the first value sits at offset
    // 24.
    const int headerSize = 8 + 8 * properties.size();
    for (const Prop& p : properties) {
        table += le32(p.id) + le32(headerSize + values.size());
        values += p.value;
    }
    const QByteArray set = le32(headerSize + values.size()) + le32(properties.size()) + table + values;
    // The header is 28 bytes with a set count of 1, followed by the format id. The set's offset is
    // 48 (28 + 16), so the set comes right after; the length tests rely on these positions.
    return le16(0xFFFE) + le16(0) + le32(0x00020006) + QByteArray(16, '\0') + le32(1) + guidBytes(formatId) + le32(48)
        + set;
}

// Each entry is a property id, the name's length including its NUL, and the name itself. Padding
// is added once at the end, not after each entry.
QByteArray dictionary(const QList<QPair<quint32, QByteArray>>& names)
{
    QByteArray bytes = le32(names.size());
    for (const auto& entry : names) {
        bytes += le32(entry.first) + le32(entry.second.size() + 1) + entry.second + '\0';
    }
    return padded(bytes);
}

// Picture data of a VT_CF thumbnail: width and height at 6 and 8, rows from 99.
QByteArray thumbnailData(int width, int height, const QByteArray& rows)
{
    // Everything before offset 99 except the two 16-bit sizes stays zero.
    QByteArray data(99, '\0');
    data.replace(6, 2, le16(width));
    data.replace(8, 2, le16(height));
    return data + rows;
}

// Writes a compound file: streams by path ("a/b" makes storage a), each with its bytes.
bool writeCompoundFile(const QString& path, const QList<QPair<QString, QByteArray>>& streams)
{
    // Builds the file with libgsf, calling gsf_init each time before any libgsf object is created.
    gsf_init();
    GError* error = nullptr;
    GsfOutput* output = gsf_output_stdio_new(QFile::encodeName(path).constData(), &error);
    if (!output) {
        g_clear_error(&error);
        return false;
    }
    GsfOutfile* root = gsf_outfile_msole_new(output);
    g_object_unref(output);
    // Keeps created storages by path prefix, so a second stream under "Parts" reuses that storage
    // instead of adding a second storage with the same name.
    QMap<QString, GsfOutfile*> storages;
    for (const auto& stream : streams) {
        const QStringList parts = stream.first.split(QLatin1Char('/'));
        GsfOutfile* parent = root;
        // Every part but the last names a storage, created with TRUE. The last part names the
        // stream, created with FALSE.
        for (int i = 0; i + 1 < parts.size(); ++i) {
            const QString key = parts.mid(0, i + 1).join(QLatin1Char('/'));
            if (!storages.contains(key)) {
                storages.insert(
                    key, GSF_OUTFILE(gsf_outfile_new_child(parent, parts.at(i).toUtf8().constData(), TRUE)));
            }
            parent = storages.value(key);
        }
        GsfOutput* child = gsf_outfile_new_child(parent, parts.last().toUtf8().constData(), FALSE);
        gsf_output_write(child, stream.second.size(), reinterpret_cast<const guint8*>(stream.second.constData()));
        gsf_output_close(child);
        g_object_unref(child);
    }
    // Inner storages close before their parents.
    for (auto it = storages.end(); it != storages.begin();) {
        --it;
        // A parent's key is always a prefix of its children's keys, and QMap sorts keys in
        // ascending order. Walking backwards therefore closes "a/b" before "a".
        gsf_output_close(GSF_OUTPUT(it.value()));
        g_object_unref(it.value());
    }
    // Only the root's close result is returned; a failure to close a stream or inner storage is
    // not reported.
    const bool closed = gsf_output_close(GSF_OUTPUT(root));
    g_object_unref(root);
    return closed;
}

// Name of the summary stream. writeWithThumbnail stores the thumbnail set under it, and a file
// without it fails in ReadThumbnail.
const QString SUMMARY = QStringLiteral("\005SummaryInformation");

// Writes a compound file whose storages form one chain depth long, each named "d" inside the
// one before; the deepest holds the stream \005Bottom.
bool writeDeepCompoundFile(const QString& path, int depth, const QByteArray& bottom)
{
    gsf_init();
    GError* error = nullptr;
    GsfOutput* output = gsf_output_stdio_new(QFile::encodeName(path).constData(), &error);
    if (!output) {
        g_clear_error(&error);
        return false;
    }
    // chain[0] is the root file, and each loop pass adds a storage "d" under the last one, so a
    // depth of 3 gives root/d/d/d.
    QList<GsfOutfile*> chain = { gsf_outfile_msole_new(output) };
    g_object_unref(output);
    for (int i = 0; i < depth; ++i) {
        chain.append(GSF_OUTFILE(gsf_outfile_new_child(chain.last(), "d", TRUE)));
    }
    GsfOutput* stream = gsf_outfile_new_child(chain.last(), "\005Bottom", FALSE);
    gsf_output_write(stream, bottom.size(), reinterpret_cast<const guint8*>(bottom.constData()));
    gsf_output_close(stream);
    g_object_unref(stream);
    bool closed = true;
    while (!chain.isEmpty()) {
        GsfOutfile* storage = chain.takeLast();
        // The close call comes before && so that every storage is still closed and released after
        // an earlier close has failed. Storages close deepest first, the same child-before-parent
        // order as writeCompoundFile.
        closed = gsf_output_close(GSF_OUTPUT(storage)) && closed;
        g_object_unref(storage);
    }
    return closed;
}

// A 2 x 2 thumbnail: stored pixel (row r, column c) holds bytes (10r + c, 100 + 10r + c, 200 + c).
QByteArray twoByTwoRows()
{
    // For example, row 1, column 0 stores 10, 110, 200. Each row is 6 pixel bytes plus 2 padding
    // bytes, 16 bytes for the whole picture.
    QByteArray rows;
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
            rows += char(10 * r + c);
            rows += char(100 + 10 * r + c);
            rows += char(200 + c);
        }
        rows += QByteArray(2, '\0'); // padding to 8 bytes
    }
    return rows;
}

// Gives each test its own temporary folder, removed along with the fixture, so file names such as
// "a.b.skp" can't clash between tests.
class StorageFiles : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }

    QString writeWithThumbnail(const QString& name, const QByteArray& data)
    {
        const QString file = path(name);
        // The thumbnail is property 17 of the summary set, alongside an i2 at id 1 and the text
        // "Chair" at id 2.
        EXPECT_TRUE(writeCompoundFile(file,
            { { SUMMARY,
                propertySetStream(platform::summaryInformationId(),
                    { { 1, i2(1252) }, { 2, lpstr("Chair") }, { 17, clipboard(data) } }) } }));
        return file;
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST(StoragePropertyReaderText, TypeNames)
{
    const struct
    {
        quint16 code;
        int buffer;
        const char* text;
    } cases[] = {
        { 3, 261, "VT_I4" },
        { 0x101F, 261, "VT_LPWSTR | VT_VECTOR" },
        { 0xA003, 261, "VT_I4 | VT_ARRAY | VT_RESERVED" },
        { 69, 261, "Unknown (69)" },
        { 9, 261, "Unknown (9)" },
        { 70, 261, "VT_BLOB_OBJECT" },
        { 0x101F, 6, "VT_LP" },
    };
    // Codes 69 and 9 have no name, but 70 does. Flag bits are named after the base type and joined
    // with " | ". A buffer of 6 cuts "VT_LPWSTR | VT_VECTOR" down to its first five characters.
    for (const auto& c : cases) {
        EXPECT_EQ(StoragePropertyReader::VarTypeToString(c.code, c.buffer), QString::fromLatin1(c.text)) << c.code;
    }
}

TEST(StoragePropertyReaderText, ValueTexts)
{
    // Builds a value of the given type marked as decoded; each case then fills only the field that
    // its type prints.
    const auto value = [](quint16 type) {
        PropertyValue v;
        v.type = type;
        v.decoded = true;
        return v;
    };
    PropertyValue boolOne = value(platform::VT_BOOL);
    boolOne.integer = 1;
    PropertyValue boolTrue = value(platform::VT_BOOL);
    boolTrue.integer = -1;
    PropertyValue i8 = value(platform::VT_I8);
    i8.integer = -9000000000LL;
    PropertyValue ui8 = value(platform::VT_UI8);
    ui8.unsignedInteger = 18000000000000000000ULL;
    PropertyValue r8 = value(platform::VT_R8);
    r8.real = 2.5;
    PropertyValue error = value(platform::VT_ERROR);
    error.unsignedInteger = 0x80030002;
    PropertyValue time = value(platform::VT_FILETIME);
    time.high = 0x01D2;
    time.low = 0xABCDEF;
    PropertyValue clsid = value(platform::VT_CLSID);
    clsid.clsid = platform::summaryInformationId();
    PropertyValue text = value(platform::VT_LPWSTR);
    text.text = QStringLiteral("椅子");
    PropertyValue longText = value(platform::VT_LPSTR);
    longText.text = QString(259, QLatin1Char('x'));
    PropertyValue vector = value(0x101F);
    vector.decoded = false;

    // For VT_BOOL only -1 reads as "True", so 1 gives "False". FILETIME prints high and low as
    // eight hex digits each. The 259-character text (261 with its quotes) is shortened to "...",
    // and so is any value left undecoded.
    const QList<QPair<PropertyValue, QString>> cases = {
        { boolOne, "False" },
        { boolTrue, "True" },
        { i8, "-9000000000" },
        { ui8, "18000000000000000000" },
        { r8, "2.500000" },
        { error, "0x80030002" },
        { time, "000001d2:00abcdef" },
        { clsid, "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}" },
        { text, "\"椅子\"" },
        { longText, "..." }, // 261 characters with the quotes
        { vector, "..." },
        { value(platform::VT_EMPTY), "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StoragePropertyReader::ValueToString(c.first), c.second) << c.second.toStdString();
    }
}

TEST_F(StorageFiles, DumpsEveryPropertySetOfTheTree)
{
    const QString file = path(QStringLiteral("design.skp"));
    const QUuid custom(0x11223344, 0x5566, 0x7788, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00);
    ASSERT_TRUE(writeCompoundFile(file,
        { { SUMMARY, propertySetStream(platform::summaryInformationId(), { { 1, i2(1252) }, { 2, lpstr("Chair") } }) },
            { QStringLiteral("Parts/\005Custom"),
                propertySetStream(custom,
                    { { 0, dictionary({ { 0, "Set name" }, { 3, "Legs" } }) },
                        { 3, i2(4) },
                        { 4, i2(1, platform::VT_BOOL) } }) } }));
    QString out;
    QTextStream stream(&out);
    // Run is given an argument count of 2 and the file. It dumps the sets in the root and in the
    // storage "Parts".
    StoragePropertyReader(&stream).Run(2, file);

    const QString line = QStringLiteral("   -------------------------------------------------\n");
    // The summary set shows only id 2, because ids 0 and 1 are not listed as properties. In the
    // custom set, the dictionary's entry for id 0 becomes the set's friendly name, and the name
    // for id 3 is printed beside it. A set inside a storage is labelled with the file path and
    // storage names joined by backslashes.
    const QString expected = QStringLiteral("\nDisplaying all property sets ...\n")
        + "\n Property Set {F29F85E0-4FF9-1068-AB91-08002B27B3D9}\n   (SummaryInformation property set)\n   in \""
        + file + "\":\n\n" + line + "   PropID = 2     VarType = VT_LPSTR               \n   Value = \"Chair\"\n"
        + "\n Property Set {11223344-5566-7788-99AA-BBCCDDEEFF00}\n   in \"" + file + "\\Parts\":\n"
        + "   (Friendly name is \"Set name\")\n\n" + line
        + "   PropID = 3     VarType = VT_I2                   Name = Legs\n   Value = 4\n" + line
        + "   PropID = 4     VarType = VT_BOOL                \n   Value = False\n";
    EXPECT_EQ(out.toStdString(), expected.toStdString());
}

TEST_F(StorageFiles, ADeepTreeIsDumpedWithWorkInProportionToItsDepth)
{
    const int depth = 3000;
    const QString name = path(QStringLiteral("deep.skp"));
    const QUuid custom(0x11223344, 0x5566, 0x7788, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00);
    ASSERT_TRUE(writeDeepCompoundFile(name, depth, propertySetStream(custom, { { 3, i2(4) } })));
    platform::CompoundFile file;
    QString reason;
    ASSERT_TRUE(file.open(name, &reason)) << reason.toStdString();
    QString out;
    QTextStream stream(&out);

    // Walks from file.root() down through 3000 nested storages to the single set at the bottom.
    StoragePropertyReader(&stream).DumpStorageTree(name, file, file.root());
    // The bottom's set is reached with the whole path, and each storage was looked up a few
    // times, not once more for every storage above it.
    EXPECT_EQ(out.count(QStringLiteral("Property Set")), 1);
    EXPECT_TRUE(out.contains(QStringLiteral("   in \"") + name + QStringLiteral("\\d").repeated(depth) + "\":\n"));
    // The bound here is 30000 lookups. A walk that looked up every storage above the current one
    // again would need about 4.5 million (3000 × 3001 / 2).
    EXPECT_LT(file.lookups(), 10u * depth);
}

TEST_F(StorageFiles, RunPrintsUsageOrTheOpenFailure)
{
    QString out;
    QTextStream stream(&out);
    StoragePropertyReader reader(&stream);
    // An argument count of 1 (no file name) and the argument "/?" each print the usage line once.
    reader.Run(1, QString());
    reader.Run(2, QStringLiteral("/?"));
    EXPECT_EQ(out.count(QStringLiteral("Usage:    PropDump <filename>\n")), 2);

    out.clear();
    QFile plain(path(QStringLiteral("plain.txt")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("not a compound file");
    plain.close();
    reader.Run(2, plain.fileName());
    // A readable file that is not a compound file produces exactly this one line, with the code
    // the reader reports.
    EXPECT_EQ(out, QStringLiteral("Error: couldn't open storage \"%1\" (hr = 80030050)\n").arg(plain.fileName()));
}

TEST_F(StorageFiles, ThumbnailComesOutUprightAndIsSavedBesideTheFile)
{
    // The name has two dots, so the PNG check below shows that only the last extension is
    // replaced.
    const QString file = writeWithThumbnail(QStringLiteral("a.b.skp"), thumbnailData(2, 2, twoByTwoRows()));
    QString out;
    QTextStream stream(&out);
    QImage image;
    ASSERT_TRUE(StoragePropertyReader(&stream).ReadThumbnail(file, &image));
    EXPECT_EQ(out, QStringLiteral("Success\n"));
    ASSERT_EQ(image.size(), QSize(2, 2));
    // Turned by 180 degrees: the picture's (x, y) is the stored (row 1 - y, column 1 - x), and
    // its bytes (p0, p1, p2) read as (p2, p0, p1).
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            const int r = 1 - y;
            const int c = 1 - x;
            // For example, picture pixel (0, 0) is stored at row 1, column 1 as bytes (11, 111,
            // 201), so it is expected as qRgb(201, 11, 111).
            EXPECT_EQ(image.pixel(x, y), qRgb(200 + c, 10 * r + c, 100 + 10 * r + c)) << x << "," << y;
        }
    }

    // The PNG is written next to the source, named after it with the last extension swapped.
    // Comparing in RGB888 checks that the saved pixels match what ReadThumbnail returned.
    const QString png = SystemCommon::SaveThumbnailAsPng(file);
    EXPECT_EQ(png, path(QStringLiteral("a.b.png")));
    EXPECT_EQ(QImage(png).convertToFormat(QImage::Format_RGB888), image);
}

TEST_F(StorageFiles, ThumbnailIsRefusedWhenMissingTruncatedOrOverItsSource)
{
    const QString noSummary = path(QStringLiteral("empty.skp"));
    ASSERT_TRUE(writeCompoundFile(noSummary, { { QStringLiteral("Other"), QByteArray("x") } }));
    const QByteArray rows = twoByTwoRows();
    const QString truncated
        = writeWithThumbnail(QStringLiteral("short.skp"), thumbnailData(2, 2, rows.left(rows.size() - 1)));
    const QString huge = writeWithThumbnail(QStringLiteral("huge.skp"), thumbnailData(65535, 65535, rows));
    const QString itself = writeWithThumbnail(QStringLiteral("itself.png"), thumbnailData(2, 2, rows));

    // Covers a file with no summary stream, rows one byte short, a 65535 by 65535 size, a source
    // already named like its own PNG, and a missing file. Each returns an empty path and leaves
    // the file's size unchanged.
    for (const QString& file : { noSummary, truncated, huge, itself, path(QStringLiteral("missing.skp")) }) {
        const qint64 size = QFileInfo(file).size();
        EXPECT_EQ(SystemCommon::SaveThumbnailAsPng(file), QString()) << file.toStdString();
        EXPECT_EQ(QFileInfo(file).size(), size);
    }
    // No PNG was written for any case; itself.png is only the source file.
    EXPECT_EQ(QDir(m_dir.path()).entryList({ QStringLiteral("*.png") }), QStringList { QStringLiteral("itself.png") });
    QImage image;
    QString out;
    QTextStream stream(&out);
    // Without a summary stream, ReadThumbnail fails at the open step and prints just this line.
    EXPECT_FALSE(StoragePropertyReader(&stream).ReadThumbnail(noSummary, &image));
    EXPECT_EQ(out, QStringLiteral("Error:  Failed IPropertySetStorage::Open (hr=80030002)\n"));
}

TEST(PropertySetStream, EveryTruncationIsRefusedWithoutChange)
{
    const QByteArray stream = propertySetStream(platform::summaryInformationId(),
        { { 0, dictionary({ { 2, "Title" } }) },
            { 1, i2(1252) },
            { 2, lpstr("Chair") },
            { 17, clipboard(thumbnailData(2, 2, twoByTwoRows())) } });
    QList<platform::PropertySection> sections;
    QString error;
    // Four entries go in, but only two properties come out, the first named "Title" from the
    // dictionary, because ids 0 and 1 are not listed.
    ASSERT_TRUE(platform::parsePropertySetStream(stream, &sections, &error)) << error.toStdString();
    ASSERT_EQ(sections.size(), 1);
    ASSERT_EQ(sections.first().properties.size(), 2);
    EXPECT_EQ(sections.first().properties.at(0).name, QStringLiteral("Title"));

    // The set's size field covers the whole stream, so any cut breaks a length check.
    for (int size = 0; size < stream.size(); ++size) {
        // kept starts with one section. Its size staying at 1 shows that a failed parse leaves the
        // caller's list untouched.
        QList<platform::PropertySection> kept = { platform::PropertySection() };
        EXPECT_FALSE(platform::parsePropertySetStream(stream.left(size), &kept, &error)) << size;
        EXPECT_EQ(kept.size(), 1);
    }
}

TEST(PropertySetStream, LengthsBeyondTheSetAreRefused)
{
    const QByteArray good = propertySetStream(platform::summaryInformationId(), { { 2, lpstr("Chair") } });
    // Offsets: the set starts at 48; its property's value at 48 + 16, the text's size at 68.
    struct Case
    {
        int offset;
        quint32 value;
    };
    const Case cases[] = {
        { 24, 3 }, // three sets
        { 44, 0xFFFFFFF0 }, // set offset beyond the stream
        { 48, 0xFFFFFFFF }, // set size beyond the stream
        { 52, 0x10000000 }, // property count beyond the set
        { 60, 0xFFFF }, // value offset beyond the set
        { 68, 0x7FFFFFFF }, // text size beyond the set
    };
    for (const Case& c : cases) {
        // Each case overwrites one 32-bit field of an otherwise valid stream. Every case must be
        // refused and must give a reason.
        QByteArray stream = good;
        stream.replace(c.offset, 4, le32(c.value));
        QList<platform::PropertySection> sections;
        QString error;
        EXPECT_FALSE(platform::parsePropertySetStream(stream, &sections, &error)) << c.offset;
        EXPECT_FALSE(error.isEmpty());
    }
}

namespace {

// A stream of one summary set whose entries (id, offset into the set) point where they like.
QByteArray setWithEntries(const QList<QPair<quint32, quint32>>& entries, const QByteArray& values)
{
    QByteArray table;
    for (const auto& entry : entries) {
        table += le32(entry.first) + le32(entry.second);
    }
    // The set's size covers its two header words, the table and the values. The offsets in the
    // table are written exactly as given, with no check.
    const QByteArray set = le32(8 + table.size() + values.size()) + le32(entries.size()) + table + values;
    return le16(0xFFFE) + le16(0) + le32(0x00020006) + QByteArray(16, '\0') + le32(1)
        + guidBytes(platform::summaryInformationId()) + le32(48) + set;
}

} // namespace

TEST(PropertySetStream, EntriesSharingOneValueAreRefused)
{
    const QByteArray text = lpstr(QByteArray(4000, 'x'));
    const QByteArray names = dictionary({ { 2, QByteArray(4000, 'n') } });
    // Returns count entries that all point at 8 + 8 * count, just past the table where the single
    // value starts. Ids step by nextId, so a nextId of 0 repeats one id. For example, sharing(2,
    // 2, 1) gives (2, 24) and (3, 24).
    const auto sharing = [](quint32 id, int count, quint32 nextId) {
        QList<QPair<quint32, quint32>> entries;
        for (int i = 0; i < count; ++i) {
            entries.append({ id + nextId * quint32(i), quint32(8 + 8 * count) });
        }
        return entries;
    };
    const struct
    {
        const char* name;
        QByteArray stream;
        bool accepted;
    } cases[] = {
        { "one entry per value", setWithEntries(sharing(2, 1, 1), text), true },
        { "two properties, one text", setWithEntries(sharing(2, 2, 1), text), false },
        { "a thousand properties, one text", setWithEntries(sharing(2, 1000, 1), text), false },
        { "one property twice", setWithEntries(sharing(2, 2, 0), text), false },
        { "the code page twice", setWithEntries(sharing(1, 2, 0), text), false },
        { "the dictionary twice", setWithEntries(sharing(0, 2, 0), names), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<platform::PropertySection> sections;
        QString error;
        EXPECT_EQ(platform::parsePropertySetStream(c.stream, &sections, &error), c.accepted) << error.toStdString();
        // A refused stream leaves sections empty, and an accepted one fills it.
        EXPECT_EQ(sections.isEmpty(), !c.accepted);
    }
}

TEST(PropertySetStream, PropertyCountIsBoundedAndVoidValuesReadAsEmpty)
{
    // Each VT_VOID value is just its four-byte type word, so the stream stays small even at the
    // bound.
    const auto voids = [](int count) {
        QList<Prop> properties;
        for (int i = 0; i < count; ++i) {
            properties.append({ quint32(2 + i), typed(platform::VT_VOID, QByteArray()) });
        }
        return propertySetStream(platform::summaryInformationId(), properties);
    };
    QList<platform::PropertySection> sections;
    QString error;
    // Exactly MAX_PROPERTY_COUNT properties still parse, and a void value prints as an empty
    // string.
    ASSERT_TRUE(platform::parsePropertySetStream(voids(int(platform::MAX_PROPERTY_COUNT)), &sections, &error))
        << error.toStdString();
    ASSERT_EQ(sections.first().properties.size(), int(platform::MAX_PROPERTY_COUNT));
    EXPECT_EQ(StoragePropertyReader::ValueToString(sections.first().properties.first().value), QString());

    QList<platform::PropertySection> kept;
    // One property more is refused and leaves kept empty.
    EXPECT_FALSE(platform::parsePropertySetStream(voids(int(platform::MAX_PROPERTY_COUNT) + 1), &kept, &error));
    EXPECT_TRUE(kept.isEmpty());
}

TEST(MakeThumbFromFile, CutsTheEmbeddedPngOnlyFromSkpFiles)
{
    QTemporaryDir dir;
    // The test bytes start with the fromHex prefix and end with the fromHex suffix.
    // MakeThumbFromFile cuts out everything from the one to the other.
    const QByteArray png
        = QByteArray::fromHex("89504e470d0a1a0a") + "IHDR-and-data" + QByteArray::fromHex("0000000049454e44ae426082");
    struct Case
    {
        const char* name;
        QByteArray content;
        int result;
        const char* written; // the PNG file expected, or nullptr
    };
    // Only a lowercase .skp whose PNG starts after offset 0 and is complete up to its end bytes
    // returns 1. The other cases return 0 and write nothing.
    const Case cases[] = {
        { "chair.skp", QByteArray("SKP-HEADER") + png + "tail", 1, "chair.png" },
        // A half-byte offset in a hexadecimal text is no match in the bytes.
        { "odd.skp", QByteArray("x") + QByteArray::fromHex("089504e470d0a1a0a0") + png.mid(8), 0, nullptr },
        { "first.skp", png + "tail", 0, nullptr },
        { "noend.skp", QByteArray("x") + png.left(20), 0, nullptr },
        { "design.SKP", QByteArray("x") + png, 0, nullptr },
        { "in.skp.d/table.skp", QByteArray("x") + png, 1, "in.skp.d/table.png" },
    };
    for (const Case& c : cases) {
        const QString file = dir.path() + QLatin1Char('/') + QLatin1String(c.name);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.content);
        out.close();

        // The source file is read back afterwards to check that it is unchanged, byte for byte.
        EXPECT_EQ(ThisImageCommon::MakeThumbFromFile(file), c.result) << c.name;
        QFile in(file);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        EXPECT_EQ(in.readAll(), c.content) << c.name;
        if (c.written) {
            QFile written(dir.path() + QLatin1Char('/') + QLatin1String(c.written));
            ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << c.written;
            EXPECT_EQ(written.readAll(), png);
        }
    }
    // Lists only files in the top folder, so the PNG written inside in.skp.d is not counted, and
    // chair.png is the only one there.
    const QStringList pngs = QDir(dir.path()).entryList({ QStringLiteral("*.png") }, QDir::Files);
    EXPECT_EQ(pngs, QStringList { QStringLiteral("chair.png") });
}
